// The thread services on Windows threads.
#include "player/thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace vuq {

namespace {

enum ThreadPhase : uint32_t { kFree, kRunning, kEnded, kAbandoned };

}  // namespace

struct Thread {
    HANDLE handle;
    ThreadBody body;
    void* parameter;
    uint32_t phase;  // ThreadPhase, through atomic_ref
};

namespace {

// The player runs one feeder at a time; the spare records cover a feeder that
// was abandoned and has not ended yet.
Thread threads[4];

std::atomic_ref<uint32_t> Phase(Thread& thread) { return std::atomic_ref<uint32_t>(thread.phase); }

DWORD WINAPI Trampoline(void* argument) {
    auto* thread = static_cast<Thread*>(argument);
    const DWORD exitCode = thread->body(thread->parameter);
    // An abandoned thread frees its own record; its handle is already closed.
    if (Phase(*thread).exchange(kEnded, std::memory_order_acq_rel) == kAbandoned)
        Phase(*thread).store(kFree, std::memory_order_release);
    return exitCode;
}

}  // namespace

Thread* CreateThread(ThreadBody body, void* parameter, uint32_t* id) {
    for (Thread& thread : threads) {
        uint32_t expected = kFree;
        if (!Phase(thread).compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) continue;
        thread.body = body;
        thread.parameter = parameter;
        DWORD threadId = 0;
        thread.handle = ::CreateThread(nullptr, 0, Trampoline, &thread, 0, &threadId);
        if (thread.handle == nullptr) {
            Phase(thread).store(kFree, std::memory_order_release);
            return nullptr;
        }
        *id = threadId;
        return &thread;
    }
    return nullptr;
}

bool RaiseThreadPriority(Thread* thread) {
    return SetThreadPriority(thread->handle, THREAD_PRIORITY_HIGHEST) != 0;
}

bool WaitForThread(Thread* thread, uint32_t timeoutMs) {
    if (WaitForSingleObject(thread->handle, timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(thread->handle);
    thread->handle = nullptr;
    Phase(*thread).store(kFree, std::memory_order_release);
    return true;
}

void AbandonThread(Thread* thread) {
    // The thread runs on without a handle; its end frees the record.
    CloseHandle(thread->handle);
    thread->handle = nullptr;
    if (Phase(*thread).exchange(kAbandoned, std::memory_order_acq_rel) == kEnded)
        Phase(*thread).store(kFree, std::memory_order_release);
}

bool AnyThreadRunning() {
    for (Thread& thread : threads)
        if (Phase(thread).load(std::memory_order_acquire) != kFree) return true;
    return false;
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace vuq

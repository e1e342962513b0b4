// The thread services on Windows threads.
#include "player/thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "player/thread_pool.h"

namespace vuq {

struct Thread {
    HANDLE handle;
    ThreadBody body;
    void* parameter;
    uint32_t phase;  // thread_pool::Phase
};

namespace {

// The player runs one feeder at a time; the spare records cover a feeder that
// was abandoned and has not ended yet.
Thread threads[4];

DWORD WINAPI Trampoline(void* argument) {
    auto* thread = static_cast<Thread*>(argument);
    const DWORD exitCode = thread->body(thread->parameter);
    // An abandoned thread's handle is already closed.
    thread_pool::EndBody(thread->phase);
    return exitCode;
}

}  // namespace

Thread* CreateThread(ThreadBody body, void* parameter, uint32_t* id) {
    Thread* thread = thread_pool::Claim(threads);
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->parameter = parameter;
    DWORD threadId = 0;
    thread->handle = ::CreateThread(nullptr, 0, Trampoline, thread, 0, &threadId);
    if (thread->handle == nullptr) {
        thread_pool::Release(thread->phase);
        return nullptr;
    }
    *id = threadId;
    return thread;
}

bool RaiseThreadPriority(Thread* thread) {
    return SetThreadPriority(thread->handle, THREAD_PRIORITY_HIGHEST) != 0;
}

bool WaitForThread(Thread* thread, uint32_t timeoutMs) {
    if (WaitForSingleObject(thread->handle, timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(thread->handle);
    thread->handle = nullptr;
    thread_pool::Release(thread->phase);
    return true;
}

void AbandonThread(Thread* thread) {
    // The thread runs on without a handle; its end frees the record.
    CloseHandle(thread->handle);
    thread->handle = nullptr;
    thread_pool::Abandon(thread->phase);
}

bool AnyThreadRunning() { return thread_pool::AnyInUse(threads); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t MonotonicMicroseconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const auto ticks = uint64_t(counter.QuadPart), perSecond = uint64_t(frequency.QuadPart);
    // In two parts, so that the product cannot overflow.
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

}  // namespace vuq

#include "player/thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace vuq {

namespace {

enum ThreadPhase : uint32_t { kFree, kRunning, kEnded, kAbandoned };

}  // namespace

struct Thread {
    pthread_t handle;
    ThreadBody body;
    void* parameter;
    uint32_t phase;  // ThreadPhase, through atomic_ref
    // The end of the body, told under the lock, so that a wait for it can
    // run on the monotonic clock (a join can wait only on the wall clock).
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t endedSignal = PTHREAD_COND_INITIALIZER;
    bool bodyEnded;
};

namespace {

// The player runs one feeder at a time; the spare records cover a feeder that
// was abandoned and has not ended yet.
Thread threads[4];
std::atomic<uint32_t> nextThreadId{1};

std::atomic_ref<uint32_t> Phase(Thread& thread) { return std::atomic_ref<uint32_t>(thread.phase); }

void* Trampoline(void* argument) {
    auto* thread = static_cast<Thread*>(argument);
    thread->body(thread->parameter);
    pthread_mutex_lock(&thread->lock);
    thread->bodyEnded = true;
    pthread_cond_broadcast(&thread->endedSignal);
    pthread_mutex_unlock(&thread->lock);
    // An abandoned thread frees its own record; nobody will join it.
    if (Phase(*thread).exchange(kEnded, std::memory_order_acq_rel) == kAbandoned)
        Phase(*thread).store(kFree, std::memory_order_release);
    return nullptr;
}

}  // namespace

Thread* CreateThread(ThreadBody body, void* parameter, uint32_t* id) {
    for (Thread& thread : threads) {
        uint32_t expected = kFree;
        if (!Phase(thread).compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) continue;
        thread.body = body;
        thread.parameter = parameter;
        pthread_mutex_lock(&thread.lock);
        thread.bodyEnded = false;
        pthread_mutex_unlock(&thread.lock);
        if (pthread_create(&thread.handle, nullptr, Trampoline, &thread) != 0) {
            Phase(thread).store(kFree, std::memory_order_release);
            return nullptr;
        }
        *id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
        return &thread;
    }
    return nullptr;
}

bool RaiseThreadPriority(Thread* thread) {
    // The lowest real-time priority: above every ordinary thread, below the
    // system's own. Ordinary users are usually refused.
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    return pthread_setschedparam(thread->handle, SCHED_RR, &parameter) == 0;
}

bool WaitForThread(Thread* thread, uint32_t timeoutMs) {
    // The deadline on the monotonic clock: a step of the wall clock neither
    // cuts the wait short nor stretches it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += time_t(timeoutMs / 1000);
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&thread->lock);
    int result = 0;
    while (!thread->bodyEnded && result != ETIMEDOUT)
        result = pthread_cond_clockwait(&thread->endedSignal, &thread->lock, CLOCK_MONOTONIC, &deadline);
    const bool ended = thread->bodyEnded;
    pthread_mutex_unlock(&thread->lock);
    if (!ended) return false;
    // The body has returned: the thread is past its last step, and the join
    // takes no time worth a limit.
    pthread_join(thread->handle, nullptr);
    Phase(*thread).store(kFree, std::memory_order_release);
    return true;
}

void AbandonThread(Thread* thread) {
    pthread_detach(thread->handle);
    // Ended in the meantime: the detach has already let it go.
    if (Phase(*thread).exchange(kAbandoned, std::memory_order_acq_rel) == kEnded)
        Phase(*thread).store(kFree, std::memory_order_release);
}

bool AnyThreadRunning() {
    for (Thread& thread : threads)
        if (Phase(thread).load(std::memory_order_acquire) != kFree) return true;
    return false;
}

void SleepMs(uint32_t milliseconds) {
    timespec rest{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace vuq

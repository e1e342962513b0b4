#include "player/thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "player/thread_pool.h"

namespace vuq {

struct Thread {
    pthread_t handle{};
    ThreadBody body = nullptr;
    void* parameter = nullptr;
    uint32_t phase = 0;  // thread_pool::Phase
    // The end of the body, told under the lock, so that a wait for it can
    // run on the monotonic clock (a join can wait only on the wall clock).
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t endedSignal = PTHREAD_COND_INITIALIZER;
    bool bodyEnded = false;
};

namespace {

// The player runs one feeder at a time; the spare records cover a feeder that
// was abandoned and has not ended yet.
constinit Thread threads[4];
std::atomic<uint32_t> nextThreadId{1};

void* Trampoline(void* argument) {
    auto* thread = static_cast<Thread*>(argument);
    thread->body(thread->parameter);
    pthread_mutex_lock(&thread->lock);
    thread->bodyEnded = true;
    pthread_cond_broadcast(&thread->endedSignal);
    pthread_mutex_unlock(&thread->lock);
    // An abandoned thread is detached: nobody will join it.
    thread_pool::EndBody(thread->phase);
    return nullptr;
}

}  // namespace

Thread* CreateThread(ThreadBody body, void* parameter, uint32_t* id) {
    Thread* thread = thread_pool::Claim(threads);
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->parameter = parameter;
    pthread_mutex_lock(&thread->lock);
    thread->bodyEnded = false;
    pthread_mutex_unlock(&thread->lock);
    if (pthread_create(&thread->handle, nullptr, Trampoline, thread) != 0) {
        thread_pool::Release(thread->phase);
        return nullptr;
    }
    *id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return thread;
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
    thread_pool::Release(thread->phase);
    return true;
}

void AbandonThread(Thread* thread) {
    // Detached, it needs no join; one that ended meanwhile is freed at once.
    pthread_detach(thread->handle);
    thread_pool::Abandon(thread->phase);
}

bool AnyThreadRunning() { return thread_pool::AnyInUse(threads); }

uint64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

void SleepMs(uint32_t milliseconds) {
    timespec rest{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace vuq

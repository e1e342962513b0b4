// The thread services the player needs: create a thread,
// raise its priority, wait for its end with a time limit.
#pragma once

#include <cstdint>

namespace vuq {

struct Thread;  // one per running thread, from a small fixed pool

using ThreadBody = uint32_t (*)(void* parameter);

// Starts body(parameter) at once. Null when no thread could be made; *id is
// then left alone.
Thread* CreateThread(ThreadBody body, void* parameter, uint32_t* id);

// Raises the thread above the process's other threads where the system
// allows it. A refusal is not an error: false only tells that it was refused.
bool RaiseThreadPriority(Thread* thread);

// Waits up to timeoutMs, on a clock that steps of the wall clock do not move,
// for the thread to end. True: it has ended and its
// record is free again. False: it still runs; the record stays in use.
bool WaitForThread(Thread* thread, uint32_t timeoutMs);

// Gives a thread that did not end in time up for good: it runs on, and its
// record is freed when it ends. After this the handle must not be used.
void AbandonThread(Thread* thread);

// True while any thread made here is still running (abandoned ones included).
bool AnyThreadRunning();

void SleepMs(uint32_t milliseconds);

// A clock in microseconds that steps of the wall clock do not move.
uint64_t MonotonicMicroseconds();

}  // namespace vuq

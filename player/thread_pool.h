// The fixed pool of thread records that both platforms' thread services
// keep, and the phases a record goes through: free, running, ended (the
// body returned, nobody has waited yet) and abandoned (given up while it
// runs; it frees its own record when the body returns).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vuq::thread_pool {

enum Phase : uint32_t { kFree, kRunning, kEnded, kAbandoned };

inline std::atomic_ref<uint32_t> PhaseOf(uint32_t& phase) { return std::atomic_ref<uint32_t>(phase); }

// Claims a free record of the pool for a thread about to start; null when
// every record is in use.
template <typename Record, size_t kCount>
Record* Claim(Record (&pool)[kCount]) {
    for (Record& record : pool) {
        uint32_t expected = kFree;
        if (PhaseOf(record.phase).compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel))
            return &record;
    }
    return nullptr;
}

inline void Release(uint32_t& phase) { PhaseOf(phase).store(kFree, std::memory_order_release); }

// The body has returned; an abandoned thread frees its own record.
inline void EndBody(uint32_t& phase) {
    if (PhaseOf(phase).exchange(kEnded, std::memory_order_acq_rel) == kAbandoned) Release(phase);
}

// Gives the thread up; one that has ended in the meantime is freed here.
inline void Abandon(uint32_t& phase) {
    if (PhaseOf(phase).exchange(kAbandoned, std::memory_order_acq_rel) == kEnded) Release(phase);
}

template <typename Record, size_t kCount>
bool AnyInUse(Record (&pool)[kCount]) {
    for (Record& record : pool)
        if (PhaseOf(record.phase).load(std::memory_order_acquire) != kFree) return true;
    return false;
}

}  // namespace vuq::thread_pool

// std::atomic_ref for standard libraries that do not have it yet (the
// browser build's): the operations that the engine and the caller-owned
// players make, on the compiler's atomic builtins. Included ahead of every
// source of that build.
#pragma once

#include <atomic>

#if !defined(__cpp_lib_atomic_ref)
namespace std {

template <typename T>
class atomic_ref {
public:
    explicit atomic_ref(T& field) noexcept : field_(&field) {}
    T load(memory_order order = memory_order_seq_cst) const noexcept {
        return __atomic_load_n(field_, int(order));
    }
    void store(T value, memory_order order = memory_order_seq_cst) const noexcept {
        __atomic_store_n(field_, value, int(order));
    }
    T exchange(T value, memory_order order = memory_order_seq_cst) const noexcept {
        return __atomic_exchange_n(field_, value, int(order));
    }
    T fetch_add(T value, memory_order order = memory_order_seq_cst) const noexcept {
        return __atomic_fetch_add(field_, value, int(order));
    }

private:
    T* field_;
};

}  // namespace std
#endif

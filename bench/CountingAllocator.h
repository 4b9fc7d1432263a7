#pragma once
// Replaces the global operator new and delete with ones that count: heap allocations made, bytes
// live and the peak of live bytes since it was last reset. Include it in exactly one file of a
// benchmark program (the replacements are that program's own).
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tetrad::bench {

inline std::atomic<long long> g_allocations{0};
inline std::atomic<long long> g_bytes{0};
inline std::atomic<long long> g_peak{0};

inline void* CountedAlloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) {
        throw std::bad_alloc();
    }
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto usable = static_cast<long long>(malloc_usable_size(p));
    const long long now = g_bytes.fetch_add(usable) + usable;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

inline void CountedFree(void* p) {
    if (p) {
        g_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
        std::free(p);
    }
}

}  // namespace tetrad::bench

void* operator new(std::size_t size) {
    return tetrad::bench::CountedAlloc(size);
}
void* operator new[](std::size_t size) {
    return tetrad::bench::CountedAlloc(size);
}
void operator delete(void* p) noexcept {
    tetrad::bench::CountedFree(p);
}
void operator delete[](void* p) noexcept {
    tetrad::bench::CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    tetrad::bench::CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    tetrad::bench::CountedFree(p);
}

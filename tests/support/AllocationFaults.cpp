// SPDX-License-Identifier: GPL-3.0-or-later
// The test program's operator new and delete (over malloc and free), with a failure on request.
#include "support/AllocationFaults.h"

#include <cstdlib>
#include <new>

namespace varnel::test {
namespace {

enum class Armed { No, Size, Nth };
thread_local Armed armed = Armed::No;
thread_local std::size_t wanted = 0;  // the size, or the allocations still to go
thread_local bool failed = false;

bool failsNow(std::size_t size) {
    if (armed == Armed::No) return false;
    if (armed == Armed::Size ? size == wanted : --wanted == 0) {
        armed = Armed::No;
        failed = true;
        return true;
    }
    return false;
}

void* allocate(std::size_t size) {
    if (failsNow(size)) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void failAllocationOfSize(std::size_t bytes) {
    armed = Armed::Size;
    wanted = bytes;
    failed = false;
}

void failNthAllocation(std::size_t nth) {
    armed = nth == 0 ? Armed::No : Armed::Nth;
    wanted = nth;
    failed = false;
}

bool stopFailingAllocations() {
    armed = Armed::No;
    return failed;
}

}  // namespace varnel::test

// Every plain form is replaced, new and delete alike, so that a sanitizer sees malloc and free
// paired; the aligned forms stay the library's.
void* operator new(std::size_t size) { return varnel::test::allocate(size); }
void* operator new[](std::size_t size) { return varnel::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return varnel::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return varnel::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

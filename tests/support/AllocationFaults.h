// SPDX-License-Identifier: GPL-3.0-or-later
// Allocations that fail on purpose: operator new throws std::bad_alloc where a test asks it to.
#pragma once

#include <cstddef>

namespace varnel::test {

// On the calling thread, from now on: the first allocation through operator new of exactly
// `bytes` bytes fails (failAllocationOfSize), or the nth one of any size (failNthAllocation, 1:
// the next). Other threads allocate as usual. Each arms one failure; the last call wins.
void failAllocationOfSize(std::size_t bytes);
void failNthAllocation(std::size_t nth);
// Disarms the calling thread; returns whether the armed failure happened.
bool stopFailingAllocations();

}  // namespace varnel::test

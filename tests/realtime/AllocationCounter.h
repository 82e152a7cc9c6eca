#pragma once

#include <cstddef>

namespace kelvora::test
{

// Heap calls made by one thread. Only calls made on a thread while a CountAllocations is alive on it
// are counted, so the other threads of the process (the buffer thread, gRPC's) may allocate freely.
struct AllocationCounts
{
    std::size_t allocations = 0;   // operator new of any form, malloc, calloc, realloc, aligned allocations
    std::size_t deallocations = 0; // operator delete of any form, free, realloc
    bool stackPrinted = false;
};

// Counts this thread's heap calls into counts while it lives. With printFirstStack, the first call counted
// into counts prints its stack (under AddressSanitizer), so a failing expectation says where it came from.
class CountAllocations
{
public:
    explicit CountAllocations(AllocationCounts& counts, bool printFirstStack = true);
    ~CountAllocations();

    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

private:
    AllocationCounts* previous;
    bool previousPrinting;
};

} // namespace kelvora::test

/*
 * Counts the heap calls of one thread, so that a test can expect none. CountAllocations points a
 * thread-local at the caller's AllocationCounts; while it is set, the replaced operators new and
 * delete and the __wrap_ functions add to it before they pass the request to the __real_
 * functions. As the thread-locals belong to one thread, counting needs no lock or atomic. Counters
 * may nest: calls go to the innermost one, and its destructor hands counting back to the one
 * around it.
 */
#include "tests/realtime/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// The test binary is linked with --wrap for the C allocation functions: JUCE's HeapBlock (audio buffers,
// MidiBuffer's storage) calls malloc and realloc directly and never passes operator new. The replaced
// operators below call the real functions, so one call is counted once.
extern "C"
{
    void* __real_malloc(std::size_t size);
    void* __real_calloc(std::size_t count, std::size_t size);
    void* __real_realloc(void* pointer, std::size_t size);
    void __real_free(void* pointer);
    int __real_posix_memalign(void** result, std::size_t alignment, std::size_t size);
    void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
    void* __real_memalign(std::size_t alignment, std::size_t size);
}

namespace kelvora::test
{
namespace
{
// Plain thread-locals with constant initialisers: reading them never allocates.
thread_local AllocationCounts* counting = nullptr;
thread_local bool printing = false;
thread_local bool inReport = false;

// Callers must have checked that counting is not null. The flag sits in the counts, not in the
// counter, so several counters over the same counts print one stack between them.
void reportFirst()
{
#if defined(__SANITIZE_ADDRESS__)
    if (!printing || counting->stackPrinted)
        return;
    counting->stackPrinted = true;
    // Without this the symbolizer's own heap calls would come back through allocated() and
    // deallocated() and be added to the result.
    inReport = true; // the symbolizer allocates on this thread
    __sanitizer_print_stack_trace();
    inReport = false;
#endif
}

// Runs before the real call, so a request that then fails is counted too.
void allocated()
{
    if (counting == nullptr || inReport)
        return;
    ++counting->allocations;
    reportFirst();
}

void deallocated(void* pointer)
{
    // Freeing null releases nothing, so it is not counted.
    if (pointer == nullptr || counting == nullptr || inReport)
        return;
    ++counting->deallocations;
    reportFirst();
}

void* allocateOrThrow(std::size_t size)
{
    allocated();
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would be taken here for a failure.
    if (void* p = __real_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    allocated();
    void* p = nullptr;
    // posix_memalign refuses alignments below a pointer's size: with 8-byte pointers, a request
    // for 4 is raised to 8 and one for 64 stays 64.
    const auto a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    // Failure comes back as a non-zero result, not as a null pointer.
    if (__real_posix_memalign(&p, a, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

// Serves every form of delete as well as free: plain and aligned blocks all come from the C heap,
// so one function can release them.
void release(void* pointer)
{
    deallocated(pointer);
    __real_free(pointer);
}
} // namespace

// The old values are saved before the body overwrites them. The counts must outlive this object,
// and nested counters must end in reverse order on the thread that made them.
CountAllocations::CountAllocations(AllocationCounts& counts, bool printFirstStack)
    : previous(counting), previousPrinting(printing)
{
    printing = printFirstStack;
    counting = &counts;
}

CountAllocations::~CountAllocations()
{
    counting = previous;
    printing = previousPrinting;
}

} // namespace kelvora::test

using kelvora::test::allocateAlignedOrThrow;
using kelvora::test::allocateOrThrow;
using kelvora::test::release;

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes null.
    try
    {
        return allocateOrThrow(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
// Forwards to the single-object form, which does the counting; counting here as well would make
// one call two.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAlignedOrThrow(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return operator new(size, alignment, std::nothrow);
}

void operator delete(void* pointer) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer) noexcept
{
    release(pointer);
}
// The size is not needed, as free takes only the pointer.
void operator delete(void* pointer, std::size_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(pointer);
}

extern "C"
{
    void* __wrap_malloc(std::size_t size)
    {
        kelvora::test::allocated();
        return __real_malloc(size);
    }
    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        kelvora::test::allocated();
        return __real_calloc(count, size);
    }
    // Counts as one allocation and one deallocation, even if the block grows in place. With a null
    // pointer it acts as malloc and adds an allocation only.
    void* __wrap_realloc(void* pointer, std::size_t size)
    {
        kelvora::test::allocated();
        kelvora::test::deallocated(pointer);
        return __real_realloc(pointer, size);
    }
    void __wrap_free(void* pointer)
    {
        release(pointer);
    }
    // Arguments go on unchanged, so a bad alignment gives the caller the real function's error
    // code.
    int __wrap_posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        kelvora::test::allocated();
        return __real_posix_memalign(result, alignment, size);
    }
    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        kelvora::test::allocated();
        return __real_aligned_alloc(alignment, size);
    }
    void* __wrap_memalign(std::size_t alignment, std::size_t size)
    {
        kelvora::test::allocated();
        return __real_memalign(alignment, size);
    }
}

// A bundle loaded at run time reaches malloc through the dynamic linker, where the test binary's --wrap does not
// apply. This binary therefore defines the C allocation functions itself: being the executable, it comes first in
// the process's symbol lookup, so the bundles, JUCE and the C++ runtime all allocate through it. Each forwards to
// the counter's hooks in AllocationCounter.cpp, which call the allocator underneath through the __real_ names
// defined here: the sanitizer's when there is one, glibc's otherwise.
#include <cerrno>
#include <cstddef>

extern "C"
{
    void* __wrap_malloc(std::size_t size);
    void* __wrap_calloc(std::size_t count, std::size_t size);
    void* __wrap_realloc(void* pointer, std::size_t size);
    void __wrap_free(void* pointer);
    int __wrap_posix_memalign(void** result, std::size_t alignment, std::size_t size);
    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size);
    void* __wrap_memalign(std::size_t alignment, std::size_t size);

// Under ThreadSanitizer this file is built uninstrumented (see tests/CMakeLists.txt), so the build says so.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(KELVORA_UNDER_THREAD_SANITIZER)
    void* __interceptor_malloc(std::size_t size);
    void* __interceptor_calloc(std::size_t count, std::size_t size);
    void* __interceptor_realloc(void* pointer, std::size_t size);
    void __interceptor_free(void* pointer);
    int __interceptor_posix_memalign(void** result, std::size_t alignment, std::size_t size);
    void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
    void* __interceptor_memalign(std::size_t alignment, std::size_t size);

    void* __real_malloc(std::size_t size)
    {
        return __interceptor_malloc(size);
    }
    void* __real_calloc(std::size_t count, std::size_t size)
    {
        return __interceptor_calloc(count, size);
    }
    void* __real_realloc(void* pointer, std::size_t size)
    {
        return __interceptor_realloc(pointer, size);
    }
    void __real_free(void* pointer)
    {
        __interceptor_free(pointer);
    }
    int __real_posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        return __interceptor_posix_memalign(result, alignment, size);
    }
    void* __real_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        return __interceptor_aligned_alloc(alignment, size);
    }
    void* __real_memalign(std::size_t alignment, std::size_t size)
    {
        return __interceptor_memalign(alignment, size);
    }
#else
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void __libc_free(void* pointer);
    void* __libc_memalign(std::size_t alignment, std::size_t size);

    void* __real_malloc(std::size_t size)
    {
        return __libc_malloc(size);
    }
    void* __real_calloc(std::size_t count, std::size_t size)
    {
        return __libc_calloc(count, size);
    }
    void* __real_realloc(void* pointer, std::size_t size)
    {
        return __libc_realloc(pointer, size);
    }
    void __real_free(void* pointer)
    {
        __libc_free(pointer);
    }
    int __real_posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
    void* __real_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        return __libc_memalign(alignment, size);
    }
    void* __real_memalign(std::size_t alignment, std::size_t size)
    {
        return __libc_memalign(alignment, size);
    }
#endif

    void* malloc(std::size_t size) noexcept
    {
        return __wrap_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        return __wrap_calloc(count, size);
    }
    void* realloc(void* pointer, std::size_t size) noexcept
    {
        return __wrap_realloc(pointer, size);
    }
    void free(void* pointer) noexcept
    {
        __wrap_free(pointer);
    }
    int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
    {
        return __wrap_posix_memalign(result, alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        return __wrap_aligned_alloc(alignment, size);
    }
    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        return __wrap_memalign(alignment, size);
    }
}

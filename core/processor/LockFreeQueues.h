#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <semaphore.h>

namespace kelvora
{

// A fixed-capacity queue between exactly one producing and one consuming thread. Neither side ever
// takes a lock or waits: a push into a full queue fails. Slots are made once, so nothing allocates.
template <typename T> class SpscQueue
{
public:
    explicit SpscQueue(size_t capacity) : slotCount(std::max<size_t>(capacity, 1)), slots(new T[slotCount]) {}

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer: whether the next push() will succeed.
    bool canPush() const
    {
        return written.load(std::memory_order_relaxed) - taken.load(std::memory_order_acquire) < slotCount;
    }

    // Producer.
    bool push(const T& value)
    {
        const auto tail = written.load(std::memory_order_relaxed);
        if (tail - taken.load(std::memory_order_acquire) >= slotCount)
            return false;
        slots[tail % slotCount] = value;
        written.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest element, or null when the queue is empty. Valid until pop().
    T* front()
    {
        const auto head = taken.load(std::memory_order_relaxed);
        if (written.load(std::memory_order_acquire) == head)
            return nullptr;
        return &slots[head % slotCount];
    }

    void pop() { taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    const size_t slotCount;
    const std::unique_ptr<T[]> slots;
    std::atomic<uint64_t> written{0}; // by the producer
    std::atomic<uint64_t> taken{0};   // by the consumer
};

// Bytes between one producing and one consuming thread, addressed by their running position. The
// producer writes at writePosition() when hasRoom(); the consumer reads positions it learnt through
// another channel (a queue entry pushed after the bytes) and gives them back with release().
class ByteRing
{
public:
    explicit ByteRing(size_t capacity)
        : size(std::max<size_t>(capacity, 1)), bytes(std::make_unique<uint8_t[]>(std::max<size_t>(capacity, 1)))
    {
    }

    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    size_t capacity() const { return size; }

    // Producer.
    bool hasRoom(size_t count) const { return writeCount + count - released.load(std::memory_order_acquire) <= size; }
    uint64_t writePosition() const { return writeCount; }
    void write(const void* source, size_t count)
    {
        copyIn(writeCount, static_cast<const uint8_t*>(source), count);
        writeCount += count;
    }

    // Consumer.
    void read(uint64_t position, void* destination, size_t count) const
    {
        auto* out = static_cast<uint8_t*>(destination);
        const auto at = static_cast<size_t>(position % size);
        const auto first = std::min(count, size - at);
        std::memcpy(out, bytes.get() + at, first);
        std::memcpy(out + first, bytes.get(), count - first);
    }
    // Every byte before position is read and may be written again.
    void release(uint64_t position) { released.store(position, std::memory_order_release); }

private:
    void copyIn(uint64_t position, const uint8_t* source, size_t count)
    {
        const auto at = static_cast<size_t>(position % size);
        const auto first = std::min(count, size - at);
        std::memcpy(bytes.get() + at, source, first);
        std::memcpy(bytes.get(), source + first, count - first);
    }

    const size_t size;
    const std::unique_ptr<uint8_t[]> bytes;
    uint64_t writeCount = 0;           // the producer's own
    std::atomic<uint64_t> released{0}; // by the consumer
};

// A wake-up between threads on a POSIX semaphore, which is a futex: posting takes no lock and never
// waits, and the waiting side can bound its wait.
class WakeSignal
{
public:
    WakeSignal() { sem_init(&semaphore, 0, 0); }
    ~WakeSignal() { sem_destroy(&semaphore); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post() { sem_post(&semaphore); }

    void wait()
    {
        while (sem_wait(&semaphore) != 0)
        {
            // interrupted by a signal: wait again
        }
    }

    // False when the deadline passes first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        // steady_clock is CLOCK_MONOTONIC here, which does not jump with the wall clock.
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec until{};
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        for (;;)
        {
            if (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &until) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }

    // Forgets the posts nobody waited for.
    void drain()
    {
        while (sem_trywait(&semaphore) == 0)
        {
        }
    }

private:
    sem_t semaphore;
};

} // namespace kelvora

#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace kelvora
{

// A bounded ring between exactly one writing and one reading thread. write() and read() block until
// the whole transfer fits; abort() ends every wait, present and future, after which a transfer moves
// what is there (or what fits) and returns. An aborted ring is thrown away by its owner.
template <typename T> class CondRingBuffer
{
public:
    explicit CondRingBuffer(size_t capacity) : slotCount(capacity + 1), slots(std::make_unique<T[]>(slotCount)) {}

    CondRingBuffer(const CondRingBuffer&) = delete;
    CondRingBuffer& operator=(const CondRingBuffer&) = delete;

    size_t capacity() const { return slotCount - 1; }

    // Writes count elements. A transfer no larger than the capacity goes in as one piece once it
    // fits. A larger one could never fit whole, so it goes in piece by piece as the reader makes
    // room, instead of waiting for good. Returns how many went in: count, unless the ring was aborted.
    size_t write(const T* source, size_t count)
    {
        std::unique_lock lock(mutex);
        size_t moved = 0;
        if (count <= capacity())
        {
            changed.wait(lock, [&] { return freeLocked() >= count || aborted.load(); });
            moved = std::min(count, freeLocked());
            copyIn(source, moved);
        }
        else
        {
            while (count > 0)
            {
                changed.wait(lock, [&] { return freeLocked() > 0 || aborted.load(); });
                const auto k = std::min(count, freeLocked());
                if (k == 0)
                    break; // aborted and full
                copyIn(source, k);
                source += k;
                count -= k;
                moved += k;
                changed.notify_all(); // the reader may be waiting for this piece
            }
        }
        lock.unlock();
        changed.notify_all();
        return moved;
    }

    // Reads count elements, mirroring write(). After an abort it copies what is stored and leaves
    // the rest of destination untouched. Returns how many came out.
    size_t read(T* destination, size_t count)
    {
        std::unique_lock lock(mutex);
        size_t moved = 0;
        if (count <= capacity())
        {
            changed.wait(lock, [&] { return storedLocked() >= count || aborted.load(); });
            moved = std::min(count, storedLocked());
            copyOut(destination, moved);
        }
        else
        {
            while (count > 0)
            {
                changed.wait(lock, [&] { return storedLocked() > 0 || aborted.load(); });
                const auto k = std::min(count, storedLocked());
                if (k == 0)
                    break; // aborted and empty
                copyOut(destination, k);
                destination += k;
                count -= k;
                moved += k;
                changed.notify_all(); // the writer may be waiting for this room
            }
        }
        lock.unlock();
        changed.notify_all();
        return moved;
    }

    // The flag is set under the mutex, so a waiter that has just tested it cannot miss the notify.
    void abort()
    {
        {
            std::lock_guard lock(mutex);
            aborted.store(true);
        }
        changed.notify_all();
    }

    bool isAborted() const { return aborted.load(); }

    size_t size() const
    {
        std::lock_guard lock(mutex);
        return storedLocked();
    }

private:
    size_t storedLocked() const
    {
        return writeIndex >= readIndex ? writeIndex - readIndex : writeIndex + slotCount - readIndex;
    }
    size_t freeLocked() const { return capacity() - storedLocked(); }

    void copyIn(const T* source, size_t k)
    {
        const auto first = std::min(k, slotCount - writeIndex);
        std::copy_n(source, first, slots.get() + writeIndex);
        std::copy_n(source + first, k - first, slots.get());
        writeIndex = (writeIndex + k) % slotCount;
    }

    void copyOut(T* destination, size_t k)
    {
        const auto first = std::min(k, slotCount - readIndex);
        std::copy_n(slots.get() + readIndex, first, destination);
        std::copy_n(slots.get(), k - first, destination + first);
        readIndex = (readIndex + k) % slotCount;
    }

    mutable std::mutex mutex;         // guards the indices and the slots' contents
    std::condition_variable changed;  // both sides wait on it; notified after every transfer and on abort
    const size_t slotCount;           // capacity + 1: one slot always stays free
    const std::unique_ptr<T[]> slots; // allocated once, so no transfer allocates
    size_t readIndex = 0;
    size_t writeIndex = 0;
    std::atomic<bool> aborted{false}; // never cleared
};

} // namespace kelvora

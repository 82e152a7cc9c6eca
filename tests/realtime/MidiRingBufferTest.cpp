#include "core/processor/MidiRingBuffer.h"

#include "tests/realtime/AllocationCounter.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kelvora
{
namespace
{

juce::MidiMessage sysEx(int length, juce::uint8 seed)
{
    std::vector<juce::uint8> body(static_cast<size_t>(length));
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<juce::uint8>((seed + i) & 0x7f);
    return juce::MidiMessage::createSysExMessage(body.data(), length);
}

std::vector<std::pair<int, std::vector<juce::uint8>>> eventsOf(const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, std::vector<juce::uint8>>> out;
    for (const auto m : midi)
        out.emplace_back(m.samplePosition, std::vector<juce::uint8>(m.data, m.data + m.numBytes));
    return out;
}

std::vector<juce::uint8> bytesOf(const juce::MidiMessage& m)
{
    return {m.getRawData(), m.getRawData() + m.getRawDataSize()};
}

// Events are kept as bytes in the ring's own store: SysEx of any length, events filed out of time order
// and the store's compaction after each read must give back every event byte for byte at its time.
TEST(MidiRingBufferBytes, SysExAndOutOfOrderEventsComeBackByteForByte)
{
    MidiRingBuffer ring(-64, 0);
    const auto longSysEx = sysEx(300, 3);
    const auto shortSysEx = sysEx(10, 40);
    const auto note = juce::MidiMessage::noteOn(1, 60, 0.5f);
    const auto off = juce::MidiMessage::noteOff(1, 60);

    juce::MidiBuffer first;
    first.addEvent(shortSysEx, 5);
    first.addEvent(note, 100); // past this block's end: filed after the next block's first event
    ring.write(first, 64);
    juce::MidiBuffer second;
    second.addEvent(longSysEx, 0);
    second.addEvent(off, 63);
    ring.write(second, 64);

    juce::MidiBuffer out;
    ring.read(out, 64); // the delay: nothing is due yet
    EXPECT_TRUE(out.isEmpty());
    ring.read(out, 64);
    using Events = std::vector<std::pair<int, std::vector<juce::uint8>>>;
    EXPECT_EQ(eventsOf(out), (Events{{5, bytesOf(shortSysEx)}}));
    out.clear();
    ring.read(out, 64);
    EXPECT_EQ(eventsOf(out), (Events{{0, bytesOf(longSysEx)}, {36, bytesOf(note)}, {63, bytesOf(off)}}));
    EXPECT_EQ(ring.getNumPendingEvents(), 0u);
}

// A steady flow with SysEx in it, once the first blocks have passed, needs no heap on either side.
TEST(MidiRingBufferBytes, SteadyFlowWithSysExTouchesNoHeap)
{
    constexpr int n = 128;
    MidiRingBuffer ring(-4 * n, 0);
    juce::MidiBuffer in, out;
    in.ensureSize(4096);
    out.ensureSize(4096);
    const auto dump = sysEx(200, 1);
    test::AllocationCounts counts;
    for (int block = 0; block < 500; ++block)
    {
        in.clear();
        in.addEvent(juce::MidiMessage::noteOn(1, 60 + block % 12, 0.5f), block % n);
        if (block % 3 == 0)
            in.addEvent(dump, n / 2);
        out.clear();
        if (block < 20)
        {
            ring.write(in, n);
            ring.read(out, n);
            continue;
        }
        test::CountAllocations counting(counts);
        ring.write(in, n);
        ring.read(out, n);
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
}

} // namespace
} // namespace kelvora

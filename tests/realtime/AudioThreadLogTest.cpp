#include "core/storage/AudioThreadLog.h"

#include "core/processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/realtime/AllocationCounter.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spdlog/sinks/base_sink.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora
{
namespace
{

// Keeps each line with the name of the thread that wrote it.
class LineRecorder : public spdlog::sinks::base_sink<std::mutex>
{
public:
    struct Line
    {
        std::string text;
        std::string thread;
    };

    std::vector<Line> lines()
    {
        std::lock_guard lock(mutex_);
        return recorded;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        recorded.push_back({std::string(message.payload.data(), message.payload.size()), name});
    }
    void flush_() override {}

private:
    std::vector<Line> recorded; // guarded by the sink's own mutex_
};

// Holds its first wake-up until the test lets go, so that the log's thread takes no line meanwhile.
struct StalledThread
{
    StalledThread()
    {
        // Ends when the test lets go; each test does before the log's destructor joins the thread.
        hooks.woken = [this] { letGo.wait(); };
    }

    std::latch letGo{1};
    AudioThreadLog::Hooks hooks;
};

// The test thread is the host's audio thread. Whatever it logs, and also when the queue is full, it makes no
// heap call: the lines are formatted into the queue's slots, and the log's thread logs them and the count of
// those dropped.
TEST(AudioThreadLogHeap, LoggingTouchesNoHeapAlsoWhenLinesAreCutOrDropped)
{
    constexpr std::size_t capacity = 8;
    constexpr int burst = 2 * static_cast<int>(capacity);
    auto recorder = std::make_shared<LineRecorder>();
    auto logger = std::make_shared<spdlog::logger>("AudioThreadLogHeap", recorder);
    logger->set_level(spdlog::level::debug);
    const std::runtime_error failure("no reply from the worker host");
    const std::string longText(2 * AudioThreadLog::lineLength, 'x');

    test::AllocationCounts counts;
    {
        StalledThread stalled;
        AudioThreadLog log(logger, capacity, stalled.hooks);
        {
            test::CountAllocations counting(counts);
            log.error("processBlock failed: {}", failure.what());
            log.error("processBlock failed.");
            log.error("cut: {}", longText);
            log.log(spdlog::level::err, std::string_view(longText));
            for (int i = 0; i < burst; ++i)
                log.warn("line {} of a burst at {:.1f} Hz", i, 48000.0);
        }
        stalled.letGo.count_down();
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);

    const auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), capacity + 1);
    EXPECT_EQ(lines.front().text, "processBlock failed: no reply from the worker host");
    EXPECT_EQ(lines[2].text.size(), AudioThreadLog::lineLength);
    EXPECT_EQ(lines.back().text,
              std::to_string(4 + burst - static_cast<int>(capacity)) + " log lines from the audio thread were dropped");
}

// While the log's thread is held, lines beyond the queue's capacity are dropped: every line is either logged
// whole and in its place, or counted as dropped. A queue asked for fewer than two slots gets two.
TEST(AudioThreadLogQueue, EveryLineIsLoggedWholeInOrderOrCountedAsDropped)
{
    constexpr int burst = 6;
    const struct
    {
        std::size_t capacity;
        int kept;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.capacity);
        auto recorder = std::make_shared<LineRecorder>();
        {
            StalledThread stalled;
            AudioThreadLog log(std::make_shared<spdlog::logger>("AudioThreadLogQueue", recorder), c.capacity,
                               stalled.hooks);
            for (int i = 0; i < burst; ++i)
                log.info("line {} of a burst of {}", i, burst);
            stalled.letGo.count_down();
        }

        std::vector<std::string> expected;
        for (int i = 0; i < c.kept; ++i)
            expected.push_back("line " + std::to_string(i) + " of a burst of " + std::to_string(burst));
        expected.push_back(std::to_string(burst - c.kept) + " log lines from the audio thread were dropped");
        std::vector<std::string> logged;
        for (const auto& line : recorder->lines())
            logged.push_back(line.text);
        EXPECT_EQ(logged, expected);
    }
}

// A host's play head that fails, so that each block ends in one of processBlock's error lines.
class FailingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (failsWithAnUnknownException)
            throw 1;
        throw failure;
    }

    bool failsWithAnUnknownException = false;

private:
    const std::runtime_error failure{"the play head failed"};
};

// The processor's logger is one of the test's own while it lives.
class ProcessorLoggerCapture
{
public:
    ProcessorLoggerCapture()
    {
        spdlog::drop(name);
        auto logger = std::make_shared<spdlog::logger>(name, recorder);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(logger);
    }

    ~ProcessorLoggerCapture() { spdlog::drop(name); }

    ProcessorLoggerCapture(const ProcessorLoggerCapture&) = delete;
    ProcessorLoggerCapture& operator=(const ProcessorLoggerCapture&) = delete;

    static constexpr const char* name = "PluginProcessor";
    std::shared_ptr<LineRecorder> recorder = std::make_shared<LineRecorder>();
};

// processBlock's error lines leave the audio thread through its queue: no heap call there, and the
// processor's own logger writes them on the log's thread.
TEST(AudioThreadLogHeap, TheProcessorsBlockErrorsGoThroughTheQueue)
{
    ProcessorLoggerCapture capture;
    FailingPlayHead playHead;
    test::AllocationCounts counts;
    {
        AudioPluginAudioProcessor p(PluginVariant::of(PluginVariant::Kind::audioEffect), test::noDevices());
        p.prepareToPlay(48000.0, 128);
        p.setPlayHead(&playHead);
        juce::AudioBuffer<float> audio(2, 128);
        audio.clear();
        juce::MidiBuffer midi;
        {
            test::CountAllocations counting(counts);
            p.processBlock(audio, midi);
            playHead.failsWithAnUnknownException = true;
            p.processBlock(audio, midi);
        }
        p.setPlayHead(nullptr);
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);

    std::vector<LineRecorder::Line> errors;
    for (const auto& line : capture.recorder->lines())
        if (line.text.starts_with("processBlock failed"))
            errors.push_back(line);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text, "processBlock failed: the play head failed");
    EXPECT_EQ(errors[1].text, "processBlock failed.");
    for (const auto& line : errors)
        EXPECT_EQ(line.thread, "audioThreadLog") << line.text;
}

} // namespace
} // namespace kelvora

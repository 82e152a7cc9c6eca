#include "core/storage/Logger.h"

#include "core/storage/AudioThreadLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <latch>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <string>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

// The lines that explain a crash; each must be in the file as soon as it is logged.
constexpr struct
{
    spdlog::level::level_enum level;
    const char* text;
} urgentLines[] = {
    {spdlog::level::warn, "a warning line"},
    {spdlog::level::err, "an error line"},
    {spdlog::level::critical, "a critical line"},
};

// Tells which threads wrote and flushed it, and lets a test wait for a flush.
class FlushRecorder : public spdlog::sinks::base_sink<std::mutex>
{
public:
    int flushes() const
    {
        std::lock_guard lock(recordMutex);
        return static_cast<int>(flushedBy.size());
    }

    // False when no flush past the first `count` came within a generous bound.
    bool waitForMoreThan(int count) const
    {
        std::unique_lock lock(recordMutex);
        return flushed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return static_cast<int>(flushedBy.size()) > count; });
    }

    bool flushedOn(std::thread::id thread) const
    {
        std::lock_guard lock(recordMutex);
        return std::find(flushedBy.begin(), flushedBy.end(), thread) != flushedBy.end();
    }

    bool wroteOn(std::thread::id thread) const
    {
        std::lock_guard lock(recordMutex);
        return std::find(writtenBy.begin(), writtenBy.end(), thread) != writtenBy.end();
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override
    {
        std::lock_guard lock(recordMutex);
        writtenBy.push_back(std::this_thread::get_id());
    }

    void flush_() override
    {
        {
            std::lock_guard lock(recordMutex);
            flushedBy.push_back(std::this_thread::get_id());
        }
        flushed.notify_all();
    }

private:
    mutable std::mutex recordMutex; // guards writtenBy and flushedBy
    mutable std::condition_variable flushed;
    std::vector<std::thread::id> writtenBy, flushedBy;
};

// Holds every line that comes to it until the test lets them go, as a sink whose lock another thread holds
// through a flush or a rotation would.
class HeldSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // False when no line came within a generous bound.
    bool waitUntilHolding()
    {
        std::unique_lock lock(gateMutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding; });
    }

    void letGo()
    {
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        changed.notify_all();
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override
    {
        std::unique_lock lock(gateMutex);
        holding = true;
        changed.notify_all();
        // Ends when the test lets go: every test that holds lines does, also when it fails.
        changed.wait(lock, [&] { return open; });
    }
    void flush_() override {}

private:
    std::mutex gateMutex; // guards holding and open
    std::condition_variable changed;
    bool holding = false;
    bool open = false;
};

// Put in front of a logger's sinks, so that its lines reach the file only once it lets them go.
std::shared_ptr<HeldSink> holdInFront(spdlog::logger& logger)
{
    auto held = std::make_shared<HeldSink>();
    logger.sinks().insert(logger.sinks().begin(), held);
    return held;
}

// Runs the work on a thread of its own, as the host's audio thread, while held holds its lines; then lets go.
// True when the work returned while the lines were still held. A generous bound keeps a call that waits
// for the sink from hanging the test.
bool returnsWhileHeld(HeldSink& held, const std::function<void()>& work)
{
    std::promise<void> done;
    auto returned = done.get_future();
    std::thread audioThread(
        [&]
        {
            pthread_setname_np(pthread_self(), "testAudio");
            work();
            done.set_value();
        });
    const bool whileHeld = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.letGo();
    audioThread.join();
    return whileHeld;
}

// Loggers from get_or_create write to a rotating file sink in a folder of the test's own, as the plug-in's
// do, with a flush recorder after it; the process-wide sinks are put back afterwards.
class LoggerOverAFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("logs");
        ASSERT_TRUE(folder.createDirectory());
        file = folder.getChildFile("Vandrel.log");
        sinks.push_back(
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.getFullPathName().toStdString(), 5242880, 3));
        sinks.push_back(recorder);
        saved = Logger::_logger;
        Logger::_logger = &sinks;
    }

    void TearDown() override
    {
        Logger::_logger = saved;
        for (const auto& name : names)
            spdlog::drop(name);
        folder.deleteRecursively();
    }

    // A name of its own on every repeat: loggers stay registered until dropped.
    std::shared_ptr<spdlog::logger> newLogger()
    {
        static int run = 0;
        names.push_back("LoggerOverAFile." + std::to_string(++run));
        return Logger::get_or_create(names.back());
    }

    // Read from the disk, flushing nothing.
    juce::String fileText() const { return file.loadFileAsString(); }

    juce::File folder, file;
    std::shared_ptr<FlushRecorder> recorder = std::make_shared<FlushRecorder>();
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<spdlog::sink_ptr>* saved = nullptr;
    std::vector<std::string> names;
};

TEST_F(LoggerOverAFile, WarningsAndErrorsReachTheFileAtOnce)
{
    auto logger = newLogger();
    for (const auto& line : urgentLines)
    {
        SCOPED_TRACE(line.text);
        logger->log(line.level, line.text);
        EXPECT_TRUE(fileText().contains(line.text)) << fileText();
    }
}

// The host's audio thread must neither write nor flush the sinks: its log has another thread do both, and
// its warnings and errors still reach the file at once.
TEST_F(LoggerOverAFile, TheAudioThreadsLinesAreWrittenAndFlushedByAnotherThread)
{
    AudioThreadLog audioThread(newLogger());
    for (const auto& line : urgentLines)
    {
        SCOPED_TRACE(line.text);
        const int before = recorder->flushes();
        audioThread.log(line.level, line.text);
        // The file sink comes before the recorder, so it has been flushed once the recorder is.
        ASSERT_TRUE(recorder->waitForMoreThan(before));
        EXPECT_TRUE(fileText().contains(line.text)) << fileText();
    }
    EXPECT_FALSE(recorder->wroteOn(std::this_thread::get_id()));
    EXPECT_FALSE(recorder->flushedOn(std::this_thread::get_id()));
}

// Lines are formatted on the audio thread into slots of a fixed length: what does not fit is cut, and an
// argument's text is never taken for a format string later on.
TEST_F(LoggerOverAFile, TheAudioThreadsLinesAreFormattedWhereTheyAreLoggedAndCutToTheirSlot)
{
    const std::string longArgument(AudioThreadLog::lineLength, 'x');
    const struct
    {
        const char* name;
        std::function<void(AudioThreadLog&)> log;
        std::string expected;
    } cases[] = {
        {"arguments", [](AudioThreadLog& l) { l.error("processBlock failed: {} after {} ms", "no reply", 25); },
         "[error] processBlock failed: no reply after 25 ms\n"},
        {"braces in an argument", [](AudioThreadLog& l) { l.error("failed: {}", "{} {:d}"); },
         "[error] failed: {} {:d}\n"},
        {"text without arguments", [](AudioThreadLog& l) { l.log(spdlog::level::warn, std::string_view("{}")); },
         "[warning] {}\n"},
        {"too long", [&](AudioThreadLog& l) { l.error("cut: {}", longArgument); },
         "[error] cut: " + std::string(AudioThreadLog::lineLength - 5, 'x') + "\n"},
        {"too long, without arguments",
         [&](AudioThreadLog& l) { l.log(spdlog::level::err, std::string_view(longArgument + "yz")); },
         "[error] " + longArgument + "\n"},
    };
    {
        AudioThreadLog audioThread(newLogger());
        for (const auto& c : cases)
            c.log(audioThread);
    }
    const auto text = fileText().toStdString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

// A sink held by another thread, as the file's is through a flush at warn or a rotation, must not hold
// the audio thread: its line returns at once and reaches the file once the sink lets go.
TEST_F(LoggerOverAFile, TheAudioThreadsLineReturnsAtOnceWhileASinkIsHeld)
{
    auto logger = newLogger();
    auto held = holdInFront(*logger);
    AudioThreadLog audioThread(logger);
    std::thread other([&] { logger->info("another thread's line"); });
    ASSERT_TRUE(held->waitUntilHolding());

    EXPECT_TRUE(returnsWhileHeld(*held, [&] { audioThread.error("processBlock failed: {}", "no reply"); }))
        << "the audio thread waited for the sink";
    other.join();
    ASSERT_TRUE(recorder->waitForMoreThan(0));
    EXPECT_TRUE(fileText().contains("processBlock failed: no reply")) << fileText();
}

// When the log's thread cannot keep up, the audio thread drops lines instead of waiting, and the count of
// them is logged once the thread takes the lines that were kept.
TEST_F(LoggerOverAFile, AFullQueueDropsTheAudioThreadsLinesAndTheirCountIsLogged)
{
    constexpr std::size_t capacity = 4;
    constexpr int lines = 10;
    auto logger = newLogger();
    auto held = holdInFront(*logger);
    {
        AudioThreadLog audioThread(logger, capacity);
        std::thread other([&] { logger->info("another thread's line"); });
        ASSERT_TRUE(held->waitUntilHolding());
        // The log's thread frees no slot meanwhile: a line keeps its slot until it has been logged.
        EXPECT_TRUE(returnsWhileHeld(*held,
                                     [&]
                                     {
                                         for (int i = 0; i < lines; ++i)
                                             audioThread.info("line {}", i);
                                     }))
            << "the audio thread waited for the sink";
        other.join();
    }
    const auto text = fileText();
    for (int i = 0; i < lines; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(text.contains("line " + juce::String(i) + "\n"), i < static_cast<int>(capacity)) << text;
    }
    EXPECT_TRUE(text.contains("[warning] " + juce::String(lines - static_cast<int>(capacity)) +
                              " log lines from the audio thread were dropped"))
        << text;
}

// An instance going away must not leave its last lines behind: an info line asks for no flush of its own,
// so only the final one brings it.
TEST_F(LoggerOverAFile, TheAudioThreadLogFlushesWhatItLoggedAsItGoes)
{
    {
        AudioThreadLog audioThread(newLogger());
        audioThread.info("a line before the last");
        audioThread.info("the last line");
    }
    EXPECT_TRUE(fileText().contains("a line before the last")) << fileText();
    EXPECT_TRUE(fileText().contains("the last line")) << fileText();
}

// Closing an instance must return whenever its stop comes: here it comes while the thread has just been
// woken by a line and has not yet read whether to stop.
TEST_F(LoggerOverAFile, TheAudioThreadLogStopsAlsoWhenTheStopComesAsItWakes)
{
    std::latch stopAsked(1);
    std::atomic<bool> firstWake{true};
    AudioThreadLog::Hooks hooks;
    // Ends once the destructor has asked for the stop.
    hooks.woken = [&]
    {
        if (firstWake.exchange(false))
            stopAsked.wait();
    };
    hooks.stopAsked = [&] { stopAsked.count_down(); };
    auto audioThread = std::make_unique<AudioThreadLog>(newLogger(), AudioThreadLog::defaultCapacity, hooks);
    audioThread->info("the last line");

    // Closed on a thread of its own, so that a destructor that never returns fails the test instead of
    // hanging it; that thread is then left behind.
    auto closed = std::make_shared<std::promise<void>>();
    auto returned = closed->get_future();
    std::thread closer(
        [audioThread = std::move(audioThread), closed]() mutable
        {
            audioThread.reset();
            closed->set_value();
        });
    if (returned.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        closer.detach();
        FAIL() << "the destructor never returned";
    }
    closer.join();
    EXPECT_TRUE(fileText().contains("the last line")) << fileText();
}

} // namespace
} // namespace kelvora

#include "core/storage/Logger.h"

#include "core/storage/DeferredFlushLogger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <latch>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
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

// Tells which threads flushed it, and lets a test wait for a flush.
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

protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override
    {
        {
            std::lock_guard lock(recordMutex);
            flushedBy.push_back(std::this_thread::get_id());
        }
        flushed.notify_all();
    }

private:
    mutable std::mutex recordMutex; // guards flushedBy
    mutable std::condition_variable flushed;
    std::vector<std::thread::id> flushedBy;
};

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

// The host's audio thread must not write the file: its copy of the logger has another thread flush.
TEST_F(LoggerOverAFile, TheAudioThreadsCopyHasItsLinesFlushedByAnotherThread)
{
    DeferredFlushLogger audioThread(*newLogger());
    for (const auto& line : urgentLines)
    {
        SCOPED_TRACE(line.text);
        const int before = recorder->flushes();
        audioThread.log(line.level, line.text);
        // The file sink comes before the recorder, so it has been flushed once the recorder is.
        ASSERT_TRUE(recorder->waitForMoreThan(before));
        EXPECT_TRUE(fileText().contains(line.text)) << fileText();
    }
    EXPECT_FALSE(recorder->flushedOn(std::this_thread::get_id()));
}

// An instance going away must not leave its last lines in the buffer: an info line asks for no flush
// of its own, so only the final one brings it.
TEST_F(LoggerOverAFile, TheAudioThreadsCopyFlushesWhatItLoggedAsItGoes)
{
    {
        DeferredFlushLogger audioThread(*newLogger());
        audioThread.info("the last line");
    }
    EXPECT_TRUE(fileText().contains("the last line")) << fileText();
}

// Closing an instance must return whenever its stop comes: here it comes while the thread has just been
// woken by a flush and has not yet read whether to stop.
TEST_F(LoggerOverAFile, TheAudioThreadsCopyStopsAlsoWhenTheStopComesAsItWakes)
{
    std::latch stopAsked(1);
    std::atomic<bool> firstWake{true};
    DeferredFlushLogger::Hooks hooks;
    // Ends once the destructor has asked for the stop.
    hooks.woken = [&]
    {
        if (firstWake.exchange(false))
            stopAsked.wait();
    };
    hooks.stopAsked = [&] { stopAsked.count_down(); };
    auto audioThread = std::make_unique<DeferredFlushLogger>(*newLogger(), hooks);
    audioThread->info("the last line");
    audioThread->flush();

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

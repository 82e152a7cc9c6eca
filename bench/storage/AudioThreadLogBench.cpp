#include "core/storage/AudioThreadLog.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstddef>
#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <stdexcept>
#include <string>
#include <vector>

// One error line of the host's audio thread, as processBlock logs a failed block, two ways side by side:
//
// Queue: through an AudioThreadLog over a logger like the processor's. The log's thread writes and flushes
// the lines; so that the queue never fills (and no line is dropped instead of stored), the benchmark waits,
// untimed, every half queue until the thread has logged them. The thread is then mostly asleep, as it is
// when failures are rare, so each call includes waking it.
//
// PlainLogger: straight through a logger like the processor's, as the audio thread logged before: the line
// is written and, being an error, flushed to the file on the calling thread.
//
// Both loggers write to a rotating file sink (5 MiB x 3 files, as the plug-in's) in a temporary folder,
// flush at warn and log at debug. Only the call is timed (manual time); p50_ns, p99_ns and max_ns give the
// spread of single calls.

namespace
{

using kelvora::AudioThreadLog;
using Clock = std::chrono::steady_clock;

// Counts the lines that reach it, so that the benchmark can wait for the log's thread.
class CountingSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Ends once the log's thread has logged `count` lines: the benchmark never queues more than it holds.
    void waitFor(std::size_t count)
    {
        for (auto seen = lines.load(); seen < count; seen = lines.load())
            lines.wait(seen);
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override
    {
        lines.fetch_add(1);
        lines.notify_all();
    }
    void flush_() override {}

private:
    std::atomic<std::size_t> lines{0};
};

class LogFolder
{
public:
    LogFolder() : folder(juce::File::createTempFile("logbench")) { folder.createDirectory(); }
    ~LogFolder() { folder.deleteRecursively(); }

    std::string file() const { return folder.getChildFile("Vandrel.log").getFullPathName().toStdString(); }

private:
    juce::File folder;
};

std::shared_ptr<spdlog::logger> processorLikeLogger(const std::string& file, std::vector<spdlog::sink_ptr> sinks)
{
    sinks.insert(sinks.begin(), std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, 5242880, 3));
    auto logger = std::make_shared<spdlog::logger>("PluginProcessor", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::warn);
    return logger;
}

void reportSpread(benchmark::State& state, std::vector<double>& nanoseconds)
{
    if (nanoseconds.empty())
        return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&](double share)
    { return nanoseconds[std::min(nanoseconds.size() - 1, static_cast<std::size_t>(share * nanoseconds.size()))]; };
    state.counters["p50_ns"] = at(0.5);
    state.counters["p99_ns"] = at(0.99);
    state.counters["max_ns"] = nanoseconds.back();
}

// Times one call of line() and keeps its duration.
template <typename Line> void timeCall(benchmark::State& state, std::vector<double>& nanoseconds, Line&& line)
{
    const auto start = Clock::now();
    line();
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    nanoseconds.push_back(took.count() * 1e9);
}

const std::runtime_error failure("no reply from the worker host");

void ErrorLineThroughTheQueue(benchmark::State& state)
{
    LogFolder folder;
    auto counter = std::make_shared<CountingSink>();
    std::vector<double> nanoseconds;
    {
        AudioThreadLog log(processorLikeLogger(folder.file(), {counter}));
        std::size_t queued = 0;
        for (auto _ : state)
        {
            timeCall(state, nanoseconds, [&] { log.error("processBlock failed: {}", failure.what()); });
            if (++queued % (AudioThreadLog::defaultCapacity / 2) == 0)
                counter->waitFor(queued);
        }
    }
    reportSpread(state, nanoseconds);
}

void ErrorLineThroughAPlainLogger(benchmark::State& state)
{
    LogFolder folder;
    auto logger = processorLikeLogger(folder.file(), {});
    std::vector<double> nanoseconds;
    for (auto _ : state)
        timeCall(state, nanoseconds, [&] { logger->error("processBlock failed: {}", failure.what()); });
    reportSpread(state, nanoseconds);
}

} // namespace

BENCHMARK(ErrorLineThroughTheQueue)->UseManualTime();
BENCHMARK(ErrorLineThroughAPlainLogger)->UseManualTime();

BENCHMARK_MAIN();

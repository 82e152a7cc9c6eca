/*
 * The print functions write nothing: two build a line and drop it, and printLog ignores its
 * arguments. measureElapsedTime runs a block between two readings of a monotonic clock and prints
 * the difference.
 */
#include "ui/basics/LogFunctions.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>

namespace kelvora::ui
{

void printError(const std::string& message, const std::vector<std::string>&, const std::source_location&)
{
    [[maybe_unused]] const auto line = "**** Error: " + message;
}

void printWarning(const std::string& message, const std::source_location&)
{
    [[maybe_unused]] const auto line = "Warning: " + message;
}

void printLog(const std::string&, const std::source_location&) {}

void measureElapsedTime(const std::function<void()>& block)
{
    const auto start = std::chrono::steady_clock::now();
    // An empty function is skipped, since calling it would throw std::bad_function_call; the
    // latency line is still printed.
    if (block)
        block();
    const auto end = std::chrono::steady_clock::now();
    const auto nanoseconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    // Dividing as double keeps the fraction: 1,500,000 ns gives 1.5 ms.
    const double milliseconds = static_cast<double>(nanoseconds) / 1'000'000.0;
    // Shortest text that reads back as the same double.
    char text[64];
    const auto [end_, error] = std::to_chars(text, text + sizeof(text), milliseconds);
    std::cout << "Latency: " << std::string(text, error == std::errc() ? end_ : text) << " ms\n" << std::flush;
}

} // namespace kelvora::ui

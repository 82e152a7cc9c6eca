#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

namespace kelvora::ui
{

// Where window code reports errors, warnings and log lines. The plug-in writes none of them anywhere; they
// are one place to hook a development log into. Safe from any thread.
void printError(const std::string& message, const std::vector<std::string>& stackTrace = {},
                const std::source_location& location = std::source_location::current());
void printWarning(const std::string& message, const std::source_location& location = std::source_location::current());
void printLog(const std::string& message, const std::source_location& location = std::source_location::current());

// Runs the work and writes "Latency: <milliseconds> ms" to standard output.
void measureElapsedTime(const std::function<void()>& block);

} // namespace kelvora::ui

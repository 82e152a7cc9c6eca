/*
 * Captures stdout and stderr to check that the print functions write to neither, and that
 * measureElapsedTime runs its closure once and prints one latency line.
 */
#include "ui/basics/LogFunctions.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>

using namespace kelvora::ui;

TEST(LogFunctions, WriteNothingFromAnyThread)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    printError("");
    printError("failed", std::vector<std::string>(500, "frame"));
    printWarning("careful");
    printLog("line");
    // Joining here ends the thread before the captures are read, so its output could not arrive
    // unnoticed.
    std::thread([] { printError("from another thread", {"frame"}); }).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(LogFunctions, MeasureElapsedTimeWritesOneLatencyLine)
{
    int ran = 0;
    ::testing::internal::CaptureStdout();
    measureElapsedTime([&] { ++ran; });
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, 1);
    // regex_match must cover the whole output, so a second line would fail.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(Latency: [0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)? ms\n)"))) << out;
}

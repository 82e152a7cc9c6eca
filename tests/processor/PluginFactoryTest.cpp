/*
 * Checks that the log sinks are installed once per process and where the plug-in's log file lies.
 * Two places remember the sinks: the pointer Logger::_logger and the logger registered with spdlog
 * under Logger::sinkHolderName. In these tests setUpLogSinks returns true when it has installed
 * sinks and false when it found some or could not make them. It prints to standard output, so the
 * tests capture that around each call.
 */
#include "core/processor/PluginFactory.h"

#include "core/storage/Logger.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kelvora
{
namespace
{

// How many descriptors of this process are open on the file.
int openHandlesOn(const juce::File& file)
{
    namespace fs = std::filesystem;
    int count = 0;
    // With the error code, a descriptor that closes during the walk gives an empty path, which
    // matches nothing, instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
        if (fs::read_symlink(entry.path(), error) == fs::path(file.getFullPathName().toStdString()))
            ++count;
    return count;
}

// The sinks are process-wide and installed once; each test starts without them and puts back
// whatever was there, freeing the list it made.
class LogSetUp : public ::testing::Test
{
protected:
    // Both places have to be emptied: a holder left in the spdlog registry would be found by
    // setUpLogSinks even with the pointer at null.
    void SetUp() override
    {
        saved = Logger::_logger;
        Logger::_logger = nullptr;
        savedHolder = spdlog::get(Logger::sinkHolderName);
        spdlog::drop(Logger::sinkHolderName);
        // createTempFile only picks an unused name, so the folder still has to be created.
        folder = juce::File::createTempFile("logs");
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override
    {
        // Frees the list the test installed; deleting null is harmless when it installed none.
        delete Logger::_logger;
        Logger::_logger = saved;
        // The test's holder has to go first, because spdlog throws when a name is registered
        // twice.
        spdlog::drop(Logger::sinkHolderName);
        if (savedHolder != nullptr)
            spdlog::register_logger(savedHolder);
        folder.deleteRecursively();
    }

    // The list from before the test, not owned here; null if there was none.
    std::vector<spdlog::sink_ptr>* saved = nullptr;
    // Keeps the earlier holder alive while it is out of the registry.
    std::shared_ptr<spdlog::logger> savedHolder;
    juce::File folder;
};

TEST_F(LogSetUp, FirstCallInstallsStdoutAndRotatingFileAndLaterCallsChangeNothing)
{
    const auto path = folder.getChildFile("logs").getChildFile("Vandrel.log");
    path.getParentDirectory().createDirectory();
    // Gives the file a first line, so that appending can be told from starting anew.
    path.replaceWithText("an earlier line\n", false, false, "\n");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(setUpLogSinks(path.getFullPathName().toStdString()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "log location: " + path.getFullPathName().toStdString() + "\n");
    ASSERT_NE(Logger::_logger, nullptr);
    EXPECT_EQ(Logger::_logger->size(), 2u);

    // The second call must leave the same list object in place and print nothing.
    const auto* installed = Logger::_logger;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(setUpLogSinks(path.getFullPathName().toStdString()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Logger::_logger, installed);

    auto logger = Logger::get_or_create("LogSetUpTest");
    logger->info("written through the file sink");
    logger->flush();
    // The registry would otherwise keep this logger, with the sinks of this test, for whoever asks
    // for the name next.
    spdlog::drop("LogSetUpTest");
    const auto text = path.loadFileAsString();
    EXPECT_TRUE(text.startsWith("an earlier line\n")) << text; // appended, not rotated at start
    EXPECT_TRUE(text.contains("written through the file sink")) << text;
}

// Each bundle in a host process has its own copy of the code and so its own _logger; the second copy
// must write through the first one's sinks, not open the file again.
TEST_F(LogSetUp, AnotherCopyOfTheCodeInTheProcessUsesTheSinksThatAreThere)
{
    const auto path = folder.getChildFile("Vandrel.log");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(setUpLogSinks(path.getFullPathName().toStdString()));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(Logger::_logger, nullptr);
    auto* first = Logger::_logger;
    // The count before the second call, to show that the file is not opened twice.
    EXPECT_EQ(openHandlesOn(path), 1);

    Logger::_logger = nullptr; // as a second bundle's copy sees it
    testing::internal::CaptureStdout();
    EXPECT_FALSE(setUpLogSinks(path.getFullPathName().toStdString()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(Logger::_logger, nullptr);
    // The lists are two objects, but their elements are shared pointers, so equal lists mean the
    // very same sinks.
    EXPECT_EQ(*Logger::_logger, *first);
    EXPECT_EQ(openHandlesOn(path), 1);

    // Two lists exist now. The second is freed here and the first goes back for TearDown to free.
    delete Logger::_logger;
    Logger::_logger = first;
}

TEST_F(LogSetUp, AnEmptyPathLogsToStandardOutputOnly)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(setUpLogSinks(""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "log_file_path is empty.\n");
    ASSERT_NE(Logger::_logger, nullptr);
    EXPECT_EQ(Logger::_logger->size(), 1u);
}

TEST_F(LogSetUp, ASinkThatCannotBeMadeLeavesTheSinksUnsetForALaterCall)
{
    // A regular file stands where a folder is needed, so the log file cannot be opened below it.
    const auto blocker = folder.getChildFile("not-a-folder");
    blocker.replaceWithText("a file where the log folder should be");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(setUpLogSinks(blocker.getChildFile("Vandrel.log").getFullPathName().toStdString()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Logger::_logger, nullptr);

    testing::internal::CaptureStdout();
    // True shows that the failed call left no holder behind that this one would have taken for
    // installed sinks.
    EXPECT_TRUE(setUpLogSinks(folder.getChildFile("Vandrel.log").getFullPathName().toStdString()));
    testing::internal::GetCapturedStdout();
}

TEST(PluginDataFolder, FollowsXdgConfigHomeWhenItIsAbsolute)
{
    const auto* before = std::getenv("XDG_CONFIG_HOME");
    // Copied, because setenv may invalidate the text getenv returned. The pointer itself still
    // tells an unset variable from an empty one at the end.
    const std::string saved = before != nullptr ? before : "";

    setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
    EXPECT_EQ(pluginLogFile().getFullPathName(), "/tmp/xdg-config/Kelvora/Vandrel/logs/Vandrel.log");
    // A relative value is ignored and the usual application data folder is used.
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(pluginLogFile(), juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                                   .getChildFile("Kelvora/Vandrel/logs/Vandrel.log"));

    if (before != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace kelvora

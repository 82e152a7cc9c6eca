/*
 * Checks the error list and the named loggers by calling them directly and from several threads.
 * Errors go in through addError and come back in order through getErrors, while listeners hear of
 * changes only once the message loop runs, so a test pumps it before it looks at its listener's
 * count. The logger tests work on a registry shared by the whole process: what one test or repeat
 * leaves there is seen by the next, hence the separate logger names and the static sinks.
 */
#include "core/storage/ErrorManager.h"
#include "core/storage/Logger.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

namespace kelvora
{
namespace
{

// Counts callbacks, not errors: a ChangeBroadcaster merges messages still pending, so one call can
// stand for several changes.
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
};

TEST(ErrorManager, KeepsOrderAndCoalescesChangeMessages)
{
    ErrorManager manager;
    CountingListener listener;
    manager.addChangeListener(&listener);

    manager.addError({"first", 1, {}});
    manager.addError({"second", 1, {}});

    const auto errors = manager.getErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "first");
    EXPECT_EQ(errors[1].message, "second");

    // Both additions came before the loop ran, so their messages have merged: two errors, one
    // callback.
    test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.calls, 1);
    // The listener is declared after the manager and so destroyed first; removing it keeps the
    // manager from holding a dangling pointer.
    manager.removeChangeListener(&listener);
}

TEST(ErrorManager, SameTextGivesDistinctIds)
{
    ErrorManager manager;
    manager.addError({"An unexpected error occurred", 1, {}});
    manager.addError({"An unexpected error occurred", 1, {}});
    const auto errors = manager.getErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].id, errors[1].id);
}

TEST(ErrorManager, ClearErrorRemovesMatchesKeepsOrderAndAlwaysNotifies)
{
    ErrorManager manager;
    CountingListener listener;
    manager.addChangeListener(&listener);
    manager.addError({"a", 1, {}});
    manager.addError({"b", 1, {}});
    manager.addError({"c", 1, {}});
    test::pumpFor(std::chrono::milliseconds(30));
    // The message for the three additions has been delivered by now, so what is counted from here
    // on belongs to clearError.
    listener.calls = 0;

    const auto idOfB = manager.getErrors()[1].id.toString();
    EXPECT_EQ(manager.clearError(idOfB.toUpperCase()), 0u) << "comparison is case-sensitive";
    test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(listener.calls, 1) << "a change message also when nothing was removed";

    EXPECT_EQ(manager.clearError(idOfB), 1u);
    const auto errors = manager.getErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "a");
    EXPECT_EQ(errors[1].message, "c");
    manager.removeChangeListener(&listener);
}

TEST(ErrorManager, ConcurrentProducersLoseNothing)
{
    ErrorManager manager;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                manager.addError({"x", 1, {}});
        });
    // The id matches no entry, so these calls compete with the producers for the list but must
    // remove nothing: 4 threads of 250 errors still leave 1000.
    for (int i = 0; i < 100; ++i)
        manager.clearError("not-an-id");
    for (auto& p : producers)
        p.join();
    EXPECT_EQ(manager.getErrors().size(), 1000u);
}

TEST(Logger, SameNameSameLoggerLevelUntouched)
{
    // A new name on every repeat: loggers stay registered for the life of the process.
    static int run = 0;
    const auto name = "LoggerTest.same." + std::to_string(++run);
    auto first = Logger::get_or_create(name);
    EXPECT_EQ(first->level(), spdlog::level::debug);
    // The level is moved away from the initial debug, so a second lookup that set it again would
    // show.
    first->set_level(spdlog::level::warn);
    auto second = Logger::get_or_create(name);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second->level(), spdlog::level::warn);
}

TEST(Logger, ConcurrentFirstUseRegistersOnce)
{
    std::vector<std::shared_ptr<spdlog::logger>> got(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector never grows, so the slots need no lock;
    // i is captured by value because the loop changes it.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = Logger::get_or_create("LoggerTest.race"); });
    for (auto& t : threads)
        t.join();
    for (auto& l : got)
        EXPECT_EQ(l.get(), got[0].get());
}

TEST(Logger, NamedLoggersShareTheInstalledSinks)
{
    // The sinks are installed once per process and live as long as the loggers that copy them, so the
    // stream they write to lives for the whole process too.
    static std::ostringstream out;
    static std::vector<spdlog::sink_ptr> sinks { std::make_shared<spdlog::sinks::ostream_sink_mt>(out) };
    // A static initialiser runs once, so a repeat of this test in the same process keeps the first
    // answer instead of being refused.
    static const bool installedHere = Logger::install_sinks(&sinks);
    ASSERT_TRUE(installedHere);
    EXPECT_FALSE(Logger::install_sinks(&sinks)) << "installed once per process";

    // Drops what an earlier repeat wrote, as the stream outlives the test.
    out.str({});
    Logger::get_or_create("LoggerTest.first")->info("one");
    Logger::get_or_create("LoggerTest.second")->info("two");
    const auto text = out.str();
    EXPECT_NE(text.find("[LoggerTest.first] [info] one"), std::string::npos) << text;
    EXPECT_NE(text.find("[LoggerTest.second] [info] two"), std::string::npos) << text;
}

} // namespace
} // namespace kelvora

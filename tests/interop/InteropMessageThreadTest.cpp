#include "tests/interop/InteropTestKit.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;
using namespace std::chrono_literals;

class InteropMessageThreadTest : public InteropFixture
{
protected:
    const std::thread::id messageThread = std::this_thread::get_id();
};

// Records the thread of every change of the settings tree.
struct TreeChangeThreads : juce::ValueTree::Listener
{
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override
    {
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> threads; // read after the writing thread has been joined
};

TEST_F(InteropMessageThreadTest, PreferenceWritesFromAnotherThreadAreMadeOnTheMessageThread)
{
    struct Case
    {
        const char* label;
        int value;
        bool accepted;
    };
    const Case cases[] = {{"a valid value", 9, true}, {"a refused value keeps its error text", 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TreeChangeThreads recorder;
        storage.addListener(&recorder);
        interop::UserPreference request;
        request.set_id("bufferSizeMultiplier");
        request.mutable_value()->set_int_value(c.value);

        std::optional<RpcResult<std::string>> result;
        std::atomic<bool> done{false};
        std::thread caller(
            [&]
            {
                result = call("UpdateUserPreference", request);
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 20s));
        caller.join();
        storage.removeListener(&recorder);

        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(recorder.threads, std::vector<std::thread::id>{messageThread});
        else
            EXPECT_EQ(result->error().description, "Buffer Size Multiplier should be in the range of 1　-　100");
        EXPECT_EQ(static_cast<int>(preferences->getPreference(IDs::bufferSizeMultiplier)), 9);
    }
}

TEST_F(InteropMessageThreadTest, PreferenceReadsAndSubscriptionsFromAnotherThreadAreHandedToTheMessageThread)
{
    // The message thread does not dispatch while the calls are made, so each handed-over call waits its
    // bounded time, then runs where it was made and says so. A call that never went to the message
    // thread would say nothing.
    LoggerCapture log("InteropQo");
    std::atomic<int> streamed{0};
    std::optional<RpcResult<std::string>> read;
    std::unique_ptr<IRpcBridgeCancellable> stream;
    std::thread caller(
        [&]
        {
            interop::GetUserPreferenceRequest request;
            request.set_id("bufferSizeMultiplier");
            read = call("GetUserPreference", request);
            auto subscribed = bridge->call("SubscribeErrors", "", [&](std::string) { ++streamed; });
            if (subscribed.ok())
                stream = std::move(subscribed.value());
        });
    caller.join();

    EXPECT_EQ(log.count(spdlog::level::warn,
                        "The message thread did not answer; the settings work runs on the calling thread."),
              2u);
    ASSERT_TRUE(read && read->ok());
    interop::UserPreference preference;
    ASSERT_TRUE(preference.ParseFromString(read->value()));
    EXPECT_EQ(preference.value().int_value(), 4);

    // The stream works all the same.
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(settle());
    errors->addError({"Failed to save the plugin data.", 1, {}});
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(streamed.load(), 1);
    stream->cancel();
}

} // namespace
} // namespace kelvora

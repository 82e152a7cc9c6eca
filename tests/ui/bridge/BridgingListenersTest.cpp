/*
 * Tests how events from core objects reach the wrapper side: parameter listeners post them to the
 * message thread, destruction listeners run in place, and guards report whether a watched object
 * still exists. The parameter tests change a value through onOtherThread and then call
 * drainMessages, which delivers what was queued. What the callbacks receive is gathered in a Seen
 * record that they share with the test. A listener has to be taken off its parameter before it
 * goes, and the tests do that by hand.
 */
#include "core/processor/ModulationParameter.h"
#include "tests/ui/bridge/BridgeTestKit.h"

#include <atomic>
#include <utility>
#include <vector>

namespace kelvora::bridge
{
namespace
{

using test::drainMessages;
using test::onOtherThread;

// A parameter on its own, with a destruction broadcaster, as in the processor.
std::unique_ptr<ModulationParameter> makeParameter()
{
    return std::make_unique<ModulationParameter>(7);
}

struct Seen
{
    std::vector<std::pair<std::int64_t, float>> values;
    std::vector<std::pair<std::int64_t, bool>> gestures;
    bool allOnMessageThread = true;
};

// Both callbacks hold the record by value, so it stays alive for as long as either of them does.
// The thread flag is combined with &=, so a single call on another thread leaves it false for
// good.
std::shared_ptr<AudioProcessorParameterBridgingListenerWrapper> recordingListener(const std::shared_ptr<Seen>& seen)
{
    auto listener = std::make_shared<AudioProcessorParameterBridgingListenerWrapper>();
    listener->setParameterValueChanged(
        [seen](std::int64_t index, float value)
        {
            seen->allOnMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            seen->values.emplace_back(index, value);
        });
    listener->setParameterGestureChanged(
        [seen](std::int64_t index, bool starting)
        {
            seen->allOnMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            seen->gestures.emplace_back(index, starting);
        });
    return listener;
}

TEST(ParameterBridgingListener, ChangesFromAnotherThreadArriveOnTheMessageThreadInOrder)
{
    auto parameter = makeParameter();
    auto seen = std::make_shared<Seen>();
    auto listener = recordingListener(seen);
    // JUCE keeps this raw pointer without owning it, so the listener has to live until the
    // removeListener call at the end of the test.
    parameter->addListener(listener->getInternalPtr());

    onOtherThread(
        [&]
        {
            parameter->beginChangeGesture();
            // The fifty values rise from 0.01 to 0.50 and all differ, so a lost or swapped event
            // shows up: step i must be found at index i - 1, for example 0.50 at index 49.
            for (int i = 1; i <= 50; ++i)
                parameter->setValueNotifyingHost(static_cast<float>(i) / 100.0f);
            parameter->endChangeGesture();
        });
    EXPECT_TRUE(seen->values.empty()); // nothing is delivered on the notifying thread
    drainMessages();

    ASSERT_EQ(seen->values.size(), 50u);
    for (int i = 1; i <= 50; ++i)
        EXPECT_FLOAT_EQ(seen->values[static_cast<std::size_t>(i - 1)].second, static_cast<float>(i) / 100.0f);
    // The parameter has no processor: JUCE reports its index as -1, sign-extended.
    EXPECT_EQ(seen->values.front().first, -1);
    // Gestures go into a list of their own, so this checks that the begin comes before the end,
    // not where they fall among the values.
    EXPECT_EQ(seen->gestures, (std::vector<std::pair<std::int64_t, bool>>{{-1, true}, {-1, false}}));
    EXPECT_TRUE(seen->allOnMessageThread);
    parameter->removeListener(listener->getInternalPtr());
}

TEST(ParameterBridgingListener, DropsEventsWhoseCallbackOrListenerIsGoneByDelivery)
{
    struct Case
    {
        const char* name;
        // Between the change and the delivery.
        std::function<void(std::shared_ptr<AudioProcessorParameterBridgingListenerWrapper>&,
                           juce::AudioProcessorParameter&, const std::shared_ptr<Seen>&)>
            meanwhile;
        // True starts the case with a recording listener, false with one that has no callbacks.
        bool callbackSetAtChange;
    };
    const std::vector<Case> cases{
        // Unset at the change: nothing is posted, so setting the callback before delivery finds nothing.
        {"unset at the change",
         [](auto& listener, auto&, const auto& seen)
         { listener->setParameterValueChanged([seen](std::int64_t i, float v) { seen->values.emplace_back(i, v); }); },
         false},
        {"unset before delivery",
         [](auto& listener, auto&, const auto&) { listener->setParameterValueChanged(nullptr); }, true},
        {"released before delivery",
         [](auto& listener, auto& parameter, const auto&)
         {
             // Removal comes first because the parameter holds a raw pointer to the listener. The
             // reset leaves the loop's pointer null, which its cleanup checks for.
             parameter.removeListener(listener->getInternalPtr());
             listener.reset();
         },
         true},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        auto parameter = makeParameter();
        auto seen = std::make_shared<Seen>();
        auto listener = testCase.callbackSetAtChange
                            ? recordingListener(seen)
                            : std::make_shared<AudioProcessorParameterBridgingListenerWrapper>();
        parameter->addListener(listener->getInternalPtr());
        onOtherThread([&] { parameter->setValueNotifyingHost(0.5f); });
        // Runs after the change has been notified and before the queue is drained, the gap that
        // the cases are about.
        testCase.meanwhile(listener, *parameter, seen);
        drainMessages();
        EXPECT_TRUE(seen->values.empty());
        if (listener != nullptr)
            parameter->removeListener(listener->getInternalPtr());
    }
}

TEST(AvailabilityGuard, FollowsTheCoreObjectUntilItGoesAndRemovesItselfWhenReleasedFirst)
{
    auto broadcaster = std::make_unique<DestructionBroadcaster>();
    auto watched = AvailabilityGuard::watching(broadcaster.get());
    // Two guards on one object register separately, hence the count of 2.
    auto released = AvailabilityGuard::watching(broadcaster.get());
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 2);
    EXPECT_TRUE(watched->isAvailable());

    released.reset(); // the object lives: its listener leaves the list
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 1);

    broadcaster.reset();
    EXPECT_FALSE(watched->isAvailable());
    watched.reset(); // removes nothing from the object that is gone

    // A guard over null has no object to lose and counts as available, while unavailable() gives
    // one that says no from the start.
    EXPECT_TRUE(AvailabilityGuard::watching(nullptr)->isAvailable());
    EXPECT_FALSE(AvailabilityGuard::unavailable()->isAvailable());
}

TEST(AvailabilityGuard, GuardsReleasedOnOtherThreadsWhileOthersRegister)
{
    // The list's lock serialises wrappers that come and go on several threads.
    DestructionBroadcaster broadcaster;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                // The guard ends with each pass of the loop, so 4 threads of 200 passes make 800
                // registrations and 800 removals, and the list has to end up empty.
                for (int i = 0; i < 200; ++i)
                    auto guard = AvailabilityGuard::watching(&broadcaster);
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(broadcaster.getNumDestructionListeners(), 0);
}

TEST(BridgingDestructionListener, ForwardsOnTheDestroyingThreadOnlyWhileItsCallbackIsSet)
{
    auto listener = std::make_shared<BridgingDestructionListenerWrapper>();
    int told = 0;
    {
        DestructionBroadcaster broadcaster;
        broadcaster.addDestructionListener(listener->getInternalPtr());
        // Setting the callback after registering is enough, since it is not needed until the
        // broadcaster ends at the closing brace.
        listener->setCallback([&] { ++told; });
    }
    // No messages are drained before this check, so the call must have been made during the
    // destruction itself.
    EXPECT_EQ(told, 1);
    {
        DestructionBroadcaster broadcaster;
        broadcaster.addDestructionListener(listener->getInternalPtr());
        // The same listener is registered again, but its callback is cleared before the
        // broadcaster ends, so the count stays at 1.
        listener->setCallback(nullptr);
    }
    EXPECT_EQ(told, 1);
}

} // namespace
} // namespace kelvora::bridge

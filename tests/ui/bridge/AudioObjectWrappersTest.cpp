/*
 * Checks the wrappers around JUCE and core objects: sample buffers, parameters and their groups,
 * processors, and change and destruction broadcasters. Two rules run through the tests. The
 * broadcasters' listener lists change only on the message thread, so a call made in onOtherThread
 * has no effect until drainMessages runs the posted work. And a wrapper does not own the
 * processor, parameter or broadcaster behind it: when that object goes first, the wrapper turns
 * neutral, and when the wrapper goes first, it takes its registrations with it.
 */
#include "core/processor/ModulationParameter.h"
#include "core/storage/ErrorManager.h"
#include "tests/ui/bridge/BridgeTestKit.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kelvora::bridge
{
namespace
{

using test::drainMessages;
using test::onOtherThread;

const CoreObjectWrappersNative_ObjectFactory factory;

TEST(SampleBufferWrapper, ClearMarkPeaksAndLevels)
{
    auto empty = factory.makeBridgedAudioBufferWithNumChannelsToAllocate(2, 0);
    EXPECT_EQ(empty->getNumChannels(), 2);
    EXPECT_EQ(empty->getNumSamples(), 0);
    EXPECT_EQ(empty->getMagnitudeWithStartSample(0, 0), 0.0f);

    auto buffer = factory.makeBridgedAudioBufferWithNumChannelsToAllocate(2, 4);
    buffer->clear();
    // Written behind the clear mark's back: a second clear must not touch it, and peaks read 0 while marked.
    const_cast<float*>(buffer->getReadPointerWithChannelNumber(1))[2] = -0.8f;
    // The mark left by the first clear makes this call skip the samples, which is why -0.8
    // survives. The peak below follows the mark too and reads 0 although the memory holds -0.8.
    // Writers must therefore go through getWritePointerWithChannelNumber.
    buffer->clear();
    EXPECT_EQ(buffer->getReadPointerWithChannelNumber(1)[2], -0.8f);
    EXPECT_EQ(buffer->getMagnitudeWithStartSample(0, 4), 0.0f);
    float* channel0 = buffer->getWritePointerWithChannelNumber(0); // removes the mark
    channel0[0] = 3.0f;
    channel0[1] = 4.0f;
    EXPECT_FLOAT_EQ(buffer->getMagnitudeWithStartSample(0, 4), 4.0f);
    EXPECT_FLOAT_EQ(buffer->getMagnitudeWithChannel(1, 0, 4), 0.8f); // negative-going audio
    EXPECT_FLOAT_EQ(buffer->getRMSLevelWithChannel(0, 0, 2), std::sqrt(12.5f));

    // Requests outside the buffer give 0, and partly outside ones are cut first. A start of -2
    // with count 4 leaves samples 0 and 1, so the mean divides by 2 and gives sqrt(12.5). The
    // largest 64-bit count is cut to 4 samples, giving sqrt(25 / 4) = 2.5.
    struct Case
    {
        std::int64_t channel, start, count;
        float rms;
    };
    for (const auto& c : std::vector<Case>{{2, 0, 4, 0.0f},              // channel equal to the count
                                           {0, 0, 0, 0.0f},              // no samples
                                           {-1, 0, 4, 0.0f},             // no such channel
                                           {0, 4, 10, 0.0f},             // starts past the end
                                           {0, -2, 4, std::sqrt(12.5f)}, // cut to the buffer
                                           {0, 0, std::numeric_limits<std::int64_t>::max(), std::sqrt(25.0f / 4.0f)}})
    {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.start << " " << c.count);
        EXPECT_FLOAT_EQ(buffer->getRMSLevelWithChannel(c.channel, c.start, c.count), c.rms);
    }
    EXPECT_EQ(buffer->getMagnitudeWithChannel(0, 2, 100), 0.0f);
    EXPECT_EQ(buffer->getReadPointerWithChannelNumber(2), nullptr);
    EXPECT_EQ(buffer->getWritePointerWithChannelNumber(-1), nullptr);
    EXPECT_THROW(factory.makeBridgedAudioBufferWithNumChannelsToAllocate(-1, 4), std::invalid_argument);
    // The sample count 1 << 31 is one more than a 32-bit int can hold, so it is rejected before a
    // conversion could turn it negative.
    EXPECT_THROW(factory.makeBridgedAudioBufferWithNumChannelsToAllocate(1, std::int64_t{1} << 31),
                 std::invalid_argument);
}

TEST(ApproximatelyEqual, AsNewerJuceDefinesIt)
{
    constexpr float eps = std::numeric_limits<float>::epsilon();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float a, b;
        bool equal;
    };
    // The rows fit a tolerance of epsilon times the larger magnitude: around 1, a gap of one
    // epsilon passes and three do not, and the neighbour of 5 is 4 epsilons away with 5 allowed.
    // Near 0 that tolerance vanishes, so half of the smallest normal float needs an absolute
    // limit. Infinity equals itself though the difference of two infinities is NaN, and NaN equals
    // nothing.
    for (const auto& c : std::vector<Case>{{0.0f, 0.0f, true},
                                           {5.0f, std::nextafter(5.0f, 6.0f), true},
                                           {1.0f, 1.0f + 3 * eps, false},
                                           {-1.0f, -1.0f - eps, true},
                                           {0.0f, std::numeric_limits<float>::min() / 2, true},
                                           {-1.0f, 1.0f, false},
                                           {inf, inf, true},
                                           {inf, std::numeric_limits<float>::max(), false},
                                           {nan, nan, false}})
    {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(approximatelyEqual(c.a, c.b), c.equal);
    }
}

struct ParameterEvents : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float value) override { values.push_back(value); }
    void parameterGestureChanged(int, bool starting) override { gestures.push_back(starting); }
    std::vector<float> values;
    std::vector<bool> gestures;
};

TEST(AudioParameterFloatWrapper, SetNotifiesOnlyForAValueThatIsNotApproximatelyTheCurrentOne)
{
    juce::AudioParameterFloat gain(juce::ParameterID{"gain", 1}, "Gain", 0.0f, 10.0f, 5.0f);
    ParameterEvents events;
    gain.addListener(&events);
    JuceAudioParameterFloatWrapper wrapper(&gain);

    wrapper.set(5.0f);
    wrapper.set(std::nextafter(5.0f, 6.0f)); // JUCE 7's assignment would notify here
    // NaN is not approximately equal to any number, so the comparison alone would not stop it; it
    // must still cause no notification.
    wrapper.set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(events.values.empty());
    wrapper.set(7.5f);
    ASSERT_EQ(events.values.size(), 1u);
    // The range runs from 0 to 10, so 7.5 reaches the listener as 7.5 / 10 = 0.75, while get
    // answers in the parameter's own range.
    EXPECT_FLOAT_EQ(events.values[0], 0.75f);
    EXPECT_FLOAT_EQ(wrapper.get(), 7.5f);
    // events is destroyed before gain, in reverse order of declaration, so it has to leave the
    // list first.
    gain.removeListener(&events);
}

// Plays the host's part: it notes the parameter index with the new value, or with whether a
// gesture began, so a test can see what leaves the processor when a wrapper is used.
class JuceProcessorListener : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        gestures.emplace_back(index, true);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        gestures.emplace_back(index, false);
    }
    std::vector<std::pair<int, float>> changes;
    std::vector<std::pair<int, bool>> gestures;
};

TEST(ProcessorWrappers, TheRealProcessorsModulationParametersThroughTheWrappers)
{
    test::RealProcessor processor;
    JuceProcessorListener host;
    (*processor).addListener(&host);
    auto wrapper = std::make_shared<JuceAudioProcessorWrapper>(processor.get());

    auto parameters = wrapper->getParameters();
    ASSERT_EQ(parameters->size(), 32);
    for (std::int64_t i = 0; i < 32; ++i)
    {
        auto parameter = parameters->at(i);
        EXPECT_EQ(parameter->getParameterIndex(), i);
        // Indexes start at 0 and names at 1, so index 2 is named mod-3. A maximum length of 4 cuts
        // the name to its first four characters.
        EXPECT_EQ(parameter->getNameWithMaximumStringLength(50), "mod-" + std::to_string(i + 1));
        EXPECT_EQ(parameter->getNameWithMaximumStringLength(4), "mod-");
        EXPECT_EQ(parameter->getValue(), 0.0f);
        EXPECT_EQ(parameter->getAllValueStrings()->size(), 0);
    }
    // One past the end yields a wrapper around nothing instead of a null pointer, so the result of
    // at can be called and its name is empty.
    EXPECT_FALSE(parameters->at(32)->getNameWithMaximumStringLength(50).size());
    auto mod3 = parameters->at(2);
    auto* core = (*processor).getParameters()[2];
    EXPECT_EQ(mod3->getTextWithNormalisedValue(0.25f, 100), core->getText(0.25f, 100).toStdString());
    EXPECT_EQ(mod3->getValueForText("0.4"), core->getValueForText("0.4"));
    EXPECT_EQ(mod3->getNumSteps(), core->getNumSteps());
    EXPECT_EQ(mod3->getLabel(), "");
    EXPECT_FALSE(mod3->isBoolean());

    mod3->beginChangeGesture();
    mod3->setValueNotifyingHost(0.25f);
    mod3->endChangeGesture();
    EXPECT_EQ(host.gestures, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].first, 2);
    EXPECT_FLOAT_EQ(host.changes[0].second, 0.25f);
    EXPECT_FLOAT_EQ(mod3->getValue(), 0.25f);
    EXPECT_EQ(mod3->getCurrentValueAsText(), core->getCurrentValueAsText().toStdString());

    // The float object is a second view of the same parameter: set(0.5f) moves the core value.
    // Here the plain and the normalised number agree, as get returns 0.25 after the normalised
    // 0.25 above.
    auto asFloat = factory.makeBridgedAudioParameterFloat(mod3);
    EXPECT_FLOAT_EQ(asFloat->get(), 0.25f);
    asFloat->set(0.5f);
    EXPECT_FLOAT_EQ(core->getValue(), 0.5f);

    auto tree = wrapper->getParameterTree();
    // The root has no parameters of its own; the 32 sit in one subgroup. Only a recursive query on
    // the root finds them, whereas the group lists them directly.
    EXPECT_EQ(tree->getParametersWithRecursive(false)->size(), 0);
    EXPECT_EQ(tree->getParametersWithRecursive(true)->size(), 32);
    auto groups = tree->getSubgroupsWithRecursive(false);
    ASSERT_EQ(groups->size(), 1);
    EXPECT_EQ(groups->at(0)->getID(), "Group");
    EXPECT_EQ(groups->at(0)->getName(), "Global");
    EXPECT_EQ(groups->at(0)->getSeparator(), "|");
    EXPECT_EQ(groups->at(0)->getParametersWithRecursive(false)->size(), 32);
    EXPECT_EQ(groups->at(0)->getParent()->getSubgroupsWithRecursive(false)->size(), 1);
    EXPECT_EQ(tree->getParent()->getSubgroupsWithRecursive(true)->size(), 0); // the root's parent wraps nothing
    EXPECT_EQ(tree->getGroupsForParameter(mod3)->at(0)->getID(), "Group");
    EXPECT_EQ(groups->at(5)->getName(), "");
    EXPECT_EQ(wrapper->getSampleRate(), (*processor).getSampleRate());
    EXPECT_EQ(wrapper->getBlockSize(), (*processor).getBlockSize());

    (*processor).removeListener(&host);
}

TEST(ProcessorWrappers, AChangeOnAnotherThreadReachesTheCallbackOnTheMessageThreadInOrder)
{
    test::RealProcessor processor;
    // The processor wrapper and the list are temporaries that end with this statement, so the
    // parameter wrapper must work without them.
    auto parameter = JuceAudioProcessorWrapper(processor.get()).getParameters()->at(4);
    auto listener = factory.makeBridgedAudioProcessorParameterListener();
    std::vector<float> values;
    std::vector<bool> gestures;
    bool onMessageThread = true;
    listener->setParameterValueChanged(
        [&](std::int64_t index, float value)
        {
            EXPECT_EQ(index, 4);
            onMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            values.push_back(value);
        });
    listener->setParameterGestureChanged([&](std::int64_t, bool starting) { gestures.push_back(starting); });
    parameter->addListener(listener);
    parameter->addListener(listener); // once

    // Twenty changes are posted before the drain handles them, so values read at delivery time
    // would all be 1. Getting 0.05, 0.10 and so on up to 1 shows that each message carries its own
    // value and none are merged.
    onOtherThread(
        [&]
        {
            parameter->beginChangeGesture();
            for (int step = 1; step <= 20; ++step)
                parameter->setValueNotifyingHost(static_cast<float>(step) / 20.0f);
            parameter->endChangeGesture();
        });
    drainMessages();
    ASSERT_EQ(values.size(), 20u);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ(values[i], static_cast<float>(i + 1) / 20.0f);
    EXPECT_EQ(gestures, (std::vector<bool>{true, false}));
    EXPECT_TRUE(onMessageThread);

    parameter->removeListener(listener);
    parameter->setValueNotifyingHost(0.0f);
    drainMessages();
    EXPECT_EQ(values.size(), 20u);
}

TEST(ProcessorWrappers, DestroyingTheProcessorMakesEveryWrapperNeutral)
{
    test::RealProcessor processor;
    auto wrapper = std::make_shared<JuceAudioProcessorWrapper>(processor.get());
    auto parameters = wrapper->getParameters();
    auto parameter = parameters->at(0);
    auto asFloat = factory.makeBridgedAudioParameterFloat(parameter);
    auto tree = wrapper->getParameterTree();
    auto group = tree->getSubgroupsWithRecursive(false)->at(0);
    auto groupParameters = group->getParametersWithRecursive(false);
    auto listener = factory.makeBridgedAudioProcessorParameterListener();
    int calls = 0;
    listener->setParameterValueChanged([&](std::int64_t, float) { ++calls; });
    parameter->addListener(listener);
    // This value is posted but not delivered before destroy runs. The later write of 0.3 goes to a
    // neutral wrapper and posts nothing, so exactly one call remains for the drain at the end.
    parameter->setValueNotifyingHost(0.5f);
    auto broadcaster =
        std::make_shared<JuceDestructionBroadcasterWrapper>(static_cast<DestructionBroadcaster*>(processor.get()));

    processor.destroy();

    EXPECT_EQ(wrapper->getSampleRate(), 0.0);
    EXPECT_EQ(wrapper->getBlockSize(), 0);
    EXPECT_EQ(wrapper->getParameters()->size(), 0);
    // Lists obtained earlier become empty as well, and at(0) on such a list still returns an
    // object, whose value is 0.
    EXPECT_EQ(parameters->size(), 0);
    EXPECT_EQ(groupParameters->size(), 0);
    EXPECT_EQ(parameters->at(0)->getValue(), 0.0f);
    EXPECT_EQ(parameter->getValue(), 0.0f);
    EXPECT_EQ(parameter->getNameWithMaximumStringLength(50), "");
    EXPECT_EQ(parameter->getAllValueStrings()->size(), 0);
    EXPECT_EQ(parameter->getParameterIndex(), 0);
    parameter->setValueNotifyingHost(0.3f);
    parameter->beginChangeGesture();
    parameter->removeListener(listener); // touches nothing
    EXPECT_EQ(asFloat->get(), 0.0f);
    asFloat->set(0.2f);
    EXPECT_EQ(tree->getName(), "");
    EXPECT_EQ(group->getID(), "");
    EXPECT_EQ(group->getParent()->getName(), "");
    EXPECT_EQ(tree->getSubgroupsWithRecursive(true)->size(), 0);
    EXPECT_EQ(wrapper->getParameterTree()->getParametersWithRecursive(true)->size(), 0);
    broadcaster->addDestructionListener(factory.makeBridgedDestructionListener());
    drainMessages(); // the value posted before the end still arrives: the listener wrapper lives
    EXPECT_EQ(calls, 1);
}

TEST(ParameterWrapper, ReleasedBeforeItsParameterLeavesNothingRegistered)
{
    auto parameter = std::make_unique<ModulationParameter>(1);
    {
        auto wrapper = std::make_shared<JuceAudioParameterFloatWrapper>(parameter.get());
        auto listener = factory.makeBridgedAudioProcessorParameterListener();
        listener->setParameterValueChanged([](std::int64_t, float) { ADD_FAILURE() << "released listener called"; });
        wrapper->addListener(listener);
        // Counts the registration the wrapper holds to hear of the parameter's end. It has to be
        // gone after the scope, because resetting the parameter at the end of the test would
        // otherwise notify a wrapper that no longer exists.
        EXPECT_EQ(parameter->getNumDestructionListeners(), 1);
    }
    EXPECT_EQ(parameter->getNumDestructionListeners(), 0);
    parameter->setValueNotifyingHost(0.7f); // the released wrapper's parameter listener is gone too
    drainMessages();
    parameter.reset();
}

TEST(ChangeBroadcasterWrapper, ListsChangeOnlyOnTheMessageThreadAndKeepTheirListenersUntilThen)
{
    ErrorManager errors;
    auto wrapper = std::make_shared<JuceChangeBroadcasterWrapper>(&errors);
    auto listener = factory.makeBridgedChangeListener();
    std::vector<std::shared_ptr<BridgedChangeBroadcaster>> sources;
    listener->setChangeListenerCallback([&](auto source) { sources.push_back(source); });

    onOtherThread([&] { wrapper->addChangeListener(listener); });
    // The synchronous send skips the message queue, so it shows who is on the list at this very
    // moment; an asynchronous one could let the posted registration run first.
    errors.sendSynchronousChangeMessage();
    EXPECT_TRUE(sources.empty()); // posted, not yet added
    drainMessages();
    errors.sendSynchronousChangeMessage();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(cast<JuceChangeBroadcasterWrapper>(sources[0])->getInternalPtr(), &errors);
    EXPECT_NE(sources[0], wrapper); // a new wrapper per call

    onOtherThread([&] { wrapper->removeChangeListener(listener); });
    errors.sendSynchronousChangeMessage();
    EXPECT_EQ(sources.size(), 2u); // still registered until the message thread removes it
    drainMessages();
    errors.sendSynchronousChangeMessage();
    EXPECT_EQ(sources.size(), 2u);

    // Released while its listener is registered, after the window let the listener go: removed, never freed
    // while JUCE can call it.
    wrapper->addChangeListener(listener);
    std::weak_ptr<BridgedChangeListener> weakListener = listener;
    listener.reset();
    // Released off the message thread, the wrapper can only post the removal. Until that runs, the
    // broadcaster can still call the listener, so the posted work has to keep it alive; the weak
    // pointer expires only after the drain.
    onOtherThread([&] { wrapper.reset(); });
    EXPECT_FALSE(weakListener.expired());
    errors.sendSynchronousChangeMessage();
    EXPECT_EQ(sources.size(), 3u);
    drainMessages();
    EXPECT_TRUE(weakListener.expired());
    errors.sendSynchronousChangeMessage();
    EXPECT_EQ(sources.size(), 3u);
}

TEST(ChangeBroadcasterWrapper, ChangesArriveAsynchronouslyOnTheMessageThread)
{
    ErrorManager errors;
    auto wrapper = std::make_shared<JuceChangeBroadcasterWrapper>(&errors);
    auto listener = factory.makeBridgedChangeListener();
    int told = 0;
    listener->setChangeListenerCallback([&](auto) { ++told; });
    wrapper->addChangeListener(listener);
    errors.addError({"Failed to load the plugin data.", 0, juce::Uuid()});
    EXPECT_TRUE(test::pumpUntil([&] { return told == 1; }));
    wrapper->removeChangeListener(listener);
}

TEST(ChangeBroadcasterWrapper, AListenerMayRemoveItselfWhileTold)
{
    ErrorManager errors;
    auto wrapper = std::make_shared<JuceChangeBroadcasterWrapper>(&errors);
    auto leaving = factory.makeBridgedChangeListener();
    auto staying = factory.makeBridgedChangeListener();
    int leavingTold = 0, stayingTold = 0;
    // The lambda goes through a weak pointer because leaving is empty by the time it runs, and a
    // captured copy would make the listener own itself and never expire.
    std::weak_ptr<BridgedChangeListener> weakLeaving = leaving;
    leaving->setChangeListenerCallback(
        [&](auto)
        {
            ++leavingTold;
            wrapper->removeChangeListener(weakLeaving.lock()); // on the message thread: at once
        });
    staying->setChangeListenerCallback([&](auto) { ++stayingTold; });
    wrapper->addChangeListener(staying);
    wrapper->addChangeListener(leaving);
    leaving.reset(); // only the wrapper holds it now

    errors.sendSynchronousChangeMessage();
    // The listener gave up its last lasting reference from inside its own callback, so it must
    // stay alive until that call returns and be freed after it. The other listener hears both
    // messages, which shows that the removal does not upset the walk over the list.
    EXPECT_TRUE(weakLeaving.expired());
    errors.sendSynchronousChangeMessage();
    EXPECT_EQ(leavingTold, 1);
    EXPECT_EQ(stayingTold, 2);
    wrapper->removeChangeListener(staying);
}

TEST(DestructionBroadcasterWrapper, RemovesOnTheMessageThreadAndTellsItsListenersOfTheEnd)
{
    auto broadcaster = std::make_unique<DestructionBroadcaster>();
    auto wrapper = std::make_shared<JuceDestructionBroadcasterWrapper>(broadcaster.get());
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 1); // the wrapper's own guard
    auto kept = factory.makeBridgedDestructionListener();
    auto removed = factory.makeBridgedDestructionListener();
    int keptTold = 0, removedTold = 0;
    kept->setCallback([&] { ++keptTold; });
    removed->setCallback([&] { ++removedTold; });
    wrapper->addDestructionListener(kept);
    wrapper->addDestructionListener(removed);
    wrapper->addDestructionListener(removed);
    // The guard, kept and removed make 3; the second add of removed does not count. The posted
    // removal then leaves 3 until the drain brings it to 2.
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 3);

    onOtherThread([&] { wrapper->removeDestructionListener(removed); });
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 3);
    drainMessages();
    EXPECT_EQ(broadcaster->getNumDestructionListeners(), 2);

    broadcaster.reset();
    EXPECT_EQ(keptTold, 1);
    EXPECT_EQ(removedTold, 0);
    wrapper->addDestructionListener(removed); // the broadcaster is gone: nothing happens
    wrapper->removeDestructionListener(kept);
    // The wrapper goes last here, with the broadcaster destroyed, so its release must not try to
    // unregister from it.
    wrapper.reset();
    drainMessages();
}

TEST(ObjectFactory, EveryCallMakesANewObject)
{
    EXPECT_NE(factory.makeBridgedValueTreeListener(), factory.makeBridgedValueTreeListener());
    EXPECT_NE(factory.makeBridgedChangeListener(), factory.makeBridgedChangeListener());
    EXPECT_NE(factory.makeBridgedDestructionListener(), factory.makeBridgedDestructionListener());
    EXPECT_NE(factory.makeBridgedAudioProcessorParameterListener(),
              factory.makeBridgedAudioProcessorParameterListener());

    auto tree = factory.makeBridgedValueTree(factory.makeBridgedIdentifier("PLUGIN_STATE"));
    const auto& node = *cast<JuceValueTreeWrapper>(tree)->getInternalPtr();
    EXPECT_EQ(node.getType().toString(), "PLUGIN_STATE");
    EXPECT_EQ(node.getNumProperties(), 0);
    EXPECT_EQ(node.getNumChildren(), 0);
    EXPECT_FALSE(node.getParent().isValid());
    // Identity is meant, not content: two trees of the same type and without properties or
    // children are still different nodes.
    EXPECT_FALSE(tree->isIdenticalTo(factory.makeBridgedValueTree(factory.makeBridgedIdentifier("PLUGIN_STATE"))));

    auto boolVar = cast<JuceVarWrapper>(factory.makeBridgedVarFromBool(true));
    // A bool is stored as an int var, so code that tests isBool would miss it.
    EXPECT_TRUE(boolVar->getInternalPtr()->isInt());
    EXPECT_TRUE(cast<JuceVarWrapper>(factory.makeBridgedVarFromFloat(0.5f))->getInternalPtr()->isDouble());
    EXPECT_TRUE(cast<JuceVarWrapper>(factory.makeBridgedVarFromString("x"))->getInternalPtr()->isString());

    // A float object over a parameter that is no float parameter wraps nothing.
    juce::AudioParameterBool toggle(juce::ParameterID{"on", 1}, "On", false);
    auto asFloat =
        factory.makeBridgedAudioParameterFloat(std::make_shared<JuceAudioProcessorParameterWrapper>(&toggle));
    // The bool parameter is wrapped as a general parameter, so the float object finds the wrong
    // type and stays neutral: set changes nothing and get answers 0.
    asFloat->set(1.0f);
    EXPECT_FALSE(toggle.get());
    EXPECT_EQ(asFloat->get(), 0.0f);
}

} // namespace
} // namespace kelvora::bridge

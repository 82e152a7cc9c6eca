/*
 * Tests the adapters that present bridge objects to the interface code. In most tests mocks take
 * the bridge side: their handlers supply answers, and their recorded arguments show which calls an
 * adapter made. Adapters that are not given a maker for listeners or float objects take it from
 * Factory::shared(), a shared setting that ScopedFactory changes for one test and then puts back.
 * Lists of parameters and groups build new adapters on each access, so two adapters can stand for
 * one bridge object. The last test runs the same adapters over a real processor, where changes
 * from another thread are announced once the messages are drained.
 */
#include "ui/bridge/KitAdapters.h"

#include "tests/ui/bridge/BridgeTestKit.h"
#include "ui/basics/AudioBuffer.h"
#include "ui/bridge/mocks/GeneratedMocks.h"

#include <atomic>
#include <string>
#include <vector>

namespace kelvora::bridge
{
namespace
{

using test::drainMessages;
using test::onOtherThread;

// A factory whose parameter objects are mocks, counting what it makes.
class MockingFactory final : public CoreObjectWrappersNative_ObjectFactory
{
public:
    // Gives a new mock on each call, so the listeners of two adapters can be told apart by
    // pointer.
    std::shared_ptr<BridgedAudioProcessorParameterListener> makeBridgedAudioProcessorParameterListener() const override
    {
        ++listenersMade;
        return std::make_shared<BridgedAudioProcessorParameterListenerMock>();
    }
    std::shared_ptr<BridgedAudioParameterFloat>
    makeBridgedAudioParameterFloat(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const override
    {
        // Notes which parameter the float object was asked for, then hands out the one shared
        // mock, so calls made through several requests add up in one place.
        floatsMadeFor.push_back(parameter);
        return floatMock;
    }
    // The factory methods are const, so the records they keep have to be mutable.
    mutable int listenersMade = 0;
    mutable std::vector<std::shared_ptr<BridgedAudioProcessorParameter>> floatsMadeFor;
    std::shared_ptr<BridgedAudioParameterFloatMock> floatMock = std::make_shared<BridgedAudioParameterFloatMock>();
};

// Installs a factory while it lives.
class ScopedFactory
{
public:
    // The initialiser list saves the current factory before the body replaces it, so scopes can be
    // nested as long as they end in reverse order.
    explicit ScopedFactory(std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> factory)
        : previous(Factory::shared())
    {
        Factory::setShared(std::move(factory));
    }
    // Puts back null as well, if nothing was installed before; the test that asserts an empty
    // Factory::shared() depends on that.
    ~ScopedFactory() { Factory::setShared(previous); }

private:
    std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> previous;
};

class StringList final : public BridgedStringArray
{
public:
    explicit StringList(std::vector<std::string> strings) : strings(std::move(strings)) {}
    // An index past the end throws std::out_of_range, and so does a negative one, because the cast
    // turns it into a very large number.
    std::string at(std::int64_t index) override { return strings.at(static_cast<std::size_t>(index)); }
    std::int64_t size() override { return static_cast<std::int64_t>(strings.size()); }
    // Public so that a test can change the list while an adapter is reading from it.
    std::vector<std::string> strings;
};

TEST(ParameterAdapter, SendsExactlyTheBridgeCallsOfEachRequirement)
{
    auto parameter = std::make_shared<BridgedAudioProcessorParameterMock>();
    auto listener = std::make_shared<BridgedAudioProcessorParameterListenerMock>();
    parameter->getDefaultValueHandler = [] { return 0.25f; };
    parameter->getAllValueStringsHandler = [] {
        return std::shared_ptr<BridgedStringArray>(std::make_shared<StringList>(std::vector<std::string>{"Off", "On"}));
    };
    {
        // Construction already acts on the bridge: the adapter adds its listener to the parameter
        // and sets the value callback once.
        BridgedAudioProcessorParameterWrapper adapter(parameter, listener);
        EXPECT_EQ(parameter->addListenerArgValues,
                  std::vector<std::shared_ptr<BridgedAudioProcessorParameterListener>>{listener});
        EXPECT_EQ(listener->parameterValueChangedSetCallCount(), 1);
        EXPECT_EQ(listener->parameterGestureChangedSetCallCount(), 0); // gestures are not followed

        adapter.name();
        adapter.getText(0.3f);
        // The caller gives no length, so these numbers come from the adapter: 50 for the name and
        // 100 for the text of a value.
        EXPECT_EQ(parameter->getNameArgValues, std::vector<std::int64_t>{50});
        EXPECT_EQ(parameter->getTextArgValues, (std::vector<std::tuple<float, std::int64_t>>{{0.3f, 100}}));
        // The default is read from the bridge, 0.25 here, and then sent like any other change that
        // notifies the host.
        adapter.setValueToDefault();
        EXPECT_EQ(parameter->setValueNotifyingHostArgValues, std::vector<float>{0.25f});
        adapter.setValueNotifyingHost(0.5f);
        adapter.beginChangeGesture();
        adapter.endChangeGesture();
        adapter.getValueForText("0.5");
        // The mock keeps its arguments for its whole life, so the 0.25 from the default still
        // stands before the 0.5.
        EXPECT_EQ(parameter->setValueNotifyingHostArgValues, (std::vector<float>{0.25f, 0.5f}));
        EXPECT_EQ(parameter->beginChangeGestureCallCount(), 1);
        EXPECT_EQ(parameter->endChangeGestureCallCount(), 1);
        EXPECT_EQ(parameter->getValueForTextArgValues, std::vector<std::string>{"0.5"});
        EXPECT_EQ(adapter.allValueStrings(), (std::vector<std::string>{"Off", "On"}));
        adapter.normalizedValue();
        adapter.parameterIndex();
        adapter.currentValueAsText();
        adapter.label();
        adapter.numSteps();
        adapter.isDiscrete();
        adapter.isBoolean();
        // Each getter above was called once and has to cause one bridge call. A count of 2 would
        // mean that it asks twice or that another adapter method also uses it.
        for (auto count :
             {parameter->getValueCallCount(), parameter->getParameterIndexCallCount(),
              parameter->getCurrentValueAsTextCallCount(), parameter->getLabelCallCount(),
              parameter->getNumStepsCallCount(), parameter->isDiscreteCallCount(), parameter->isBooleanCallCount()})
            EXPECT_EQ(count, 1);
        // The listener stays registered until the adapter ends at the closing brace, and is then
        // removed once.
        EXPECT_TRUE(parameter->removeListenerArgValues.empty());
    }
    EXPECT_EQ(parameter->removeListenerArgValues,
              std::vector<std::shared_ptr<BridgedAudioProcessorParameterListener>>{listener});
}

TEST(ParameterAdapter, AnnouncesAValueChangeOnlyWhileItLives)
{
    auto parameter = std::make_shared<BridgedAudioProcessorParameterMock>();
    auto listener = std::make_shared<BridgedAudioProcessorParameterListenerMock>();
    auto adapter = std::make_unique<BridgedAudioProcessorParameterWrapper>(parameter, listener);
    int announced = 0;
    auto subscription = adapter->objectWillChange.sink([&](ui::Void) { ++announced; });
    // Takes a copy of the callback the adapter installed, so the test can call it directly,
    // without a core object behind it.
    auto onChange = listener->parameterValueChanged();
    onChange(0, 0.5f);
    EXPECT_EQ(announced, 1);
    subscription.cancel();
    adapter.reset();
    onChange(0, 0.7f); // what the core would deliver after the adapter ended
    EXPECT_EQ(announced, 1);
}

TEST(FloatParameterAdapter, RangedValueGoesThroughTheFloatObjectMadePerCall)
{
    auto parameter = std::make_shared<BridgedAudioProcessorParameterMock>();
    auto floatMock = std::make_shared<BridgedAudioParameterFloatMock>();
    floatMock->getHandler = [] { return 6.0f; };
    std::vector<std::shared_ptr<BridgedAudioProcessorParameter>> madeFor;
    BridgedAudioParameterFloatWrapper adapter(
        parameter,
        [&](const std::shared_ptr<BridgedAudioProcessorParameter>& p)
        {
            madeFor.push_back(p);
            return std::shared_ptr<BridgedAudioParameterFloat>(floatMock);
        },
        std::make_shared<BridgedAudioProcessorParameterListenerMock>());
    EXPECT_EQ(adapter.rangedValue(), 6.0f);
    adapter.setRangedValueNotifyingHost(7.5f);
    // The read and the write each asked the maker for a float object, so none is kept from one
    // call to the next.
    EXPECT_EQ(madeFor.size(), 2u);
    EXPECT_EQ(madeFor[0], std::shared_ptr<BridgedAudioProcessorParameter>(parameter));
    EXPECT_EQ(floatMock->setArgValues, std::vector<float>{7.5f});
}

TEST(FloatParameterAdapter, DefaultsComeFromTheInstalledFactoryAndAreRequired)
{
    // A precondition for the checks below: with a factory installed, the constructors would find
    // their defaults and not throw.
    ASSERT_EQ(Factory::shared(), nullptr); // nothing in the system installs one
    auto parameter = std::make_shared<BridgedAudioProcessorParameterMock>();
    auto listener = std::make_shared<BridgedAudioProcessorParameterListenerMock>();
    // A listener is passed here, so what has no source is the maker of float objects. The group
    // adapter below lacks its maker of listeners.
    EXPECT_THROW(BridgedAudioParameterFloatWrapper(parameter, listener), std::logic_error);
    EXPECT_THROW(
        BridgedAudioProcessorParameterGroupWrapper(std::make_shared<BridgedAudioProcessorParameterGroupMock>()),
        std::logic_error);

    auto factory = std::make_shared<MockingFactory>();
    ScopedFactory installed(factory);
    BridgedAudioProcessorParameterWrapper plain(parameter, listener);
    // The converted adapter shares the bridge parameter but not the listener: it takes a new one
    // from the installed factory. The plain adapter was given its own, so the factory has made
    // just one.
    BridgedAudioParameterFloatWrapper converted(plain);
    EXPECT_EQ(converted.internalAudioProcessorParameter, plain.internalAudioProcessorParameter);
    EXPECT_NE(converted.paramListener, plain.paramListener);
    EXPECT_EQ(factory->listenersMade, 1);
    converted.rangedValue();
    ASSERT_EQ(factory->floatsMadeFor.size(), 1u);
    EXPECT_EQ(factory->floatsMadeFor[0], plain.internalAudioProcessorParameter);
    EXPECT_EQ(factory->floatMock->getCallCount(), 1);
}

TEST(GroupAndProcessorAdapters, MakeNewAdaptersAndListenersPerElementAndCall)
{
    auto factory = std::make_shared<MockingFactory>();
    ScopedFactory installed(factory);

    auto group = std::make_shared<BridgedAudioProcessorParameterGroupMock>();
    auto parameters = std::make_shared<BridgedAudioProcessorParameterArrayMock>();
    // Both lists read this one array mock, which reports three elements and records the index of
    // each request.
    parameters->sizeHandler = [] { return std::int64_t{3}; };
    group->getParametersHandler = [&](bool)
    { return std::shared_ptr<BridgedAudioProcessorParameterArray>(parameters); };
    auto subgroups = std::make_shared<BridgedAudioProcessorParameterGroupArrayMock>();
    subgroups->sizeHandler = [] { return std::int64_t{2}; };
    group->getSubgroupsHandler = [&](bool)
    { return std::shared_ptr<BridgedAudioProcessorParameterGroupArray>(subgroups); };

    // Counts the listeners from the maker passed to this adapter, apart from those the installed
    // factory makes.
    int ownListeners = 0;
    BridgedAudioProcessorParameterGroupWrapper adapter(
        group,
        [&]
        {
            ++ownListeners;
            return std::make_shared<BridgedAudioProcessorParameterListenerMock>();
        });
    auto first = adapter.parameters();
    auto second = adapter.bridgedParameterWrappers();
    ASSERT_EQ(first.size(), 3u);
    // The cast brings both sides to one pointer type. Different pointers show that the second list
    // was built anew.
    EXPECT_NE(first[0], std::static_pointer_cast<ui::ObservableAudioProcessorParameter>(second[0]));
    // Two lists of three parameters, with a listener for each element: 3 + 3 = 6.
    EXPECT_EQ(ownListeners, 6);
    EXPECT_EQ(parameters->atArgValues, (std::vector<std::int64_t>{0, 1, 2, 0, 1, 2}));
    // Both calls pass false, JUCE's flag for leaving out the contents of nested groups; those are
    // reached through subGroups instead.
    EXPECT_EQ(group->getParametersArgValues, (std::vector<bool>{false, false}));

    auto groups = adapter.subGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(group->getSubgroupsArgValues, std::vector<bool>{false});
    groups[0]->parameters();              // the sub-groups take the default maker: the installed factory's listeners
    EXPECT_EQ(factory->listenersMade, 0); // the sub-group's own list is empty (a default mock)
    EXPECT_NE(adapter.subGroups()[0], groups[0]);

    auto processor = std::make_shared<BridgedAudioProcessorMock>();
    processor->getParametersHandler = [&] { return std::shared_ptr<BridgedAudioProcessorParameterArray>(parameters); };
    // The processor's tree is the same group mock as above, so it too has three parameters.
    processor->getParameterTreeHandler = [&] { return std::shared_ptr<BridgedAudioProcessorParameterGroup>(group); };
    int processorListeners = 0;
    BridgedAudioProcessorWrapper<BridgedAudioProcessorMock> processorAdapter(
        processor,
        [&]
        {
            ++processorListeners;
            return std::make_shared<BridgedAudioProcessorParameterListenerMock>();
        });
    EXPECT_EQ(processorAdapter.processorParameters().size(), 3u);
    EXPECT_EQ(processorListeners, 3);
    auto tree = processorAdapter.processorParameterTree();
    EXPECT_EQ(tree->group, std::shared_ptr<BridgedAudioProcessorParameterGroup>(group));
    // The group underneath is the same on each call, but the adapter around it is new.
    EXPECT_NE(processorAdapter.processorParameterTree(), tree);
    tree->parameters(); // with the default maker, not the processor adapter's
    EXPECT_EQ(processorListeners, 3);
    // The tree's three parameters took their listeners from the installed factory, which had made
    // none until then.
    EXPECT_EQ(factory->listenersMade, 3);
    EXPECT_EQ(processorAdapter.internalParameterTree(), std::shared_ptr<BridgedAudioProcessorParameterGroup>(group));
    EXPECT_EQ(processorAdapter.internalProcessor(), processor);
}

TEST(BufferAdapter, DescriptionsAsTheKitPrintsThem)
{
    const CoreObjectWrappersNative_ObjectFactory factory;
    // Builds a buffer whose channels all hold the same ramp: sample i is value + i * 0.125, so 0.5
    // gives 0.5, 0.625, 0.75, 0.875. These steps are exact in binary, so the printed decimals do
    // not depend on rounding.
    const auto filled = [&](std::int64_t channels, std::int64_t samples, float value)
    {
        auto adapter = BridgedAudioBufferWrapper::makeAndClear(
            channels, samples,
            [&](std::int64_t c, std::int64_t s)
            { return factory.makeBridgedAudioBufferWithNumChannelsToAllocate(c, s); });
        // The loop variable is a copy of the channel adapter, yet set writes into the buffer it
        // refers to.
        for (auto channel : adapter)
            for (std::int64_t i = 0; i < channel.size(); ++i)
                channel.set(i, value + static_cast<float>(i) * 0.125f);
        return adapter;
    };
    EXPECT_EQ(filled(0, 4, 0.5f).description(), "numChannels: 0, numSamples: 4\n");
    // Three channels print just two lines, and the dots follow even though all four samples are
    // shown.
    EXPECT_EQ(filled(3, 4, 0.5f).description(), "numChannels: 3, numSamples: 4\n"
                                                "[0.5000, 0.6250, 0.7500, 0.8750, ...]\n"
                                                "[0.5000, 0.6250, 0.7500, 0.8750, ...]\n");
    // Of ten samples the first six are printed, from -1.0 up to -0.375.
    EXPECT_EQ(filled(1, 10, -1.0f).description(), "numChannels: 1, numSamples: 10\n"
                                                  "[-1.0000, -0.8750, -0.7500, -0.6250, -0.5000, -0.3750, ...]\n");
    // With no samples the channel still gets its line, holding nothing but the dots.
    EXPECT_EQ(filled(1, 0, 0.0f).description(), "numChannels: 1, numSamples: 0\n[...]\n");
}

TEST(BufferAdapter, MakeAndClearZeroesTheMadeBufferAndChannelsReadAndWriteInBounds)
{
    const CoreObjectWrappersNative_ObjectFactory factory;
    auto made = std::make_shared<BridgedAudioBufferMock>();
    // This maker ignores the sizes and returns a mock, which shows that makeAndClear does the
    // clearing itself and does not leave it to the maker.
    auto fromMock = BridgedAudioBufferWrapper::makeAndClear(
        2, 8, [&](std::int64_t, std::int64_t) { return std::shared_ptr<BridgedAudioBuffer>(made); });
    EXPECT_EQ(made->clearCallCount(), 1);
    EXPECT_EQ(fromMock.internalBuffer(), std::shared_ptr<BridgedAudioBuffer>(made));

    auto adapter = BridgedAudioBufferWrapper::makeAndClear(
        2, 8,
        [&](std::int64_t c, std::int64_t s) { return factory.makeBridgedAudioBufferWithNumChannelsToAllocate(c, s); });
    ASSERT_EQ(adapter.size(), 2);
    int zeros = 0;
    for (const auto& channel : adapter)
        for (float sample : channel)
            zeros += sample == 0.0f ? 1 : 0;
    // 2 channels of 8 samples make 16 zeros, so no sample was skipped or left with another value.
    EXPECT_EQ(zeros, 16);

    auto channel = adapter[1];
    channel.set(3, -0.5f);
    channel.set(8, 9.0f);  // outside: nothing
    channel.set(-1, 9.0f); // outside: nothing
    // Changes the sample in place: the -0.5 written above is doubled to -1.0.
    channel.modify(3, [](float& s) { s *= 2.0f; });
    EXPECT_EQ(channel[3], -1.0f);
    // Index 8 is one past the last sample; reading there gives 0, not the 9.0 that was written to
    // it.
    EXPECT_EQ(channel[8], 0.0f);
    EXPECT_EQ(adapter[2].size(), 0); // no such channel: empty
    // The magnitude is the largest absolute value, so the -1.0 in channel 1 gives 1.0. A stray 9.0
    // inside the buffer would show up here.
    EXPECT_EQ(adapter.getMagnitude(0, 8), 1.0f);
    EXPECT_EQ(ui::getMagnitude(adapter, 1, 0, 8), 1.0f); // the kit's own functions take it as a buffer
    auto samples = adapter[0].mutableSamples();
    ASSERT_EQ(samples.size(), 8u);
    // Writes straight into the buffer's memory, so a channel adapter fetched afterwards reads the
    // new value.
    samples[7] = 0.25f;
    EXPECT_EQ(adapter[0].samples()[7], 0.25f);
}

TEST(UuidAdapter, EqualByBytesAndDescribedByItsText)
{
    const CoreObjectWrappersNative_ObjectFactory factory;
    const juce::Uuid uuid;
    // The two wrappers stand on separate bridge objects, so they can be equal just by content, not
    // by pointer.
    BridgedUuidWrapper a(std::make_shared<JuceUuidWrapper>(&uuid));
    BridgedUuidWrapper b(std::make_shared<JuceUuidWrapper>(&uuid));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.description(), b.description());
    EXPECT_EQ(a.description(), uuid.toString().toStdString());
    // JUCE writes the 16 bytes as 32 hexadecimal digits without dashes.
    EXPECT_EQ(a.description().size(), 32u);
    EXPECT_FALSE(a == BridgedUuidWrapper(factory.makeBridgedUuid()));
}

TEST(ArrayAdapters, CountAndElementsComeFromTheBridgeObjectEachTime)
{
    auto strings = std::make_shared<StringList>(std::vector<std::string>{"a", "b"});
    BridgedStringArrayWrapper adapter(strings);
    EXPECT_EQ(std::vector<std::string>(adapter.begin(), adapter.end()), (std::vector<std::string>{"a", "b"}));
    // Added to the source behind the adapter's back: a size of 3 afterwards shows that the adapter
    // had not stored the earlier count.
    strings->strings.push_back("c");
    EXPECT_EQ(adapter.size(), 3);

    auto parameters = std::make_shared<BridgedAudioProcessorParameterArrayMock>();
    parameters->sizeHandler = [] { return std::int64_t{2}; };
    BridgedAudioProcessorParameterArrayWrapper parameterAdapter(parameters);
    // Both temporaries live until the comparison is done, so unequal pointers really mean two
    // adapters for one element.
    EXPECT_NE(parameterAdapter[0], parameterAdapter[0]);
    EXPECT_EQ(std::ranges::distance(parameterAdapter), 2);
}

TEST(AdaptersOverTheRealProcessor, ParametersReachJuceAndHostChangesAreAnnounced)
{
    // Needed before the tree is read, because the group adapters and the float adapter below take
    // their makers from the installed factory. Declared first, it is also the last to go.
    ScopedFactory installed(std::make_shared<CoreObjectWrappersNative_ObjectFactory>());
    test::RealProcessor processor;
    BridgedAudioProcessorWrapper<JuceAudioProcessorWrapper> adapter(
        std::make_shared<JuceAudioProcessorWrapper>(processor.get()));

    // The root holds a single group, and the 32 parameters sit inside that group, so the test goes
    // down one level to reach them.
    auto groups = adapter.processorParameterTree()->subGroups();
    ASSERT_EQ(groups.size(), 1u);
    auto parameters = groups[0]->bridgedParameterWrappers();
    ASSERT_EQ(parameters.size(), 32u);
    EXPECT_EQ(parameters[0]->name(), "mod-1");
    EXPECT_EQ(parameters[31]->name(), "mod-32");
    EXPECT_TRUE(parameters[4]->allValueStrings().empty());

    // The JUCE parameter under adapter 4, used to read back what the adapter sets and to play the
    // host's part.
    auto* core = (*processor).getParameters()[4];
    parameters[4]->setValueNotifyingHost(0.4f);
    EXPECT_FLOAT_EQ(core->getValue(), 0.4f);
    BridgedAudioParameterFloatWrapper asFloat(*parameters[4]);
    EXPECT_FLOAT_EQ(asFloat.rangedValue(), 0.4f);

    // If it stayed queued, it would be delivered to the subscription below and the count would be
    // 2 instead of 1.
    drainMessages(); // the announcement of the change above
    int announced = 0;
    auto subscription = parameters[4]->objectWillChange.sink(
        [&](ui::Void)
        {
            EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
            ++announced;
        });
    onOtherThread([&] { core->setValueNotifyingHost(0.9f); }); // the host automates it
    // The host's change has been made but its announcement still waits for the message thread.
    EXPECT_EQ(announced, 0);
    drainMessages();
    EXPECT_EQ(announced, 1);
    EXPECT_FLOAT_EQ(parameters[4]->normalizedValue(), 0.9f);

    processor.destroy();
    // The adapters outlive the processor. With the core object gone they give neutral answers: 0
    // for a value, empty text for a name and an empty list of parameters.
    EXPECT_EQ(parameters[4]->normalizedValue(), 0.0f);
    EXPECT_EQ(parameters[4]->name(), "");
    EXPECT_TRUE(adapter.processorParameters().empty());
    parameters.clear(); // their ends remove nothing from the parameters that are gone
}

} // namespace
} // namespace kelvora::bridge

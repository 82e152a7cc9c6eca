/*
 * Pins down how the mocks behave for the tests that use them. Properties store a value and count
 * assignments, methods count the call and record its argument before running an optional handler,
 * and publishers pass on only what is sent through their replaceable subjects. Setting a property
 * therefore sends nothing, and calling a method changes no property by itself. The random-data
 * mock is driven by a timer, so its test has to pump messages to see any output.
 */
#include "ui/basics/mocks/GeneratedMocks.h"

#include "tests/support/MessagePump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace kelvora::ui;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(GeneratedMocks, FreshMocksReadTheirInitialValues)
{
    AudioBufferProviderMock buffers;
    EXPECT_EQ(buffers.numChannels(), std::nullopt);
    EXPECT_TRUE(buffers.numChannelsPublisher().has_value()); // present although the count is not
    EXPECT_EQ(buffers.sampleRate(), std::nullopt);
    EXPECT_FALSE(buffers.hasCurrentAudioBuffer());
    EXPECT_TRUE(buffers.currentAudioBuffer().empty());
    EXPECT_FALSE(buffers.isActive());
    // The counters are added up so that one check covers them all, and the reads above must not
    // have raised any of them.
    EXPECT_EQ(buffers.numChannelsSetCallCount() + buffers.sampleRateSetCallCount() +
                  buffers.currentAudioBufferSetCallCount() + buffers.isActiveSetCallCount(),
              0);

    ObservableAudioParameterFloatMock parameter;
    EXPECT_EQ(parameter.parameterIndex(), 0);
    EXPECT_EQ(parameter.name(), "");
    EXPECT_EQ(parameter.normalizedValue(), 0.0f);
    EXPECT_THAT(parameter.allValueStrings(), IsEmpty());
    EXPECT_EQ(parameter.rangedValue(), 0.0f);
    EXPECT_EQ(parameter.getTextCallCount(), 0);
    EXPECT_THAT(parameter.getTextArgValues, IsEmpty());
    // An unset handler tests as false, which is the state in which calls return a default.
    EXPECT_FALSE(parameter.getTextHandler);

    AudioProcessorMock processor;
    EXPECT_EQ(processor.processorParameterTree(), nullptr);
    EXPECT_THAT(processor.processorParameters(), IsEmpty());
}

TEST(GeneratedMocks, InitialisersStoreWithoutCounting)
{
    // One channel with two samples. The constructor arguments are positional, and passing them
    // must not look like an assignment to a test that counts setter calls.
    AudioBufferProviderMock buffers(2, 48000.0, ChannelList{{1, 2}}, true);
    EXPECT_EQ(buffers.numChannels(), 2);
    EXPECT_EQ(buffers.sampleRate(), 48000.0);
    EXPECT_THAT(buffers.currentAudioBuffer(), ElementsAre(ElementsAre(1, 2)));
    EXPECT_TRUE(buffers.isActive());
    EXPECT_EQ(buffers.numChannelsSetCallCount() + buffers.sampleRateSetCallCount() +
                  buffers.currentAudioBufferSetCallCount() + buffers.isActiveSetCallCount(),
              0);

    LevelsProviderMock levels({-6}, {-12}, {-3});
    EXPECT_THAT(levels.peaksDB(), ElementsAre(-6));
    EXPECT_EQ(levels.peaksDBSetCallCount() + levels.rmsDBSetCallCount() + levels.peakHoldsDBSetCallCount(), 0);

    // Fourteen neighbouring values of similar types are easy to swap, so a name from the middle
    // and the last value are read back.
    ObservableAudioParameterFloatMock parameter(3, 0.5f, "50 %", "Mix", "%", 0.25f, 10, true, false, {"a", "b"}, 7.0f);
    EXPECT_EQ(parameter.name(), "Mix");
    EXPECT_EQ(parameter.rangedValue(), 7.0f);
    EXPECT_EQ(parameter.nameSetCallCount() + parameter.rangedValueSetCallCount() +
                  parameter.allValueStringsSetCallCount(),
              0);

    auto tree = std::make_shared<AudioProcessorParameterGroupMock>();
    AudioProcessorMock processor({std::make_shared<ObservableAudioProcessorParameterMock>()}, tree);
    // Compares the pointers: the mock has to return the same group object, not a copy.
    EXPECT_EQ(processor.processorParameterTree(), tree);
    EXPECT_EQ(processor.processorParameterTreeSetCallCount() + processor.processorParametersSetCallCount(), 0);
}

TEST(GeneratedMocks, EveryAssignmentCountsOnce)
{
    LevelsProviderMock levels;
    levels.setPeaksDB({-6});
    levels.setPeaksDB({-6}); // the same value counts again
    EXPECT_EQ(levels.peaksDBSetCallCount(), 2);
    levels.modifyPeaksDB([](std::vector<float>& l) { l.push_back(-3); }); // an in-place change counts once
    EXPECT_EQ(levels.peaksDBSetCallCount(), 3);
    EXPECT_THAT(levels.peaksDB(), ElementsAre(-6, -3));
    EXPECT_EQ(levels.rmsDBSetCallCount(), 0);

    AudioProcessorMock processor;
    // The tree was null already, so this counts the call and not a change of value.
    processor.setProcessorParameterTree(nullptr);
    EXPECT_EQ(processor.processorParameterTreeSetCallCount(), 1);

    // Assignments announce nothing: the mocks' properties are not published.
    ObservableAudioProcessorParameterMock parameter;
    int announced = 0;
    // The mock does have an objectWillChange to subscribe to, but its setters leave it silent, so
    // a test that needs an announcement has to send it itself.
    auto watch = parameter.objectWillChange.sink([&] { ++announced; });
    parameter.setNormalizedValue(0.5f);
    parameter.setName("Gain");
    EXPECT_EQ(announced, 0);

    // Nor do the provider's values reach its publishers: only the subjects do.
    AudioBufferProviderMock buffers;
    std::vector<std::int64_t> counts;
    auto counting = buffers.numChannelsPublisher()->sink([&](std::int64_t n) { counts.push_back(n); });
    buffers.setNumChannels(2);
    buffers.setCurrentAudioBuffer({{1}});
    EXPECT_THAT(counts, IsEmpty());
    // The subject is the only way to the subscribers: 4 arrives, while the 2 set above does not.
    buffers.numChannelsPublisherSubject->send(4);
    EXPECT_THAT(counts, ElementsAre(4));
}

TEST(GeneratedMocks, CallsAreCountedAndRecordedBeforeTheHandlerRuns)
{
    ObservableAudioParameterFloatMock parameter;
    // Without a handler these calls return an empty string or 0, but they still count. That is why
    // the handler below sees its own call as number 3.
    EXPECT_EQ(parameter.getText(0.1f), "");
    EXPECT_EQ(parameter.getText(0.2f), "");
    EXPECT_EQ(parameter.getValueForText("x"), 0.0f);
    EXPECT_THAT(parameter.getValueForTextArgValues, ElementsAre("x"));

    std::int64_t countSeen = -1;
    std::vector<float> argsSeen;
    // Copies the count and the arguments while the call is still running, which shows the order of
    // the steps inside getText. Reading them afterwards could not tell whether recording came
    // before or after the handler.
    parameter.getTextHandler = [&](float v)
    {
        countSeen = parameter.getTextCallCount();
        argsSeen = parameter.getTextArgValues;
        return "value " + std::to_string(int(v * 10));
    };
    EXPECT_EQ(parameter.getText(0.3f), "value 3");
    EXPECT_EQ(countSeen, 3); // the handler sees its own call counted and recorded
    EXPECT_THAT(argsSeen, ElementsAre(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(parameter.getTextCallCount(), 3);

    parameter.getTextArgValues.clear(); // clears the record, not the count
    EXPECT_EQ(parameter.getTextCallCount(), 3);

    parameter.setValueNotifyingHost(0.8f);
    parameter.setRangedValueNotifyingHost(4.0f);
    EXPECT_THAT(parameter.setValueNotifyingHostArgValues, ElementsAre(0.8f));
    EXPECT_EQ(parameter.normalizedValue(), 0.0f); // recorded only
    EXPECT_EQ(parameter.normalizedValueSetCallCount(), 0);
    EXPECT_EQ(parameter.rangedValue(), 0.0f);
    EXPECT_EQ(parameter.setRangedValueNotifyingHostCallCount(), 1);

    int gestures = 0;
    // Only this one of the three methods gets a handler. The other two must still count their
    // calls, which makes the sum 3.
    parameter.beginChangeGestureHandler = [&] { gestures += 1; };
    parameter.beginChangeGesture();
    parameter.endChangeGesture();
    parameter.setValueToDefault();
    EXPECT_EQ(gestures, 1);
    EXPECT_EQ(parameter.beginChangeGestureCallCount() + parameter.endChangeGestureCallCount() +
                  parameter.setValueToDefaultCallCount(),
              3);
}

#if !JUCE_DEBUG
TEST(GeneratedMocks, ReadingASpectrumWithoutAHandlerThrows)
{
    SpectrumProviderMock spectrum;
    // Written with try and catch rather than EXPECT_THROW so that the message can be compared too.
    // The text must match exactly, so changing it in the mock means changing it here.
    try
    {
        spectrum.readSpectrum();
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "readSpectrumHandler returns can't have a default value thus its handler must be set");
    }
    // The call is counted even though it ended in an exception.
    EXPECT_EQ(spectrum.readSpectrumCallCount(), 1);

    SpectrumProviderWithPublisherMock withPublisher;
    withPublisher.readSpectrumHandler = [] { return ChannelList{{1, 2}}; };
    EXPECT_THAT(withPublisher.readSpectrum(), ElementsAre(ElementsAre(1, 2)));
    EXPECT_EQ(withPublisher.readSpectrumCallCount(), 1);
    // A fresh mock has no handler, so it throws although the one above answered.
    EXPECT_THROW(SpectrumProviderWithPublisherMock().readSpectrum(), std::logic_error);
}
#endif

TEST(GeneratedMocks, APublisherStaysWithTheSubjectItWasReadFrom)
{
    SpectrumProviderWithPublisherMock mock;
    std::vector<std::string> log;
    auto early = mock.spectrumPublisher().sink([&](const ChannelList& s)
                                               { log.push_back("early " + std::to_string(s.size())); });
    // The two spectra have one and two channels, so the logged size shows which send reached which
    // subscriber.
    mock.spectrumPublisherSubject->send({{1}});
    // Replacing the subject leaves existing subscribers with the old one. A test has to swap it
    // before the code under test reads the publisher, or that code will hear nothing from the new
    // subject.
    mock.spectrumPublisherSubject = std::make_shared<PassthroughSubject<ChannelList>>();
    auto late =
        mock.spectrumPublisher().sink([&](const ChannelList& s) { log.push_back("late " + std::to_string(s.size())); });
    mock.spectrumPublisherSubject->send({{1}, {2}});
    EXPECT_THAT(log, ElementsAre("early 1", "late 2"));
}

TEST(GeneratedMocks, RandomDataMockSendsSpectraAndItsTimerStopsWithIt)
{
    auto mock = SpectrumProviderWithPublisherMock::makeMockWithRandomData(16, 44100.0, std::chrono::milliseconds(5));
    EXPECT_EQ(mock->binSize(), 16);
    // Stays 0 although each spectrum carries one channel, so the channel count cannot be taken
    // from this property.
    EXPECT_EQ(mock->numChannels(), 0);
    EXPECT_EQ(mock->sampleRate(), 44100.0);
    EXPECT_TRUE(mock->isActive());
    // No handler is set here, as the factory has already installed one. It answers with a single
    // channel of 16 bins.
    const auto answered = mock->readSpectrum();
    ASSERT_EQ(answered.size(), 1u);
    ASSERT_EQ(answered[0].size(), 16u);
    for (float v : answered[0])
    {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }

    int sent = 0;
    auto publisher = mock->spectrumPublisher(); // keeps the subject, not the mock
    auto counting = publisher.sink(
        [&](const ChannelList& s)
        {
            EXPECT_EQ(s.size(), 1u);
            ++sent;
        });
    // Waiting for two spectra shows that the timer repeats.
    ASSERT_TRUE(kelvora::test::pumpUntil([&] { return sent >= 2; }));

    std::weak_ptr<SpectrumProviderWithPublisherMock> watched = mock;
    mock.reset();
    EXPECT_TRUE(watched.expired()); // the timer does not hold the mock
    // The publisher and its subscription are still alive here, so the count could go on rising if
    // the timer outlived the mock. Pumping for 30 ms leaves room for about six periods of 5 ms.
    const int atRelease = sent;
    kelvora::test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(sent, atRelease);

    // A size of zero or below gives an empty array.
    EXPECT_TRUE(createRandomizedSpectrumArray(0).empty());
    EXPECT_TRUE(createRandomizedSpectrumArray(-3).empty());
}

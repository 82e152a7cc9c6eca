/*
 * Pins down how this module's generated mocks behave, since other tests rely on their counters,
 * recorded arguments and defaults. A mocked call is counted and its arguments recorded before its
 * handler runs; without a handler it returns a default, or stops with an error where no default
 * can be made. The mocks are called both directly and through their protocol types, which must
 * share the same state. Default objects have to be this module's own mock types, not the core
 * module's types of the same name.
 */
#include "ui/bridge/audio/GeneratedMocks.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvora::bridge::audio
{

TEST(AudioBridgeMocks, AnalyzerMockAnswersZeroAndCountsEachQueryAlone)
{
    BridgedSpectrumAnalyzerMock mock;
    BridgedSpectrumAnalyzer& viaProtocol = mock;
    EXPECT_EQ(viaProtocol.getFFTOrder(), 0);
    EXPECT_EQ(viaProtocol.getFFTSize(), 0);
    EXPECT_EQ(mock.getFFTSize(), 0);
    EXPECT_EQ(viaProtocol.getBinSize(), 0);
    EXPECT_EQ(viaProtocol.getFFTOverlapCount(), 0);
    EXPECT_EQ(viaProtocol.getNumChannels(), 0);
    EXPECT_EQ(mock.getFFTOrderCallCount(), 1);
    // One call through the protocol and one on the mock itself add up to 2.
    EXPECT_EQ(mock.getFFTSizeCallCount(), 2) << "the protocol and the mock's own type share the counter";
    EXPECT_EQ(mock.getBinSizeCallCount(), 1);
    EXPECT_EQ(mock.getFFTOverlapCountCallCount(), 1);
    EXPECT_EQ(mock.getNumChannelsCallCount(), 1);

    mock.getBinSizeHandler = [] { return std::int64_t{513}; };
    EXPECT_EQ(viaProtocol.getBinSize(), 513);
    mock.getBinSizeHandler = nullptr;
    EXPECT_EQ(viaProtocol.getBinSize(), 0) << "an empty handler brings back the default";
}

// The checks sit inside the handler, so they see the mock's state during the call: on the second
// call the count is already 2 and the last recorded argument is the current buffer.
TEST(AudioBridgeMocks, AddSamplesRecordsBeforeItsHandlerRuns)
{
    BridgedSpectrumAnalyzerMock mock;
    auto buffer = std::make_shared<BridgedAudioBufferMock>();
    int seen = 0;
    mock.addSamplesHandler = [&](const std::shared_ptr<BridgedAudioBuffer>& b)
    {
        ++seen;
        EXPECT_EQ(mock.addSamplesCallCount(), seen);
        ASSERT_FALSE(mock.addSamplesArgValues.empty());
        EXPECT_EQ(mock.addSamplesArgValues.back(), b);
    };
    mock.addSamplesWithBuffer(buffer);
    mock.addSamplesWithBuffer(buffer);
    // Without this the test would pass even if the handler never ran, because the other checks are
    // inside it.
    EXPECT_EQ(seen, 2);
}

// Adding the same listener twice leaves two records, and removing it takes none away: the two
// lists are logs of calls, not a set of current listeners.
TEST(AudioBridgeMocks, ListenersAreRecordedNotKept)
{
    BridgedSpectrumAnalyzerMock mock;
    auto listener = std::make_shared<BridgedSpectrumAnalyzerListenerMock>();
    mock.addListener(listener);
    mock.addListener(listener);
    mock.removeListener(listener);
    EXPECT_EQ(mock.addListenerArgValues.size(), 2u);
    EXPECT_EQ(mock.removeListenerArgValues.size(), 1u);
    EXPECT_EQ(mock.addListenerCallCount(), 2);
    EXPECT_EQ(mock.removeListenerCallCount(), 1);
    EXPECT_EQ(listener->onAnalysisFrameSetCallCount(), 0) << "the analyzer mock calls no listener";
}

TEST(AudioBridgeMocks, ListenerMockCountsEveryAssignment)
{
    int calls = 0;
    BridgedSpectrumAnalyzerListenerMock mock([&](auto, auto) { ++calls; });
    EXPECT_EQ(mock.onAnalysisFrameSetCallCount(), 0) << "the constructor's callback is not counted";
    ASSERT_TRUE(static_cast<bool>(mock.onAnalysisFrame()));
    mock.onAnalysisFrame()(nullptr, nullptr);
    EXPECT_EQ(calls, 1);

    BridgedSpectrumAnalyzerListener& viaProtocol = mock;
    viaProtocol.setOnAnalysisFrame(nullptr);
    EXPECT_EQ(mock.onAnalysisFrameSetCallCount(), 1) << "an empty callback counts";
    EXPECT_FALSE(static_cast<bool>(viaProtocol.onAnalysisFrame()));
    // Changing the callback in place counts as one assignment, made once the change has finished.
    // If the change throws, as below, the count stays at 2.
    mock.modifyOnAnalysisFrame([&](auto& callback) { callback = [&](auto, auto) { calls += 10; }; });
    EXPECT_EQ(mock.onAnalysisFrameSetCallCount(), 2);
    EXPECT_THROW(mock.modifyOnAnalysisFrame([](auto&) { throw std::runtime_error("abandoned"); }), std::runtime_error);
    EXPECT_EQ(mock.onAnalysisFrameSetCallCount(), 2) << "an abandoned change does not count";
    EXPECT_EQ(BridgedSpectrumAnalyzerListenerMock().onAnalysisFrameSetCallCount(), 0);
}

TEST(AudioBridgeMocks, ProcessorBaseMockMakesTheModulesOwnDefaults)
{
    BridgedProcessorBaseMock mock;
    BridgedAudioProcessor& viaProtocol = mock;
    auto first = viaProtocol.getParameters();
    auto second = viaProtocol.getParameters();
    // Each call makes a new default object, so two callers never share counters through it.
    EXPECT_NE(first, second);
    // The cast succeeds only for this module's array mock; the core module's type would give null
    // here.
    auto firstMock = std::dynamic_pointer_cast<audio::BridgedAudioProcessorParameterArrayMock>(first);
    ASSERT_NE(firstMock, nullptr) << "the array mock of this module";
    EXPECT_EQ(firstMock->sizeCallCount(), 0);
    EXPECT_EQ(firstMock->atCallCount(), 0);
    EXPECT_EQ(mock.getParametersCallCount(), 2);
    EXPECT_EQ(viaProtocol.getSampleRate(), 0.0);
    EXPECT_EQ(viaProtocol.getBlockSize(), 0);
    EXPECT_NE(std::dynamic_pointer_cast<audio::BridgedAudioProcessorParameterGroupMock>(viaProtocol.getParameterTree()),
              nullptr);
}

TEST(AudioBridgeMocks, CopiesAreTypesOfTheirOwn)
{
    audio::BridgedValueTreeMock tree;
    // No handler is set, so index 3 gives a new default child although the tree holds nothing.
    auto child = tree.getChildWithIndex(3);
    EXPECT_NE(std::dynamic_pointer_cast<audio::BridgedValueTreeMock>(child), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<bridge::BridgedValueTreeMock>(child), nullptr)
        << "not the core-object module's mock of the same name";
    EXPECT_EQ(tree.getChildCallCount(), 1);

    bridge::BridgedVarMock coreVar;
    audio::BridgedVarMock audioVar;
    // The same check the other way round: a core mock held through the shared interface is not one
    // of this module's mocks. The types differ, yet their defaults agree, as the comparison below
    // shows.
    EXPECT_EQ(std::dynamic_pointer_cast<audio::BridgedVarMock>(
                  std::shared_ptr<BridgedVar>(std::make_shared<bridge::BridgedVarMock>())),
              nullptr);
    EXPECT_EQ(audioVar.toInt(), coreVar.toInt());

    audio::BridgedAudioProcessorParameterGroupArrayMock groups;
    EXPECT_NE(std::dynamic_pointer_cast<audio::BridgedAudioProcessorParameterGroupMock>(groups.at(0)), nullptr);
}

TEST(AudioBridgeMocks, MissingPointerHandlerNamesThisModule)
{
    audio::BridgedAudioBufferMock buffer;
    // Capturing has to start before the call, because the message is written to stderr before the
    // exception reaches the test.
    testing::internal::CaptureStderr();
    // A mock has no sensible pointer to return by default, so calling it without a handler throws
    // instead of giving null.
    EXPECT_THROW(buffer.getReadPointerWithChannelNumber(0), std::logic_error);
    const auto reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("Fatal error"), std::string::npos) << reported;
    EXPECT_NE(reported.find("TamoAudioBridge/GeneratedMocks:"), std::string::npos) << reported;
    EXPECT_NE(reported.find("getReadPointerHandler returns can't have a default value thus its handler must be set"),
              std::string::npos)
        << reported;
    EXPECT_EQ(buffer.getReadPointerCallCount(), 1) << "counted and recorded before it stops";
    EXPECT_EQ(buffer.getReadPointerArgValues.size(), 1u);

    float sample = 0.5f;
    // Setting a handler after the failure is enough: the same mock now answers, for any channel,
    // with the handler's pointer.
    buffer.getReadPointerHandler = [&](std::int64_t) -> const float* { return &sample; };
    EXPECT_EQ(buffer.getReadPointerWithChannelNumber(1), &sample);
}

} // namespace kelvora::bridge::audio

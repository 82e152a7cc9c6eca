/*
 * Pins down how the generated mocks behave, which tests built on them rely on. A call made
 * directly or through the protocol base is counted and its arguments are recorded first; then the
 * handler runs if one is set, and otherwise the mock returns a default or throws std::logic_error
 * where no default is possible. Objects returned by default are new mocks with a state of their
 * own. Callback properties work differently: they count assignments, not calls. Each test builds
 * its own mocks, so counts start at zero.
 */
#include "ui/bridge/mocks/GeneratedMocks.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora::bridge
{
namespace
{

TEST(BridgeMocks, ANewVarMockAnswersDefaultsAndCountsOnlyTheCalledOperation)
{
    BridgedVarMock mock;
    // Pairs a call made through the protocol type with the counter that only the mock type offers,
    // so one loop can check each operation against the counters of the others.
    struct Case
    {
        const char* name;
        std::function<void(BridgedVar&)> call;
        std::function<std::int64_t(const BridgedVarMock&)> count;
    };
    const std::vector<Case> cases{
        {"toInt", [](BridgedVar& v) { EXPECT_EQ(v.toInt(), 0); }, [](auto& m) { return m.toIntCallCount(); }},
        {"toBool", [](BridgedVar& v) { EXPECT_FALSE(v.toBool()); }, [](auto& m) { return m.toBoolCallCount(); }},
        {"toFloat", [](BridgedVar& v) { EXPECT_EQ(v.toFloat(), 0.0f); }, [](auto& m) { return m.toFloatCallCount(); }},
        {"toDouble", [](BridgedVar& v) { EXPECT_EQ(v.toDouble(), 0.0); },
         [](auto& m) { return m.toDoubleCallCount(); }},
        {"toString", [](BridgedVar& v) { EXPECT_EQ(v.toString(), ""); }, [](auto& m) { return m.toStringCallCount(); }},
        {"isVoid", [](BridgedVar& v) { EXPECT_FALSE(v.isVoid()); }, [](auto& m) { return m.isVoidCallCount(); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        cases[i].call(mock); // through the protocol
        // After case i the counters up to i stand at 1 and the later ones at 0. With i = 2, toInt,
        // toBool and toFloat read 1 and the other three 0, so a counter shared by two operations
        // would be noticed.
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(cases[j].count(mock), j <= i ? 1 : 0) << cases[j].name;
    }
}

TEST(BridgeMocks, EveryObjectResultWithoutHandlerIsANewDefaultMock)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<BridgedObject>()> call;
        std::function<bool(const std::shared_ptr<BridgedObject>&)> isDefault;
    };
    auto valueTree = std::make_shared<BridgedValueTreeMock>();
    auto parameterArray = std::make_shared<BridgedAudioProcessorParameterArrayMock>();
    auto groupArray = std::make_shared<BridgedAudioProcessorParameterGroupArrayMock>();
    auto group = std::make_shared<BridgedAudioProcessorParameterGroupMock>();
    auto processor = std::make_shared<BridgedAudioProcessorMock>();
    // Builds the check for one mock type. The std::type_identity argument only carries the type,
    // so no mock has to be created for it, and the returned check passes when the object can be
    // cast to that mock.
    const auto isNew = [](auto typeTag)
    {
        using Mock = typename decltype(typeTag)::type;
        return [](const std::shared_ptr<BridgedObject>& object) { return cast<Mock>(object) != nullptr; };
    };
    // Null arguments are enough, since no handler is set that could look at them.
    const std::vector<Case> cases{
        {"getType", [&] { return valueTree->getType(); }, isNew(std::type_identity<BridgedIdentifierMock>{})},
        {"getProperty", [&] { return valueTree->getPropertyWithName(nullptr); },
         isNew(std::type_identity<BridgedVarMock>{})},
        {"setProperty", [&] { return valueTree->setPropertyWithName(nullptr, nullptr, nullptr); },
         isNew(std::type_identity<BridgedValueTreeMock>{})},
        {"getChild", [&] { return valueTree->getChildWithIndex(0); },
         isNew(std::type_identity<BridgedValueTreeMock>{})},
        {"getChildWithName", [&] { return valueTree->getChildWithName(nullptr); },
         isNew(std::type_identity<BridgedValueTreeMock>{})},
        {"parameter at", [&] { return parameterArray->at(0); },
         isNew(std::type_identity<BridgedAudioProcessorParameterMock>{})},
        {"group at", [&] { return groupArray->at(0); },
         isNew(std::type_identity<BridgedAudioProcessorParameterGroupMock>{})},
        {"getParent", [&] { return group->getParent(); },
         isNew(std::type_identity<BridgedAudioProcessorParameterGroupMock>{})},
        {"getSubgroups", [&] { return group->getSubgroupsWithRecursive(true); },
         isNew(std::type_identity<BridgedAudioProcessorParameterGroupArrayMock>{})},
        {"getParameters of a group", [&] { return group->getParametersWithRecursive(false); },
         isNew(std::type_identity<BridgedAudioProcessorParameterArrayMock>{})},
        {"getGroupsForParameter", [&] { return group->getGroupsForParameter(nullptr); },
         isNew(std::type_identity<BridgedAudioProcessorParameterGroupArrayMock>{})},
        {"getParameters", [&] { return processor->getParameters(); },
         isNew(std::type_identity<BridgedAudioProcessorParameterArrayMock>{})},
        {"getParameterTree", [&] { return processor->getParameterTree(); },
         isNew(std::type_identity<BridgedAudioProcessorParameterGroupMock>{})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both results are held at the same time. Were the first released before the second call,
        // a new mock could get the same address and the comparison below would prove nothing.
        auto first = c.call();
        auto second = c.call();
        EXPECT_TRUE(c.isDefault(first));
        EXPECT_TRUE(c.isDefault(second));
        EXPECT_NE(first, second);
        EXPECT_NE(first, std::static_pointer_cast<BridgedObject>(valueTree)); // never the receiver
    }
    // Each case runs twice. Only one of them calls getChildWithIndex, and the lookup by name has a
    // counter of its own, otherwise this would read 4.
    EXPECT_EQ(valueTree->getChildCallCount(), 2);
    EXPECT_EQ(processor->getParameterTreeCallCount(), 2);
}

TEST(BridgeMocks, ChildLookupsAreRecordedInOrderAndGiveFreshMocks)
{
    BridgedValueTreeMock tree;
    auto three = tree.getChildWithIndex(3);
    auto five = tree.getChildWithIndex(5);
    EXPECT_EQ(tree.getChildCallCount(), 2);
    EXPECT_EQ(tree.getChildArgValues, (std::vector<std::int64_t>{3, 5}));
    EXPECT_NE(three, five);
    // The returned child has the same type as the tree but doesn't take over the two calls counted
    // there.
    EXPECT_EQ(cast<BridgedValueTreeMock>(three)->getChildCallCount(), 0);

    auto name = std::make_shared<BridgedIdentifierMock>();
    auto value = std::make_shared<BridgedVarMock>();
    auto result = tree.setPropertyWithName(name, value, nullptr);
    ASSERT_EQ(tree.setPropertyArgValues.size(), 1u);
    // Comparing shared pointers checks identity: the mock recorded the very objects passed in,
    // null included, and not equal copies.
    EXPECT_EQ(std::get<0>(tree.setPropertyArgValues[0]), name);
    EXPECT_EQ(std::get<1>(tree.setPropertyArgValues[0]), value);
    EXPECT_EQ(std::get<2>(tree.setPropertyArgValues[0]), nullptr);
    // Code under test that goes on with the result therefore works on another mock, and its later
    // calls are not recorded in this tree.
    EXPECT_NE(cast<BridgedValueTreeMock>(result).get(), &tree);

    auto undo = std::make_shared<BridgedUndoManagerMock>(); // passes as an undo manager, records nothing
    tree.moveChildWithCurrentIndex(0, 2, undo);
    // The tuple holds a pointer to the protocol type, so the mock pointer is converted first to
    // make both sides the same type.
    EXPECT_EQ(tree.moveChildArgValues[0],
              std::make_tuple(std::int64_t{0}, std::int64_t{2}, std::shared_ptr<BridgedUndoManager>(undo)));
}

TEST(BridgeMocks, AHandlerSeesItsOwnCallAndMayReplaceItselfOrCallTheMockAgain)
{
    BridgedValueTreeMock tree;
    std::vector<std::pair<std::int64_t, std::size_t>> seen;
    tree.getChildHandler = [&](std::int64_t index)
    {
        // Notes what the handler sees on entry. The running call must already be included in both
        // the count and the arguments, so the first call gives {1, 1} and not {0, 0}.
        seen.emplace_back(tree.getChildCallCount(), tree.getChildArgValues.size());
        EXPECT_EQ(tree.getChildArgValues.back(), index);
        if (index == 1)
        {
            // Emptying the member would destroy the running lambda together with its captures, and
            // the next line still uses one of them. This works only while the mock keeps the
            // handler it is running alive apart from the member.
            tree.getChildHandler = nullptr;   // replaced while running
            return tree.getChildWithIndex(2); // and the mock called again
        }
        return std::shared_ptr<BridgedValueTree>(std::make_shared<BridgedValueTreeMock>());
    };
    tree.getChildWithIndex(7);
    tree.getChildWithIndex(1);
    // The nested call for index 2 finds no handler and gets a default mock, so it adds nothing
    // here, although it counts as the third call below.
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::size_t>>{{1, 1}, {2, 2}}));
    EXPECT_EQ(tree.getChildCallCount(), 3);
    EXPECT_EQ(tree.getChildArgValues, (std::vector<std::int64_t>{7, 1, 2}));

    BridgedAudioProcessorParameterMock parameter;
    parameter.getValueHandler = [] { return 0.75f; };
    EXPECT_EQ(parameter.getValue(), 0.75f);
    parameter.getValueHandler = nullptr; // back to the default
    EXPECT_EQ(parameter.getValue(), 0.0f);
}

TEST(BridgeMocks, OperationsWithoutADefaultThrowTheirMessageAfterCountingTheCall)
{
    BridgedAudioBufferMock buffer;
    BridgedAudioProcessorParameterMock parameter;
    BridgedAudioParameterFloatMock floatParameter;
    struct Case
    {
        std::function<void()> call;
        const char* message;
        std::function<std::int64_t()> count;
    };
    // The two parameter mocks share one message, so only the counter tells which object took the
    // call.
    const std::vector<Case> cases{
        {[&] { buffer.getReadPointerWithChannelNumber(1); },
         "getReadPointerHandler returns can't have a default value thus its handler must be set",
         [&] { return buffer.getReadPointerCallCount(); }},
        {[&] { buffer.getWritePointerWithChannelNumber(1); },
         "getWritePointerHandler returns can't have a default value thus its handler must be set",
         [&] { return buffer.getWritePointerCallCount(); }},
        {[&] { parameter.getAllValueStrings(); },
         "getAllValueStringsHandler returns can't have a default value thus its handler must be set",
         [&] { return parameter.getAllValueStringsCallCount(); }},
        {[&] { floatParameter.getAllValueStrings(); },
         "getAllValueStringsHandler returns can't have a default value thus its handler must be set",
         [&] { return floatParameter.getAllValueStringsCallCount(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Caught by hand instead of with EXPECT_THROW, because the text of the exception is
        // compared as well. It names the handler a test author has to set.
        try
        {
            c.call();
            ADD_FAILURE() << "no throw";
        }
        catch (const std::logic_error& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The call counts although it threw, so the mock has to count before it looks for a
        // handler.
        EXPECT_EQ(c.count(), 1);
    }
    // The same goes for the argument: channel 1 is recorded even though no pointer came back.
    EXPECT_EQ(buffer.getReadPointerArgValues, std::vector<std::int64_t>{1});

    // The mock owns no sample memory. The handler lends this array, which has to outlive each use
    // of the pointer, and the offset of 2 shows that the pointer comes back unchanged.
    float samples[4]{};
    buffer.getReadPointerHandler = [&](std::int64_t) -> const float* { return samples + 2; };
    EXPECT_EQ(buffer.getReadPointerWithChannelNumber(0), samples + 2);
}

TEST(BridgeMocks, TheTwoMagnitudeFormsCountApart)
{
    BridgedAudioBufferMock buffer;
    // The form with two arguments starts with the sample position, the one with three starts with
    // the channel. Each has its own counter and argument list, so a test must look at the one its
    // code calls.
    buffer.getMagnitudeWithStartSample(0, 16);
    EXPECT_EQ(buffer.getMagnitudeStartSampleCallCount(), 1);
    EXPECT_EQ(buffer.getMagnitudeCallCount(), 0);
    EXPECT_EQ(buffer.getMagnitudeStartSampleArgValues[0], std::make_tuple(std::int64_t{0}, std::int64_t{16}));
    buffer.getMagnitudeWithChannel(1, 2, 3);
    EXPECT_EQ(buffer.getMagnitudeCallCount(), 1);
    EXPECT_EQ(buffer.getMagnitudeArgValues[0], std::make_tuple(std::int64_t{1}, std::int64_t{2}, std::int64_t{3}));
}

TEST(BridgeMocks, TheFloatMockKeepsGetAndSetApartFromValueAndNotify)
{
    BridgedAudioParameterFloatMock mock;
    // Calls go through the protocol type, as in code that doesn't know about the mock, while the
    // counters are read from the mock itself.
    BridgedAudioParameterFloat& asProtocol = mock;
    // In JUCE set takes a value in the parameter's own range and setValueNotifyingHost a
    // normalised one from 0 to 1. Recording them in one list would mix two scales.
    asProtocol.set(3.0f);
    asProtocol.setValueNotifyingHost(0.3f);
    asProtocol.get();
    EXPECT_EQ(mock.setCallCount(), 1);
    EXPECT_EQ(mock.setArgValues, std::vector<float>{3.0f});
    EXPECT_EQ(mock.setValueNotifyingHostArgValues, std::vector<float>{0.3f});
    EXPECT_EQ(mock.getCallCount(), 1);
    // get must not be passed on to getValue inside the mock, or one call would be counted twice.
    EXPECT_EQ(mock.getValueCallCount(), 0);
    asProtocol.getNameWithMaximumStringLength(50);
    asProtocol.getTextWithNormalisedValue(0.5f, 100);
    EXPECT_EQ(mock.getNameArgValues, std::vector<std::int64_t>{50});
    EXPECT_EQ(mock.getTextArgValues[0], std::make_tuple(0.5f, std::int64_t{100}));
}

TEST(BridgeMocks, RecordedListenersStayAliveAndAddAndRemoveRecordApart)
{
    BridgedValueTreeMock tree;
    // Watches the listener without keeping it alive, so any owner left after the block below must
    // be the mock.
    std::weak_ptr<BridgedValueTreeListener> weak;
    {
        auto listener = std::make_shared<BridgedValueTreeListenerMock>();
        weak = listener;
        tree.addListener(listener);
    }
    EXPECT_FALSE(weak.expired()); // held by addListenerArgValues
    // lock gives a shared pointer to the same listener, which lets the last check compare the two
    // recorded entries by identity.
    tree.removeListener(weak.lock());
    EXPECT_EQ(tree.addListenerArgValues.size(), 1u);
    EXPECT_EQ(tree.removeListenerArgValues.size(), 1u);
    EXPECT_EQ(tree.removeListenerArgValues[0], tree.addListenerArgValues[0]);
}

TEST(BridgeMocks, CallbackPropertiesCountEachAssignmentButNotTheConstructor)
{
    int valueCalls = 0;
    BridgedAudioProcessorParameterListenerMock listener([&](std::int64_t, float) { ++valueCalls; },
                                                        [](std::int64_t, bool) {});
    // The callbacks given to the constructor are initial values, so counting starts with the first
    // assignment after it.
    EXPECT_EQ(listener.parameterValueChangedSetCallCount(), 0);
    EXPECT_EQ(listener.parameterGestureChangedSetCallCount(), 0);
    // Reading the property hands out the stored callback, and the call is made by the test.
    listener.parameterValueChanged()(0, 1.0f); // the mock never calls it itself
    EXPECT_EQ(valueCalls, 1);

    BridgedAudioProcessorParameterListener& asProtocol = listener;
    asProtocol.setParameterValueChanged([](std::int64_t, float) {});
    asProtocol.setParameterValueChanged(nullptr);
    // Assigning null counts like any other assignment, and the property then tests as false.
    EXPECT_EQ(listener.parameterValueChangedSetCallCount(), 2);
    EXPECT_FALSE(asProtocol.parameterValueChanged());

    // Changing a callback in place counts as one assignment, once the change has finished.
    listener.modifyParameterGestureChanged([](auto& callback) { callback = nullptr; });
    EXPECT_EQ(listener.parameterGestureChangedSetCallCount(), 1);
    EXPECT_THROW(listener.modifyParameterGestureChanged([](auto&) { throw std::runtime_error("abandoned"); }),
                 std::runtime_error);
    // The change that threw was abandoned halfway, so the count stays at 1.
    EXPECT_EQ(listener.parameterGestureChangedSetCallCount(), 1);

    // A listener may start with all its callbacks empty. One assignment must then move only the
    // counter of its own property.
    BridgedValueTreeListenerMock treeListener(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    treeListener.setValueTreeRedirected([](auto) {});
    EXPECT_EQ(treeListener.valueTreeRedirectedSetCallCount(), 1);
    EXPECT_EQ(treeListener.valueTreePropertyChangedSetCallCount(), 0);
}

} // namespace
} // namespace kelvora::bridge

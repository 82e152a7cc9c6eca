/*
 * Macros write the repeated part of a mocked operation here: a private counter with a public
 * reader, an argument list, a handler and the override tying them together, so most classes below
 * are lists of macro lines. Code under test calls a mock through its protocol base, while the test
 * holds the concrete mock, sets handlers first and reads counts and arguments afterwards. Nothing
 * links one operation to another, so a value set through one is not seen through the next unless
 * handlers arrange it. The two listener mocks differ: they store callbacks to be fetched and count
 * assignments instead of calls.
 */
#pragma once

#include "ui/bridge/BridgedProtocols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Recording mocks of the core-object protocols, for tests and previews: no behaviour of their own. Each
// operation counts its call (prefix + CallCount()), appends its arguments to prefix + ArgValues (one argument as
// itself, several as a tuple; objects held strongly) and hands the call to prefix + Handler; without a handler it
// answers 0, false, empty text, nothing, or a new default mock. Counting and recording are done before the
// handler runs, and the handler is called through a copy, so a handler may read the mock, replace its handlers or
// call the mock again. The three operations whose result has no default throw std::logic_error without a handler
// (after asserting): a programming error, never the end of the host's process. One mock is used from one thread
// at a time.
namespace kelvora::bridge
{

namespace detail
{

// Reports "Fatal error" with the location and the message, asserts and throws std::logic_error(message).
[[noreturn]] void mockHandlerMissing(int line, const char* message);

// Gives the non-returning report a result type, so that it can be pasted as a fallback after
// "return" in a method that returns R. The plain function is void, and returning a void expression
// from a method with a pointer result would not compile.
template <typename R> [[noreturn]] R mockHandlerMissingFor(int line, const char* message)
{
    mockHandlerMissing(line, message);
}

// Default results that are mocks defined further down.
std::shared_ptr<BridgedAudioProcessorParameterGroup> newGroupMock();

} // namespace detail

} // namespace kelvora::bridge

// Declares the counter, which starts at 0, and its reader. The number is private, so a test can
// read it but not reset it; only the mock's own methods raise it. The closing "public:" matters:
// the macros that use this one declare their handler, argument list and override straight after
// it, and those would otherwise be private. A prefix may appear only once in a class, since it
// names the members.
#define KELVORA_BRIDGE_MOCK_COUNTER(prefix)                                                                            \
public:                                                                                                                \
    std::int64_t prefix##CallCount() const                                                                             \
    {                                                                                                                  \
        return prefix##Calls;                                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    std::int64_t prefix##Calls = 0;                                                                                    \
                                                                                                                       \
public:

// The fallback is pasted as an expression after "return", so it is evaluated only when the handler
// is empty, and afresh on each such call: a make_shared fallback gives two calls two different
// objects. For void operations it is void(), which a void method may return. With no handler set,
// one toInt() raises toIntCallCount() from 0 to 1 and returns 0. An argument of this macro must
// not hold a comma outside parentheses, as in a template with two parameters, because the
// preprocessor would split it there.
#define KELVORA_BRIDGE_MOCK_0(Ret, method, prefix, fallback)                                                           \
    KELVORA_BRIDGE_MOCK_COUNTER(prefix)                                                                                \
    std::function<Ret()> prefix##Handler;                                                                              \
    Ret method() override                                                                                              \
    {                                                                                                                  \
        ++prefix##Calls;                                                                                               \
        if (auto handler = prefix##Handler)                                                                            \
            return handler();                                                                                          \
        return fallback;                                                                                               \
    }

// std::decay_t removes const and the reference from the parameter type, since a vector cannot hold
// references: TextRef is recorded as std::string and IdentifierRef as a std::shared_ptr. Text is
// thus a snapshot, while a recorded object is shared with the caller and shows changes made to it
// after the call. The handler still takes P1 itself, so references reach it without another copy.
// The list is public and apart from the counter: clearing it leaves the count as it was.
#define KELVORA_BRIDGE_MOCK_1(Ret, method, prefix, P1, fallback)                                                       \
    KELVORA_BRIDGE_MOCK_COUNTER(prefix)                                                                                \
    std::vector<std::decay_t<P1>> prefix##ArgValues;                                                                   \
    std::function<Ret(P1)> prefix##Handler;                                                                            \
    Ret method(P1 a1) override                                                                                         \
    {                                                                                                                  \
        ++prefix##Calls;                                                                                               \
        prefix##ArgValues.push_back(a1);                                                                               \
        if (auto handler = prefix##Handler)                                                                            \
            return handler(a1);                                                                                        \
        return fallback;                                                                                               \
    }

// Each call adds one tuple whose elements stand in parameter order. For the operation with prefix
// getText, a call with 0.5f and 8 appends (0.5f, 8), so std::get<0> of the last entry is 0.5f and
// std::get<1> is 8.
#define KELVORA_BRIDGE_MOCK_2(Ret, method, prefix, P1, P2, fallback)                                                   \
    KELVORA_BRIDGE_MOCK_COUNTER(prefix)                                                                                \
    std::vector<std::tuple<std::decay_t<P1>, std::decay_t<P2>>> prefix##ArgValues;                                     \
    std::function<Ret(P1, P2)> prefix##Handler;                                                                        \
    Ret method(P1 a1, P2 a2) override                                                                                  \
    {                                                                                                                  \
        ++prefix##Calls;                                                                                               \
        prefix##ArgValues.emplace_back(a1, a2);                                                                        \
        if (auto handler = prefix##Handler)                                                                            \
            return handler(a1, a2);                                                                                    \
        return fallback;                                                                                               \
    }

// Works as the two-argument form with a third tuple element. A call of
// moveChildWithCurrentIndex(2, 0, undo) appends (2, 0, undo) to moveChildArgValues; the first two
// have the same type, so only their position tells them apart.
#define KELVORA_BRIDGE_MOCK_3(Ret, method, prefix, P1, P2, P3, fallback)                                               \
    KELVORA_BRIDGE_MOCK_COUNTER(prefix)                                                                                \
    std::vector<std::tuple<std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>>> prefix##ArgValues;                   \
    std::function<Ret(P1, P2, P3)> prefix##Handler;                                                                    \
    Ret method(P1 a1, P2 a2, P3 a3) override                                                                           \
    {                                                                                                                  \
        ++prefix##Calls;                                                                                               \
        prefix##ArgValues.emplace_back(a1, a2, a3);                                                                    \
        if (auto handler = prefix##Handler)                                                                            \
            return handler(a1, a2, a3);                                                                                \
        return fallback;                                                                                               \
    }

// A listener's callback property: reading is not counted; assigning stores, releases the old value, then counts
// (an empty callback too); an in-place change counts once when it completes.
#define KELVORA_BRIDGE_MOCK_CALLBACK(Type, property, Setter, Modifier)                                                 \
public:                                                                                                                \
    std::int64_t property##SetCallCount() const                                                                        \
    {                                                                                                                  \
        return property##SetCalls;                                                                                     \
    }                                                                                                                  \
    Type property() override                                                                                           \
    {                                                                                                                  \
        return property##Value;                                                                                        \
    }                                                                                                                  \
    void Setter(Type callback) override                                                                                \
    {                                                                                                                  \
        {                                                                                                              \
            Type old = std::exchange(property##Value, std::move(callback));                                            \
        }                                                                                                              \
        ++property##SetCalls;                                                                                          \
    }                                                                                                                  \
    template <typename F> void Modifier(F&& change)                                                                    \
    {                                                                                                                  \
        Type copy = property##Value;                                                                                   \
        std::forward<F>(change)(copy);                                                                                 \
        Setter(std::move(copy));                                                                                       \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    std::int64_t property##SetCalls = 0;                                                                               \
    Type property##Value;                                                                                              \
                                                                                                                       \
public:

namespace kelvora::bridge
{

using IdentifierRef = const std::shared_ptr<BridgedIdentifier>&;
using VarRef = const std::shared_ptr<BridgedVar>&;
using ValueTreeRef = const std::shared_ptr<BridgedValueTree>&;
using UndoManagerRef = const std::shared_ptr<BridgedUndoManager>&;
using ValueTreeListenerRef = const std::shared_ptr<BridgedValueTreeListener>&;
using ParameterRef = const std::shared_ptr<BridgedAudioProcessorParameter>&;
using ParameterListenerRef = const std::shared_ptr<BridgedAudioProcessorParameterListener>&;
using TextRef = const std::string&;

class BridgedVarMock : public BridgedVar
{
public:
    // Method and prefix are the same word in this class, so this line yields toInt(),
    // toIntCallCount() and toIntHandler. An operation without parameters has no argument list.
    KELVORA_BRIDGE_MOCK_0(std::int64_t, toInt, toInt, 0)
    KELVORA_BRIDGE_MOCK_0(bool, toBool, toBool, false)
    KELVORA_BRIDGE_MOCK_0(float, toFloat, toFloat, 0.0f)
    KELVORA_BRIDGE_MOCK_0(double, toDouble, toDouble, 0.0)
    KELVORA_BRIDGE_MOCK_0(std::string, toString, toString, std::string())
    KELVORA_BRIDGE_MOCK_0(bool, isVoid, isVoid, false)
};

// Identity is not considered: without a handler, equals answers false even when the mock is
// compared with itself. Code that looks something up by identifier therefore needs equalsHandler,
// or toStringHandler if it compares the text.
class BridgedIdentifierMock : public BridgedIdentifier
{
public:
    KELVORA_BRIDGE_MOCK_1(bool, equals, equals, IdentifierRef, false)
    KELVORA_BRIDGE_MOCK_0(std::string, toString, toString, std::string())
};

// Has no operations and records nothing: it only stands where an undo manager is passed.
class BridgedUndoManagerMock : public BridgedUndoManager
{
};

// Keeps no tree. After appendChild, getNumChildren still answers 0, and a property that was set is
// not found by hasPropertyWithName. The default result of setPropertyWithName is a new mock, not
// this one, so in a chain of two such calls the first is recorded here and the second on the
// returned mock: setPropertyCallCount() here is 1, not 2. A test of chained calls needs a
// setPropertyHandler that returns the same tree.
class BridgedValueTreeMock : public BridgedValueTree
{
public:
    // Tests use the prefix, which is shorter than the method in places: getPropertyWithName is
    // reached through getPropertyHandler and getChildWithIndex through getChildHandler, while
    // getChildWithName keeps its full name and so does not clash with the latter. Child lookups
    // default to a non-null mock for whatever index or name is asked, so a walk that stops at null
    // needs a handler to end. Listeners are recorded strongly by addListener and again by
    // removeListener; removing one does not release it, so a test of its lifetime must clear both
    // lists.
    KELVORA_BRIDGE_MOCK_1(bool, isIdenticalTo, isIdenticalTo, ValueTreeRef, false)
    KELVORA_BRIDGE_MOCK_1(bool, isEquivalentTo, isEquivalentTo, ValueTreeRef, false)
    KELVORA_BRIDGE_MOCK_0(bool, isValid, isValid, false)
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedIdentifier>, getType, getType,
                          std::make_shared<BridgedIdentifierMock>())
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedVar>, getPropertyWithName, getProperty, IdentifierRef,
                          std::make_shared<BridgedVarMock>())
    KELVORA_BRIDGE_MOCK_3(std::shared_ptr<BridgedValueTree>, setPropertyWithName, setProperty, IdentifierRef, VarRef,
                          UndoManagerRef, std::make_shared<BridgedValueTreeMock>())
    KELVORA_BRIDGE_MOCK_1(bool, hasPropertyWithName, hasProperty, IdentifierRef, false)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getNumChildren, getNumChildren, 0)
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedValueTree>, getChildWithIndex, getChild, std::int64_t,
                          std::make_shared<BridgedValueTreeMock>())
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedValueTree>, getChildWithName, getChildWithName, IdentifierRef,
                          std::make_shared<BridgedValueTreeMock>())
    KELVORA_BRIDGE_MOCK_3(void, addChild, addChild, ValueTreeRef, std::int64_t, UndoManagerRef, void())
    KELVORA_BRIDGE_MOCK_2(void, appendChild, appendChild, ValueTreeRef, UndoManagerRef, void())
    KELVORA_BRIDGE_MOCK_2(void, removeChild, removeChild, ValueTreeRef, UndoManagerRef, void())
    KELVORA_BRIDGE_MOCK_3(void, moveChildWithCurrentIndex, moveChild, std::int64_t, std::int64_t, UndoManagerRef,
                          void())
    KELVORA_BRIDGE_MOCK_0(std::string, toXmlString, toXmlString, std::string())
    KELVORA_BRIDGE_MOCK_1(void, addListener, addListener, ValueTreeListenerRef, void())
    KELVORA_BRIDGE_MOCK_1(void, removeListener, removeListener, ValueTreeListenerRef, void())
};

// Holds the callbacks a value tree would fetch and run. Running a fetched callback leaves no trace
// here, because the mock sees only the fetch and the assignment; a test that wants to know about
// notifications must record them inside the callback it supplies.
class BridgedValueTreeListenerMock : public BridgedValueTreeListener
{
public:
    // Has to be written out, because declaring the constructor below stops the language from
    // supplying one. The callbacks keep their default values and the counts are 0.
    BridgedValueTreeListenerMock() = default;
    // Stores the callbacks without counting.
    BridgedValueTreeListenerMock(PropertyChanged propertyChanged, ChildAdded childAdded, ChildRemoved childRemoved,
                                 ChildOrderChanged childOrderChanged, ParentChanged parentChanged,
                                 Redirected redirected)
    {
        // Assigning the fields directly, past the setters, is what keeps each SetCallCount() at 0,
        // so the first assignment made after construction reads as 1. The fields are private
        // members that the callback macro declares in this same class.
        valueTreePropertyChangedValue = std::move(propertyChanged);
        valueTreeChildAddedValue = std::move(childAdded);
        valueTreeChildRemovedValue = std::move(childRemoved);
        valueTreeChildOrderChangedValue = std::move(childOrderChanged);
        valueTreeParentChangedValue = std::move(parentChanged);
        valueTreeRedirectedValue = std::move(redirected);
    }

    // The getter returns a copy, so changing what it returned does not alter the mock; that takes
    // the setter or the modifier. The modifier edits a copy and then goes through the setter, so
    // two sets and one modify give a count of 3. If the change throws, the setter is not reached
    // and both value and count stay as they were. The setter destroys the old callback before it
    // counts, so code run by that destruction sees the new value with the old count.
    KELVORA_BRIDGE_MOCK_CALLBACK(PropertyChanged, valueTreePropertyChanged, setValueTreePropertyChanged,
                                 modifyValueTreePropertyChanged)
    KELVORA_BRIDGE_MOCK_CALLBACK(ChildAdded, valueTreeChildAdded, setValueTreeChildAdded, modifyValueTreeChildAdded)
    KELVORA_BRIDGE_MOCK_CALLBACK(ChildRemoved, valueTreeChildRemoved, setValueTreeChildRemoved,
                                 modifyValueTreeChildRemoved)
    KELVORA_BRIDGE_MOCK_CALLBACK(ChildOrderChanged, valueTreeChildOrderChanged, setValueTreeChildOrderChanged,
                                 modifyValueTreeChildOrderChanged)
    KELVORA_BRIDGE_MOCK_CALLBACK(ParentChanged, valueTreeParentChanged, setValueTreeParentChanged,
                                 modifyValueTreeParentChanged)
    KELVORA_BRIDGE_MOCK_CALLBACK(Redirected, valueTreeRedirected, setValueTreeRedirected, modifyValueTreeRedirected)
};

// Owns no samples. The channel and sample counts default to 0, so a loop bounded by them does not
// run and never asks for a pointer; a test that raises them must also set the pointer handlers.
// The memory a handler points to belongs to the test and must outlive its use by the code under
// test. clear() is counted but touches no samples.
class BridgedAudioBufferMock : public BridgedAudioBuffer
{
public:
    // The throwing call is the fallback, so it is reached only when the handler is empty. By then
    // the call has been counted and the channel recorded, and both remain after the exception. The
    // location passed on is that of this declaration, not of the test or the caller that lacked
    // the handler.
    KELVORA_BRIDGE_MOCK_1(const float*, getReadPointerWithChannelNumber, getReadPointer, std::int64_t,
                          detail::mockHandlerMissingFor<const float*>(
                              __LINE__, "getReadPointerHandler returns can't have a default value thus its handler "
                                        "must be set"))
    KELVORA_BRIDGE_MOCK_1(float*, getWritePointerWithChannelNumber, getWritePointer, std::int64_t,
                          detail::mockHandlerMissingFor<float*>(
                              __LINE__, "getWritePointerHandler returns can't have a default value thus its handler "
                                        "must be set"))
    KELVORA_BRIDGE_MOCK_0(void, clear, clear, void())
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getNumChannels, getNumChannels, 0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getNumSamples, getNumSamples, 0)
    KELVORA_BRIDGE_MOCK_3(float, getMagnitudeWithChannel, getMagnitude, std::int64_t, std::int64_t, std::int64_t, 0.0f)
    KELVORA_BRIDGE_MOCK_2(float, getMagnitudeWithStartSample, getMagnitudeStartSample, std::int64_t, std::int64_t, 0.0f)
    KELVORA_BRIDGE_MOCK_3(float, getRMSLevelWithChannel, getRMSLevel, std::int64_t, std::int64_t, std::int64_t, 0.0f)
};

// The operations of a parameter, shared by the two parameter mocks (each mock has its own fields).
#define KELVORA_BRIDGE_PARAMETER_MOCK_OPERATIONS                                                                       \
    KELVORA_BRIDGE_MOCK_0(float, getValue, getValue, 0.0f)                                                             \
    KELVORA_BRIDGE_MOCK_1(void, setValueNotifyingHost, setValueNotifyingHost, float, void())                           \
    KELVORA_BRIDGE_MOCK_0(void, beginChangeGesture, beginChangeGesture, void())                                        \
    KELVORA_BRIDGE_MOCK_0(void, endChangeGesture, endChangeGesture, void())                                            \
    KELVORA_BRIDGE_MOCK_0(float, getDefaultValue, getDefaultValue, 0.0f)                                               \
    KELVORA_BRIDGE_MOCK_1(std::string, getNameWithMaximumStringLength, getName, std::int64_t, std::string())           \
    KELVORA_BRIDGE_MOCK_0(std::string, getLabel, getLabel, std::string())                                              \
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getNumSteps, getNumSteps, 0)                                                   \
    KELVORA_BRIDGE_MOCK_0(bool, isDiscrete, isDiscrete, false)                                                         \
    KELVORA_BRIDGE_MOCK_0(bool, isBoolean, isBoolean, false)                                                           \
    KELVORA_BRIDGE_MOCK_2(std::string, getTextWithNormalisedValue, getText, float, std::int64_t, std::string())        \
    KELVORA_BRIDGE_MOCK_1(float, getValueForText, getValueForText, TextRef, 0.0f)                                      \
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getParameterIndex, getParameterIndex, 0)                                       \
    KELVORA_BRIDGE_MOCK_1(void, addListener, addListener, ParameterListenerRef, void())                                \
    KELVORA_BRIDGE_MOCK_1(void, removeListener, removeListener, ParameterListenerRef, void())                          \
    KELVORA_BRIDGE_MOCK_0(std::string, getCurrentValueAsText, getCurrentValueAsText, std::string())                    \
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedStringArray>, getAllValueStrings, getAllValueStrings,                 \
                          detail::mockHandlerMissingFor<std::shared_ptr<BridgedStringArray>>(                          \
                              __LINE__, "getAllValueStringsHandler returns can't have a default value thus its "       \
                                        "handler must be set"))

// getValue does not follow setValueNotifyingHost: after 0.7f is set, it still answers 0.0f, and
// 0.7f is found only in setValueNotifyingHostArgValues. Added listeners are not notified either; a
// test that wants a notification takes the listener from addListenerArgValues and runs its
// callback itself.
class BridgedAudioProcessorParameterMock : public BridgedAudioProcessorParameter
{
public:
    // Must be expanded inside the class, because the methods are marked override and compile only
    // if the class's own base declares them.
    KELVORA_BRIDGE_PARAMETER_MOCK_OPERATIONS
};

// get and set are operations of their own, apart from getValue and setValueNotifyingHost.
class BridgedAudioParameterFloatMock : public BridgedAudioParameterFloat
{
public:
    // The same list is expanded here, so an operation added to the macro must be declared by both
    // protocols. After set(0.5f), setCallCount() is 1 while get() and getValue() still answer 0.0f
    // and setValueNotifyingHostCallCount() is 0.
    KELVORA_BRIDGE_PARAMETER_MOCK_OPERATIONS
    KELVORA_BRIDGE_MOCK_0(float, get, get, 0.0f)
    KELVORA_BRIDGE_MOCK_1(void, set, set, float, void())
};

// Behaves as the value tree listener mock does, with two callbacks: assignments are counted, while
// runs of a fetched callback are not.
class BridgedAudioProcessorParameterListenerMock : public BridgedAudioProcessorParameterListener
{
public:
    // Needed beside the constructor with callbacks, so that a test can start with none and assign
    // them later, with counting.
    BridgedAudioProcessorParameterListenerMock() = default;
    // Stores the callbacks without counting.
    BridgedAudioProcessorParameterListenerMock(ValueChanged valueChanged, GestureChanged gestureChanged)
    {
        // Bypasses the setters, so parameterValueChangedSetCallCount() is still 0 after
        // construction.
        parameterValueChangedValue = std::move(valueChanged);
        parameterGestureChangedValue = std::move(gestureChanged);
    }

    // Each property has its own count: assigning the gesture callback leaves the count of the
    // value callback unchanged.
    KELVORA_BRIDGE_MOCK_CALLBACK(ValueChanged, parameterValueChanged, setParameterValueChanged,
                                 modifyParameterValueChanged)
    KELVORA_BRIDGE_MOCK_CALLBACK(GestureChanged, parameterGestureChanged, setParameterGestureChanged,
                                 modifyParameterGestureChanged)
};

// size() and at() know nothing of each other: at(5) answers with a parameter although size() is 0,
// and no index is out of range. Two calls of at(0) give two different mocks, so settings made on
// the first are not seen on the second. To act as an array of two, set sizeHandler to return 2 and
// let atHandler return objects the test keeps.
class BridgedAudioProcessorParameterArrayMock : public BridgedAudioProcessorParameterArray
{
public:
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameter>, at, at, std::int64_t,
                          std::make_shared<BridgedAudioProcessorParameterMock>())
    KELVORA_BRIDGE_MOCK_0(std::int64_t, size, size, 0)
};

// Arrays and groups return each other. This class comes first, so the group mock is not yet
// defined here and make_shared of it could not compile; the declared detail::newGroupMock() stands
// in its place. The group mock below can then create this class directly.
class BridgedAudioProcessorParameterGroupArrayMock : public BridgedAudioProcessorParameterGroupArray
{
public:
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameterGroup>, at, at, std::int64_t,
                          detail::newGroupMock())
    KELVORA_BRIDGE_MOCK_0(std::int64_t, size, size, 0)
};

// Without getParentHandler, each group answers with yet another new parent, so code that climbs
// until it meets null would not stop. A test of such code must let the handler return nullptr at
// the root. The two operations that take a bool record it in a std::vector<bool>, whose elements
// are proxies: read them into a bool rather than binding a bool reference to them.
class BridgedAudioProcessorParameterGroupMock : public BridgedAudioProcessorParameterGroup
{
public:
    KELVORA_BRIDGE_MOCK_0(std::string, getID, getID, std::string())
    KELVORA_BRIDGE_MOCK_0(std::string, getName, getName, std::string())
    KELVORA_BRIDGE_MOCK_0(std::string, getSeparator, getSeparator, std::string())
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterGroup>, getParent, getParent,
                          std::make_shared<BridgedAudioProcessorParameterGroupMock>())
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameterGroupArray>, getSubgroupsWithRecursive,
                          getSubgroups, bool, std::make_shared<BridgedAudioProcessorParameterGroupArrayMock>())
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameterArray>, getParametersWithRecursive,
                          getParameters, bool, std::make_shared<BridgedAudioProcessorParameterArrayMock>())
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameterGroupArray>, getGroupsForParameter,
                          getGroupsForParameter, ParameterRef,
                          std::make_shared<BridgedAudioProcessorParameterGroupArrayMock>())
};

// The parameter array and the parameter tree are unrelated defaults, each new on every call, so
// what the code under test does to them cannot be inspected later. Sample rate and block size
// default to 0, so code that divides by either needs a handler first.
class BridgedAudioProcessorMock : public BridgedAudioProcessor
{
public:
    // To observe access to the parameters, keep an array mock in the test and return it from
    // getParametersHandler; its atArgValues then lists the indices that were asked for.
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterArray>, getParameters, getParameters,
                          std::make_shared<BridgedAudioProcessorParameterArrayMock>())
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterGroup>, getParameterTree, getParameterTree,
                          std::make_shared<BridgedAudioProcessorParameterGroupMock>())
    KELVORA_BRIDGE_MOCK_0(double, getSampleRate, getSampleRate, 0.0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getBlockSize, getBlockSize, 0)
};

} // namespace kelvora::bridge

/*
 * Builds mocks almost wholly from macros. In a KELVORA_BRIDGE_MOCK line the number counts the
 * argument types; the return type comes first, then the operation, the stem for names such as its
 * handler, the argument types and the default answer. Defaults lead from one mock to the next, as
 * from a processor to its parameter array and on to a parameter, so code can walk the objects
 * without any setup. A mock is therefore defined before those that make it by default; groups and
 * group arrays make each other, and newGroupMock breaks that circle.
 */
#pragma once

#include "ui/bridge/audio/AudioBridgeProtocols.h"
#include "ui/bridge/mocks/GeneratedMocks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// The audio-analysis module's recording mocks: its own copies of the thirteen core-object mocks (distinct types,
// which make the copies of this module where they answer with a new mock, and name this module when a handler
// is missing), and the mocks of the module's own protocols. They follow the core-object mocks' scheme.
namespace kelvora::bridge::audio
{

namespace detail
{

// Reports "Fatal error" with this module's location and the message, asserts and throws std::logic_error.
[[noreturn]] void mockHandlerMissing(int line, const char* message);

// Gives the failing call a type, so that it can be written where a default answer of type R is
// expected, such as const float*. No value is ever returned, because the call inside throws.
template <typename R> [[noreturn]] R mockHandlerMissingFor(int line, const char* message)
{
    mockHandlerMissing(line, message);
}

// Lets the group array mock make a group before the group mock is defined. It returns the
// interface type, so this declaration does not need the mock's definition.
std::shared_ptr<BridgedAudioProcessorParameterGroup> newGroupMock();

} // namespace detail

// The copies, kept in step with the core-object mocks.
class BridgedVarMock : public BridgedVar
{
public:
    // Unset, the conversions give zero, false or empty text, yet isVoid also answers false: the
    // mock does not pass for a void value unless a handler says so.
    KELVORA_BRIDGE_MOCK_0(std::int64_t, toInt, toInt, 0)
    KELVORA_BRIDGE_MOCK_0(bool, toBool, toBool, false)
    KELVORA_BRIDGE_MOCK_0(float, toFloat, toFloat, 0.0f)
    KELVORA_BRIDGE_MOCK_0(double, toDouble, toDouble, 0.0)
    KELVORA_BRIDGE_MOCK_0(std::string, toString, toString, std::string())
    KELVORA_BRIDGE_MOCK_0(bool, isVoid, isVoid, false)
};

// The default comparison is a fixed false, even when the mock is compared with itself. A test that
// depends on matching names must set a handler.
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

// The defaults do not describe one consistent tree. getNumChildren gives 0 while getChildWithIndex
// gives a new tree whatever the index, and hasPropertyWithName gives false while
// getPropertyWithName gives a value. Code that loops up to the count visits no child.
class BridgedValueTreeMock : public BridgedValueTree
{
public:
    // Several defaults below make another BridgedValueTreeMock. Such a default has to be evaluated
    // when the operation answers: a tree that made one while being constructed would never finish.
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

class BridgedValueTreeListenerMock : public BridgedValueTreeListener
{
public:
    // Written out because the constructor below would otherwise suppress the implicit default one.
    BridgedValueTreeListenerMock() = default;
    // Stores the callbacks without counting.
    BridgedValueTreeListenerMock(PropertyChanged propertyChanged, ChildAdded childAdded, ChildRemoved childRemoved,
                                 ChildOrderChanged childOrderChanged, ParentChanged parentChanged,
                                 Redirected redirected)
    {
        // The fields are written directly and not through the setters, so a count of sets starts
        // at zero and later shows only those made by the code under test.
        valueTreePropertyChangedValue = std::move(propertyChanged);
        valueTreeChildAddedValue = std::move(childAdded);
        valueTreeChildRemovedValue = std::move(childRemoved);
        valueTreeChildOrderChangedValue = std::move(childOrderChanged);
        valueTreeParentChangedValue = std::move(parentChanged);
        valueTreeRedirectedValue = std::move(redirected);
    }

    // Each callback line gives the type, the getter, the setter and the modifier. The stored field
    // is the getter's name with Value added, and the constructor above relies on that name, so the
    // two must be changed together.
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

// The magnitude over all channels uses the stem getMagnitudeStartSample, because getMagnitude is
// already taken by the form that names a channel. Two operations with the same stem would clash.
class BridgedAudioBufferMock : public BridgedAudioBuffer
{
public:
    // The mock has no samples to point at, so asking for a pointer without a handler ends in
    // std::logic_error. The counts below default to 0, so code that loops within them asks for
    // none; a test that raises the counts usually needs the pointer handlers too, returning memory
    // that it keeps alive itself.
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

class BridgedAudioProcessorParameterMock : public BridgedAudioProcessorParameter
{
public:
    // The same macro serves the float parameter mock below, so a change to it reaches both.
    KELVORA_BRIDGE_PARAMETER_MOCK_OPERATIONS
};

// get and set are operations of their own, apart from getValue and setValueNotifyingHost.
class BridgedAudioParameterFloatMock : public BridgedAudioParameterFloat
{
public:
    // Brought in by the macro and not inherited from the mock above, because this class has to
    // derive from the float parameter interface.
    KELVORA_BRIDGE_PARAMETER_MOCK_OPERATIONS
    KELVORA_BRIDGE_MOCK_0(float, get, get, 0.0f)
    KELVORA_BRIDGE_MOCK_1(void, set, set, float, void())
};

class BridgedAudioProcessorParameterListenerMock : public BridgedAudioProcessorParameterListener
{
public:
    BridgedAudioProcessorParameterListenerMock() = default;
    // Stores the callbacks without counting.
    BridgedAudioProcessorParameterListenerMock(ValueChanged valueChanged, GestureChanged gestureChanged)
    {
        // As in the value tree listener mock, the setters are bypassed so that preparing the mock
        // does not show up in their counts.
        parameterValueChangedValue = std::move(valueChanged);
        parameterGestureChangedValue = std::move(gestureChanged);
    }

    KELVORA_BRIDGE_MOCK_CALLBACK(ValueChanged, parameterValueChanged, setParameterValueChanged,
                                 modifyParameterValueChanged)
    KELVORA_BRIDGE_MOCK_CALLBACK(GestureChanged, parameterGestureChanged, setParameterGestureChanged,
                                 modifyParameterGestureChanged)
};

class BridgedAudioProcessorParameterArrayMock : public BridgedAudioProcessorParameterArray
{
public:
    // Any index is answered, even a negative one, although size gives 0. Each default answer is a
    // new parameter, so at(0) called twice gives two different objects; a test that compares
    // parameters or checks limits must set a handler.
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameter>, at, at, std::int64_t,
                          std::make_shared<BridgedAudioProcessorParameterMock>())
    KELVORA_BRIDGE_MOCK_0(std::int64_t, size, size, 0)
};

class BridgedAudioProcessorParameterGroupArrayMock : public BridgedAudioProcessorParameterGroupArray
{
public:
    // Goes through newGroupMock because the group mock is defined only further down and cannot be
    // made here by name.
    KELVORA_BRIDGE_MOCK_1(std::shared_ptr<BridgedAudioProcessorParameterGroup>, at, at, std::int64_t,
                          detail::newGroupMock())
    KELVORA_BRIDGE_MOCK_0(std::int64_t, size, size, 0)
};

// getParent answers with another group and not with null, and that group does the same. Code that
// climbs until there is no parent would never stop, so a test of such code must set a handler that
// ends the chain.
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

class BridgedAudioProcessorMock : public BridgedAudioProcessor
{
public:
    // The parameter array and the tree are made separately and share no parameters; a test that
    // needs them to agree must set both handlers. Code that divides by the sample rate or the
    // block size needs handlers as well, since both default to zero.
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterArray>, getParameters, getParameters,
                          std::make_shared<BridgedAudioProcessorParameterArrayMock>())
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterGroup>, getParameterTree, getParameterTree,
                          std::make_shared<BridgedAudioProcessorParameterGroupMock>())
    KELVORA_BRIDGE_MOCK_0(double, getSampleRate, getSampleRate, 0.0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getBlockSize, getBlockSize, 0)
};

// An unset mock reads like a real wrapper whose analyzer is gone, since both answer 0 to all five
// figures.
class BridgedSpectrumAnalyzerMock : public BridgedSpectrumAnalyzer
{
public:
    // The figures are not derived from one another: a handler that gives order 11 leaves the size
    // at 0, so a matching size of 2048 needs its own handler.
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getFFTOrder, getFFTOrder, 0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getFFTSize, getFFTSize, 0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getBinSize, getBinSize, 0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getFFTOverlapCount, getFFTOverlapCount, 0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getNumChannels, getNumChannels, 0)
    KELVORA_BRIDGE_MOCK_1(void, addSamplesWithBuffer, addSamples, const std::shared_ptr<BridgedAudioBuffer>&, void())
    KELVORA_BRIDGE_MOCK_1(void, addListener, addListener, const std::shared_ptr<BridgedSpectrumAnalyzerListener>&,
                          void())
    KELVORA_BRIDGE_MOCK_1(void, removeListener, removeListener, const std::shared_ptr<BridgedSpectrumAnalyzerListener>&,
                          void())
};

// Never calls its callback itself: the code that holds the listener does.
class BridgedSpectrumAnalyzerListenerMock : public BridgedSpectrumAnalyzerListener
{
public:
    // Needed beside the constructor below, so that a listener can also be made first and given its
    // callback later through the setter.
    BridgedSpectrumAnalyzerListenerMock() = default;
    // Stores the callback without counting.
    explicit BridgedSpectrumAnalyzerListenerMock(Callback onAnalysisFrame)
    {
        // Bypasses setOnAnalysisFrame, so a test can still assert that the code under test never
        // replaced the callback.
        onAnalysisFrameValue = std::move(onAnalysisFrame);
    }

    KELVORA_BRIDGE_MOCK_CALLBACK(Callback, onAnalysisFrame, setOnAnalysisFrame, modifyOnAnalysisFrame)
};

// The fields and behaviour of BridgedAudioProcessorMock, for the processor-base protocol.
class BridgedProcessorBaseMock : public BridgedProcessorBase
{
public:
    // These lines repeat those of the audio processor mock because the two implement different
    // interfaces. A changed default has to be made in both places to keep them alike.
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterArray>, getParameters, getParameters,
                          std::make_shared<BridgedAudioProcessorParameterArrayMock>())
    KELVORA_BRIDGE_MOCK_0(std::shared_ptr<BridgedAudioProcessorParameterGroup>, getParameterTree, getParameterTree,
                          std::make_shared<BridgedAudioProcessorParameterGroupMock>())
    KELVORA_BRIDGE_MOCK_0(double, getSampleRate, getSampleRate, 0.0)
    KELVORA_BRIDGE_MOCK_0(std::int64_t, getBlockSize, getBlockSize, 0)
};

} // namespace kelvora::bridge::audio

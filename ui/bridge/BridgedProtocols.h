/*
 * Describes value trees, parameters, audio buffers, times and processors as abstract classes,
 * using nothing but the standard library, so that including code needs no JUCE header. The factory
 * at the end makes the values, identifiers and listeners that a caller passes in. Data goes one
 * way through the setters of trees and parameters, and news comes back through listener objects
 * whose callbacks receive further bridge objects. The order for events is fixed: make a listener,
 * set its callbacks, then register it with the object to follow.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The seam through which window-side code sees core objects without their types. Every object is reference
// counted (held by std::shared_ptr); results are never null. Integers are 64-bit, floats 32-bit, texts UTF-8.
// Names keep the words of the operations they stand for: getChildWithIndex(index) for "getChildWithIndex:".
namespace kelvora::bridge
{

// The common base of every bridge object, so that cast<T> can ask an object for its class.
class BridgedObject
{
public:
    // This virtual member makes each derived class polymorphic, which the dynamic cast below
    // requires, even for a class that adds no members of its own.
    virtual ~BridgedObject() = default;
};

// The object itself when it is an instance of T (or of a subclass of T), else none; none gives none.
template <typename T, typename U> std::shared_ptr<T> cast(const std::shared_ptr<U>& object)
{
    // The result shares ownership with the argument, so it keeps the object alive by itself. The
    // cast must be dynamic, because C++ forbids a static cast down from a virtual base.
    return std::dynamic_pointer_cast<T>(object);
}

// The classes refer to each other in a circle: a tree takes listeners, and a listener's callbacks
// take trees. A shared_ptr to a declared but not yet defined class is enough for those signatures.
class BridgedIdentifier;
class BridgedVar;
class BridgedValueTree;
class BridgedValueTreeListener;
class BridgedUndoManager;
class BridgedStringArray;
class BridgedAudioProcessorParameter;
class BridgedAudioProcessorParameterListener;
class BridgedAudioProcessorParameterArray;
class BridgedAudioProcessorParameterGroup;
class BridgedAudioProcessorParameterGroupArray;
class BridgedChangeBroadcaster;
class BridgedChangeListener;
class BridgedDestructionListener;

// Several bridge objects can stand for one node, since event forwarding makes a new one each time.
// Comparing pointers therefore doesn't tell whether two trees are the same; isIdenticalTo does.
class BridgedValueTree : public virtual BridgedObject
{
public:
    // Both refer to the same node.
    virtual bool isIdenticalTo(const std::shared_ptr<BridgedValueTree>& other) = 0;
    // Same type, properties and children, recursively.
    virtual bool isEquivalentTo(const std::shared_ptr<BridgedValueTree>& other) = 0;
    // Results are never null, so a null check on a returned tree tells nothing about whether there
    // is a node behind it; this does.
    virtual bool isValid() = 0;
    virtual std::shared_ptr<BridgedIdentifier> getType() = 0;
    virtual std::shared_ptr<BridgedVar> getPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name) = 0;
    // A null undo manager changes without an undo step. Gives the same node.
    virtual std::shared_ptr<BridgedValueTree>
    setPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name, const std::shared_ptr<BridgedVar>& newValue,
                        const std::shared_ptr<BridgedUndoManager>& undoManager) = 0;
    // Tells presence directly, which a null check on the result of getPropertyWithName cannot.
    virtual bool hasPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name) = 0;
    virtual std::int64_t getNumChildren() = 0;
    virtual std::shared_ptr<BridgedValueTree> getChildWithIndex(std::int64_t index) = 0;
    // The name looked for is the child's type, as getType gives it, so siblings of the same type
    // can't be told apart this way.
    virtual std::shared_ptr<BridgedValueTree> getChildWithName(const std::shared_ptr<BridgedIdentifier>& type) = 0;
    virtual void addChild(const std::shared_ptr<BridgedValueTree>& child, std::int64_t index,
                          const std::shared_ptr<BridgedUndoManager>& undoManager) = 0;
    // Spares the caller from working out an index for the end, which could be out of date if
    // another change came between.
    virtual void appendChild(const std::shared_ptr<BridgedValueTree>& child,
                             const std::shared_ptr<BridgedUndoManager>& undoManager) = 0;
    virtual void removeChild(const std::shared_ptr<BridgedValueTree>& child,
                             const std::shared_ptr<BridgedUndoManager>& undoManager) = 0;
    // JUCE takes the child out before putting it back, so the new index is its final place: moving
    // 0 to 2 in A, B, C gives B, C, A.
    virtual void moveChildWithCurrentIndex(std::int64_t currentIndex, std::int64_t newIndex,
                                           const std::shared_ptr<BridgedUndoManager>& undoManager) = 0;
    virtual std::string toXmlString() = 0;
    // The tree object holds a reference to a registered listener. Removing it may drop the last
    // one, even from inside one of its own callbacks.
    virtual void addListener(const std::shared_ptr<BridgedValueTreeListener>& listener) = 0;
    virtual void removeListener(const std::shared_ptr<BridgedValueTreeListener>& listener) = 0;
};

// Has no setters: to change a property, make a new value with the factory and pass it to
// setPropertyWithName. The caller picks the conversion, as the interface reports no type except
// void.
class BridgedVar : public virtual BridgedObject
{
public:
    virtual std::int64_t toInt() = 0;
    virtual bool toBool() = 0;
    // A float keeps 24 significant bits, so 16777217 comes back as 16777216 here, while a double
    // holds it exactly.
    virtual float toFloat() = 0;
    virtual double toDouble() = 0;
    virtual std::string toString() = 0;
    // Holds no value.
    virtual bool isVoid() = 0;
};

// Compare with equals and not by pointer: a property event brings a newly made identifier even
// when the name is one the caller already holds.
class BridgedIdentifier : public virtual BridgedObject
{
public:
    virtual bool equals(const std::shared_ptr<BridgedIdentifier>& other) = 0;
    virtual std::string toString() = 0;
};

class BridgedUuid : public virtual BridgedObject
{
public:
    virtual bool equals(const std::shared_ptr<BridgedUuid>& other) = 0;
    virtual std::string toString() = 0;
};

// The value, identifier and UUID classes declare their own toString without deriving from this
// one, so a cast to it succeeds only if the implementing class inherits it as well.
class BridgedStringConvertible : public virtual BridgedObject
{
public:
    virtual std::string toString() = 0;
};

// Texts are returned by value and stay valid after the array is gone.
class BridgedStringArray : public virtual BridgedObject
{
public:
    virtual std::string at(std::int64_t index) = 0;
    virtual std::int64_t size() = 0;
};

// Only carries an undo manager to the value-tree operations.
class BridgedUndoManager : public virtual BridgedObject
{
};

// toMilliseconds names the instant itself, while the calendar parts also depend on the time zone.
// The instant 0 at an offset of -3600 seconds is 23:00 on the last day of 1969, so its year is
// 1969 and its month 11.
class BridgedTime : public virtual BridgedObject
{
public:
    // Since 1970-01-01 00:00 UTC.
    virtual std::int64_t toMilliseconds() = 0;
    virtual std::int64_t getYear() = 0;
    // 0 to 11.
    virtual std::int64_t getMonth() = 0;
    virtual std::string getMonthNameWithThreeLetterVersion(bool threeLetterVersion) = 0;
    // Counts from 1, unlike the month: the first of March has month 2 and day 1.
    virtual std::int64_t getDayOfMonth() = 0;
    // 0 (Sunday) to 6.
    virtual std::int64_t getDayOfWeek() = 0;
    virtual std::int64_t getDayOfYear() = 0;
    virtual std::string getWeekdayNameWithThreeLetterVersion(bool threeLetterVersion) = 0;
    virtual std::int64_t getHours() = 0;
    virtual bool isAfternoon() = 0;
    // Hour 13 reads as 1 here, so isAfternoon is needed to tell it from one in the morning.
    virtual std::int64_t getHoursInAmPmFormat() = 0;
    virtual std::int64_t getMinutes() = 0;
    virtual std::int64_t getSeconds() = 0;
    // The part within the current second, not the whole time: 1500 ms since the epoch gives
    // getSeconds 1 and 500 here.
    virtual std::int64_t getMilliseconds() = 0;
    virtual bool isDaylightSavingTime() = 0;
    virtual std::string getTimeZone() = 0;
    // Signed, and in seconds because offsets need not be whole hours: five and a half hours ahead
    // of UTC is 19800.
    virtual std::int64_t getUTCOffsetSeconds() = 0;
    virtual std::string getUTCOffsetStringWithIncludeDividerCharacters(bool includeDividerCharacters) = 0;
    virtual std::string toStringWithIncludeDate(bool includeDate, bool includeTime, bool includeSeconds,
                                                bool use24HourClock) = 0;
    // strftime's format codes.
    virtual std::string formattedWithFormat(const std::string& format) = 0;
    virtual std::string toISO8601WithIncludeDividerCharacters(bool includeDividerCharacters) = 0;
};

// Samples are stored per channel, so a position is a channel's pointer plus a sample index below
// getNumSamples.
class BridgedAudioBuffer : public virtual BridgedObject
{
public:
    // The pointer owns nothing. Keep the buffer object for as long as the samples are read through
    // it.
    virtual const float* getReadPointerWithChannelNumber(std::int64_t channelNumber) = 0;
    // JUCE's buffer notes when it has been cleared and then reports levels of zero without looking
    // at the samples; asking for a write pointer removes that note. After clear(), ask again
    // rather than write through an older pointer.
    virtual float* getWritePointerWithChannelNumber(std::int64_t channelNumber) = 0;
    virtual void clear() = 0;
    virtual std::int64_t getNumChannels() = 0;
    virtual std::int64_t getNumSamples() = 0;
    // The largest absolute sample value in the range.
    virtual float getMagnitudeWithChannel(std::int64_t channel, std::int64_t startSample, std::int64_t numSamples) = 0;
    // Looks across the channels and gives the highest of their peaks: 0.2 and 0.5 give 0.5.
    virtual float getMagnitudeWithStartSample(std::int64_t startSample, std::int64_t numSamples) = 0;
    // The square root of the mean of the squares: samples 0.6 and -0.8 give about 0.71, where the
    // magnitude would be 0.8.
    virtual float getRMSLevelWithChannel(std::int64_t channel, std::int64_t startSample, std::int64_t numSamples) = 0;
};

class BridgedAudioProcessorParameter : public virtual BridgedObject
{
public:
    // Normalised, 0 to 1.
    virtual float getValue() = 0;
    // Takes the same normalised scale as getValue, not the parameter's own units. For a change by
    // hand, call it between beginChangeGesture and endChangeGesture, so that the host can treat
    // the movement as one.
    virtual void setValueNotifyingHost(float value) = 0;
    // Each begin needs its matching end, or the host goes on treating the control as held.
    virtual void beginChangeGesture() = 0;
    virtual void endChangeGesture() = 0;
    virtual float getDefaultValue() = 0;
    virtual std::string getNameWithMaximumStringLength(std::int64_t maximumStringLength) = 0;
    // The unit.
    virtual std::string getLabel() = 0;
    // Doesn't show by itself that the parameter moves in steps: JUCE reports a very large default
    // count for a continuous one. Ask isDiscrete first.
    virtual std::int64_t getNumSteps() = 0;
    virtual bool isDiscrete() = 0;
    virtual bool isBoolean() = 0;
    // Formats the value passed in, not the current one, so a control can show the text for a
    // position before setting it.
    virtual std::string getTextWithNormalisedValue(float normalisedValue, std::int64_t length) = 0;
    // The way back from text; the result is normalised and can go straight to
    // setValueNotifyingHost.
    virtual float getValueForText(const std::string& text) = 0;
    // The number that the listener callbacks pass to say which parameter changed, which lets one
    // listener serve several.
    virtual std::int64_t getParameterIndex() = 0;
    // Events are posted to the message thread, so a callback runs after the code that made the
    // change has moved on, even when that code is on the message thread too.
    virtual void addListener(const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener) = 0;
    virtual void removeListener(const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener) = 0;
    virtual std::string getCurrentValueAsText() = 0;
    virtual std::shared_ptr<BridgedStringArray> getAllValueStrings() = 0;
};

class BridgedAudioParameterFloat : public virtual BridgedAudioProcessorParameter
{
public:
    // In the parameter's own range.
    virtual float get() = 0;
    virtual void set(float value) = 0;
};

class BridgedAudioProcessorParameterGroup : public virtual BridgedObject
{
public:
    virtual std::string getID() = 0;
    virtual std::string getName() = 0;
    virtual std::string getSeparator() = 0;
    virtual std::shared_ptr<BridgedAudioProcessorParameterGroup> getParent() = 0;
    // For a group holding B, which itself holds C, false gives B alone and true gives B and C.
    virtual std::shared_ptr<BridgedAudioProcessorParameterGroupArray> getSubgroupsWithRecursive(bool recursive) = 0;
    virtual std::shared_ptr<BridgedAudioProcessorParameterArray> getParametersWithRecursive(bool recursive) = 0;
    // Gives the nested groups that lead down to the parameter, not the parameter's neighbours.
    virtual std::shared_ptr<BridgedAudioProcessorParameterGroupArray>
    getGroupsForParameter(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) = 0;
};

// An element is a shared pointer of its own and may be kept after the array is dropped.
class BridgedAudioProcessorParameterArray : public virtual BridgedObject
{
public:
    virtual std::shared_ptr<BridgedAudioProcessorParameter> at(std::int64_t index) = 0;
    virtual std::int64_t size() = 0;
};

class BridgedAudioProcessorParameterGroupArray : public virtual BridgedObject
{
public:
    virtual std::shared_ptr<BridgedAudioProcessorParameterGroup> at(std::int64_t index) = 0;
    virtual std::int64_t size() = 0;
};

class BridgedAudioProcessor : public virtual BridgedObject
{
public:
    // The flat list; getParameterTree gives the parameters arranged in their groups.
    virtual std::shared_ptr<BridgedAudioProcessorParameterArray> getParameters() = 0;
    virtual std::shared_ptr<BridgedAudioProcessorParameterGroup> getParameterTree() = 0;
    // In JUCE this is 0 until the processor has been prepared, so test it before dividing. With
    // 48000 and a block size of 512, a block lasts about 10.7 ms.
    virtual double getSampleRate() = 0;
    virtual std::int64_t getBlockSize() = 0;
};

// A message says that something changed, not what, so the callback has to read the new state
// itself. JUCE merges messages sent before delivery: three quick changes may give one callback.
class BridgedChangeBroadcaster : public virtual BridgedObject
{
public:
    virtual void addChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) = 0;
    virtual void removeChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) = 0;
};

// The callback gets no argument, so code that follows several objects needs a listener for each to
// know which one is going.
class BridgedDestructionBroadcaster : public virtual BridgedObject
{
public:
    virtual void addDestructionListener(const std::shared_ptr<BridgedDestructionListener>& listener) = 0;
    virtual void removeDestructionListener(const std::shared_ptr<BridgedDestructionListener>& listener) = 0;
};

// Listeners: one callback property per event; an empty callback ignores its event. Set the callbacks before the
// listener is registered.
class BridgedValueTreeListener : public virtual BridgedObject
{
public:
    using PropertyChanged =
        std::function<void(std::shared_ptr<BridgedValueTree> tree, std::shared_ptr<BridgedIdentifier> property)>;
    using ChildAdded =
        std::function<void(std::shared_ptr<BridgedValueTree> parent, std::shared_ptr<BridgedValueTree> child)>;
    using ChildRemoved = std::function<void(std::shared_ptr<BridgedValueTree> parent,
                                            std::shared_ptr<BridgedValueTree> child, std::int64_t index)>;
    using ChildOrderChanged =
        std::function<void(std::shared_ptr<BridgedValueTree> parent, std::int64_t oldIndex, std::int64_t newIndex)>;
    using ParentChanged = std::function<void(std::shared_ptr<BridgedValueTree> tree)>;
    using Redirected = std::function<void(std::shared_ptr<BridgedValueTree> tree)>;

    // Returns the stored callback and raises no event; whoever reports an event fetches it, checks
    // that it isn't empty and calls it. Tree callbacks run on the thread that changed the tree.
    virtual PropertyChanged valueTreePropertyChanged() = 0;
    virtual void setValueTreePropertyChanged(PropertyChanged callback) = 0;
    virtual ChildAdded valueTreeChildAdded() = 0;
    virtual void setValueTreeChildAdded(ChildAdded callback) = 0;
    // The index is the place the child had before removal; the parent no longer holds it there.
    virtual ChildRemoved valueTreeChildRemoved() = 0;
    virtual void setValueTreeChildRemoved(ChildRemoved callback) = 0;
    virtual ChildOrderChanged valueTreeChildOrderChanged() = 0;
    virtual void setValueTreeChildOrderChanged(ChildOrderChanged callback) = 0;
    virtual ParentChanged valueTreeParentChanged() = 0;
    virtual void setValueTreeParentChanged(ParentChanged callback) = 0;
    virtual Redirected valueTreeRedirected() = 0;
    virtual void setValueTreeRedirected(Redirected callback) = 0;
};

class BridgedAudioProcessorParameterListener : public virtual BridgedObject
{
public:
    using ValueChanged = std::function<void(std::int64_t parameterIndex, float newValue)>;
    using GestureChanged = std::function<void(std::int64_t parameterIndex, bool gestureIsStarting)>;

    virtual ValueChanged parameterValueChanged() = 0;
    virtual void setParameterValueChanged(ValueChanged callback) = 0;
    // The flag passed is true at the start of a gesture and false at its end.
    virtual GestureChanged parameterGestureChanged() = 0;
    virtual void setParameterGestureChanged(GestureChanged callback) = 0;
};

class BridgedChangeListener : public virtual BridgedObject
{
public:
    using Callback = std::function<void(std::shared_ptr<BridgedChangeBroadcaster> source)>;

    // The source arrives as a newly made object, so its pointer won't match the one the listener
    // was registered with.
    virtual Callback changeListenerCallback() = 0;
    virtual void setChangeListenerCallback(Callback callback) = 0;
};

class BridgedDestructionListener : public virtual BridgedObject
{
public:
    using Callback = std::function<void()>;

    virtual Callback callback() = 0;
    virtual void setCallback(Callback callback) = 0;
};

// Makes new core-side objects for code that must not name their classes.
class CoreObjectWrappers_BridgedObjectFactory
{
public:
    // Needed here because the factory doesn't derive from BridgedObject.
    virtual ~CoreObjectWrappers_BridgedObjectFactory() = default;

    virtual std::shared_ptr<BridgedAudioProcessorParameterListener>
    makeBridgedAudioProcessorParameterListener() const = 0;
    // Gives access in real units to a parameter that the caller holds by its general class.
    virtual std::shared_ptr<BridgedAudioParameterFloat>
    makeBridgedAudioParameterFloat(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const = 0;
    // The makers have separate names because overloads would misfire: a plain 5 converts equally
    // well to several of these types, and a string literal would choose bool over std::string.
    virtual std::shared_ptr<BridgedVar> makeBridgedVarFromInt(std::int64_t value) const = 0;
    virtual std::shared_ptr<BridgedVar> makeBridgedVarFromBool(bool value) const = 0;
    virtual std::shared_ptr<BridgedVar> makeBridgedVarFromFloat(float value) const = 0;
    virtual std::shared_ptr<BridgedVar> makeBridgedVarFromDouble(double value) const = 0;
    virtual std::shared_ptr<BridgedVar> makeBridgedVarFromString(const std::string& value) const = 0;
    virtual std::shared_ptr<BridgedIdentifier> makeBridgedIdentifier(const std::string& name) const = 0;
    // The type must be given now, as BridgedValueTree offers no way to change it later.
    virtual std::shared_ptr<BridgedValueTree>
    makeBridgedValueTree(const std::shared_ptr<BridgedIdentifier>& type) const = 0;
    virtual std::shared_ptr<BridgedValueTreeListener> makeBridgedValueTreeListener() const = 0;
    virtual std::shared_ptr<BridgedChangeListener> makeBridgedChangeListener() const = 0;
    // JUCE leaves newly allocated samples uninitialised, so call clear() or write them all before
    // reading.
    virtual std::shared_ptr<BridgedAudioBuffer>
    makeBridgedAudioBufferWithNumChannelsToAllocate(std::int64_t numChannelsToAllocate,
                                                    std::int64_t numSamplesToAllocate) const = 0;
    virtual std::shared_ptr<BridgedDestructionListener> makeBridgedDestructionListener() const = 0;
    virtual std::shared_ptr<BridgedUuid> makeBridgedUuid() const = 0;
    virtual std::shared_ptr<BridgedUuid> makeBridgedUuid(const std::string& text) const = 0;
};

} // namespace kelvora::bridge

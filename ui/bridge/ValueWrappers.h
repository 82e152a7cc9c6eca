#pragma once

#include "ui/bridge/BridgedProtocols.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <vector>

// Wrappers over the core's value types. Each holds its own copy of one JUCE value and forwards every
// operation to the JUCE member of the same meaning.
namespace kelvora::bridge
{

class ValueTreeBridgingListenerWrapper;

// JUCE text from a UTF-8 text, and back.
juce::String toJuce(const std::string& text);
std::string fromJuce(const juce::String& text);

// A 64-bit index or count as JUCE's int: values outside int's range become -1, which JUCE reads as "no such
// element" (and as "the end" where it inserts or moves).
int toJuceIndex(std::int64_t index);

class JuceValueTreeWrapper final : public BridgedValueTree
{
public:
    explicit JuceValueTreeWrapper(const juce::ValueTree* valueTree);
    ~JuceValueTreeWrapper() override;

    bool isIdenticalTo(const std::shared_ptr<BridgedValueTree>& other) override;
    bool isEquivalentTo(const std::shared_ptr<BridgedValueTree>& other) override;
    bool isValid() override;
    std::shared_ptr<BridgedIdentifier> getType() override;
    std::shared_ptr<BridgedVar> getPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name) override;
    std::shared_ptr<BridgedValueTree>
    setPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name, const std::shared_ptr<BridgedVar>& newValue,
                        const std::shared_ptr<BridgedUndoManager>& undoManager) override;
    bool hasPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name) override;
    std::int64_t getNumChildren() override;
    std::shared_ptr<BridgedValueTree> getChildWithIndex(std::int64_t index) override;
    std::shared_ptr<BridgedValueTree> getChildWithName(const std::shared_ptr<BridgedIdentifier>& type) override;
    void addChild(const std::shared_ptr<BridgedValueTree>& child, std::int64_t index,
                  const std::shared_ptr<BridgedUndoManager>& undoManager) override;
    void appendChild(const std::shared_ptr<BridgedValueTree>& child,
                     const std::shared_ptr<BridgedUndoManager>& undoManager) override;
    void removeChild(const std::shared_ptr<BridgedValueTree>& child,
                     const std::shared_ptr<BridgedUndoManager>& undoManager) override;
    void moveChildWithCurrentIndex(std::int64_t currentIndex, std::int64_t newIndex,
                                   const std::shared_ptr<BridgedUndoManager>& undoManager) override;
    std::string toXmlString() override;
    // The listener hears this wrapper's own juce::ValueTree, as JUCE keeps listeners per handle: remove it
    // through the same wrapper. The wrapper keeps the listener alive while it is registered.
    void addListener(const std::shared_ptr<BridgedValueTreeListener>& listener) override;
    void removeListener(const std::shared_ptr<BridgedValueTreeListener>& listener) override;

    juce::ValueTree* getInternalPtr() const { return _internal.get(); }

private:
    // Listeners registered through this wrapper, held so that none is freed while JUCE can still call it.
    std::vector<std::shared_ptr<ValueTreeBridgingListenerWrapper>> registered;
    // Declared after registered: the tree (with its listener list) goes first.
    std::unique_ptr<juce::ValueTree> _internal;
};

class JuceVarWrapper final : public BridgedVar
{
public:
    explicit JuceVarWrapper(const juce::var* value) : _internal(std::make_unique<juce::var>(*value)) {}

    std::int64_t toInt() override { return static_cast<int>(*_internal); }
    bool toBool() override { return static_cast<bool>(*_internal); }
    float toFloat() override { return static_cast<float>(static_cast<double>(*_internal)); }
    double toDouble() override { return static_cast<double>(*_internal); }
    std::string toString() override { return fromJuce(_internal->toString()); }
    bool isVoid() override { return _internal->isVoid(); }

    juce::var* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::var> _internal;
};

class JuceIdentifierWrapper final : public BridgedIdentifier
{
public:
    explicit JuceIdentifierWrapper(const juce::Identifier* identifier)
        : _internal(std::make_unique<juce::Identifier>(*identifier))
    {
    }

    bool equals(const std::shared_ptr<BridgedIdentifier>& other) override;
    std::string toString() override { return fromJuce(_internal->toString()); }

    juce::Identifier* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::Identifier> _internal;
};

class JuceUuidWrapper final : public BridgedUuid
{
public:
    explicit JuceUuidWrapper(const juce::Uuid* uuid) : _internal(std::make_unique<juce::Uuid>(*uuid)) {}

    bool equals(const std::shared_ptr<BridgedUuid>& other) override;
    // 32 lower-case hexadecimal digits, no dashes.
    std::string toString() override { return fromJuce(_internal->toString()); }

    juce::Uuid* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::Uuid> _internal;
};

class JuceStringArrayWrapper final : public BridgedStringArray
{
public:
    explicit JuceStringArrayWrapper(const juce::StringArray* strings)
        : _internal(std::make_unique<juce::StringArray>(*strings))
    {
    }

    // The empty text for an index out of range.
    std::string at(std::int64_t index) override;
    std::int64_t size() override { return _internal->size(); }

    juce::StringArray* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::StringArray> _internal;
};

// A point in time; read in local time where JUCE uses local time.
class JuceTimeWrapper final : public BridgedTime
{
public:
    explicit JuceTimeWrapper(const juce::Time* time) : _internal(std::make_unique<juce::Time>(*time)) {}

    std::int64_t toMilliseconds() override { return _internal->toMilliseconds(); }
    std::int64_t getYear() override { return _internal->getYear(); }
    std::int64_t getMonth() override { return _internal->getMonth(); }
    std::string getMonthNameWithThreeLetterVersion(bool threeLetterVersion) override
    {
        return fromJuce(_internal->getMonthName(threeLetterVersion));
    }
    std::int64_t getDayOfMonth() override { return _internal->getDayOfMonth(); }
    std::int64_t getDayOfWeek() override { return _internal->getDayOfWeek(); }
    std::int64_t getDayOfYear() override { return _internal->getDayOfYear(); }
    std::string getWeekdayNameWithThreeLetterVersion(bool threeLetterVersion) override
    {
        return fromJuce(_internal->getWeekdayName(threeLetterVersion));
    }
    std::int64_t getHours() override { return _internal->getHours(); }
    bool isAfternoon() override { return _internal->isAfternoon(); }
    std::int64_t getHoursInAmPmFormat() override { return _internal->getHoursInAmPmFormat(); }
    std::int64_t getMinutes() override { return _internal->getMinutes(); }
    std::int64_t getSeconds() override { return _internal->getSeconds(); }
    std::int64_t getMilliseconds() override { return _internal->getMilliseconds(); }
    bool isDaylightSavingTime() override { return _internal->isDaylightSavingTime(); }
    std::string getTimeZone() override { return fromJuce(_internal->getTimeZone()); }
    std::int64_t getUTCOffsetSeconds() override { return _internal->getUTCOffsetSeconds(); }
    std::string getUTCOffsetStringWithIncludeDividerCharacters(bool includeDividerCharacters) override
    {
        return fromJuce(_internal->getUTCOffsetString(includeDividerCharacters));
    }
    std::string toStringWithIncludeDate(bool includeDate, bool includeTime, bool includeSeconds,
                                        bool use24HourClock) override
    {
        return fromJuce(_internal->toString(includeDate, includeTime, includeSeconds, use24HourClock));
    }
    std::string formattedWithFormat(const std::string& format) override
    {
        return fromJuce(_internal->formatted(toJuce(format)));
    }
    std::string toISO8601WithIncludeDividerCharacters(bool includeDividerCharacters) override
    {
        return fromJuce(_internal->toISO8601(includeDividerCharacters));
    }

    juce::Time* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::Time> _internal;
};

// An identifier from text; the empty text gives JUCE's null identifier (JUCE refuses an empty name).
juce::Identifier identifierFrom(const juce::String& name);

} // namespace kelvora::bridge

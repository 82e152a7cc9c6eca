/*
 * Checks preferences against their definitions both when they are set and when they are read,
 * since the file behind the tree can hold anything. Until bind finds its child tree, setting still
 * validates but stores nothing, and reading gives defaults.
 */
#include "core/storage/UserPreferenceRepository.h"

#include <stdexcept>

namespace kelvora
{
namespace
{

const UserPreferenceItemMetadata& definitionOf(const juce::Identifier& id)
{
    if (const auto* entry = findUserPreferenceDefinition(id))
        return *entry;
    throw std::runtime_error("Unknown preference ID.");
}

// Float values are rounded to single precision and widened again, so 0.1 comes back as about
// 0.1000000015.
juce::var convert(const juce::var& value, int32_t type)
{
    switch (static_cast<UserPreferenceType>(type))
    {
    case UserPreferenceType::Int:
        return static_cast<int>(value);
    case UserPreferenceType::Float:
        return static_cast<double>(static_cast<float>(static_cast<double>(value)));
    case UserPreferenceType::Bool:
        return static_cast<bool>(value);
    case UserPreferenceType::String:
    default:
        return value;
    }
}

// Ten digits are enough for any int and keep the later 64-bit parse from overflowing; a lone "-"
// fails because no digits remain.
bool isIntegerText(const juce::String& text)
{
    const auto digits = text.startsWithChar('-') ? text.substring(1) : text;
    return digits.isNotEmpty() && digits.length() <= 10 && digits.containsOnly("0123456789");
}

// After a reload every value is text, so a stored integer preference is taken when it is an
// integer or the text of a whole number in range ("4", not "4.0", "abc" or "99999999999") and
// the validator accepts it.
bool storedValueIsValid(const UserPreferenceItemMetadata& entry, const juce::var& stored, const juce::var& converted)
{
    if (static_cast<UserPreferenceType>(entry.type) == UserPreferenceType::Int)
    {
        // The comparison catches text beyond the int range: "3000000000" passes the digit test,
        // but no int equals it.
        const bool wholeNumber =
            stored.isInt() || (stored.isString() && isIntegerText(stored.toString()) &&
                               stored.toString().getLargeIntValue() == static_cast<int>(converted));
        if (!wholeNumber)
            return false;
    }
    try
    {
        if (entry.validator)
            entry.validator(converted);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

void UserPreferenceRepository::bind(const juce::ValueTree& sharedStorageTree)
{
    // A ValueTree refers to shared data, so later writes through this member change the shared
    // storage itself.
    tree = sharedStorageTree.getChildWithName(IDs::userPreferences);
    if (!tree.isValid())
        return;
    for (const auto& entry : userPreferenceDefinitions)
        if (!tree.hasProperty(entry.id))
            tree.setProperty(entry.id, entry.defaultValue, nullptr);
}

void UserPreferenceRepository::setPreference(const juce::Identifier& id, const juce::var& value)
{
    const auto& entry = definitionOf(id);
    // Runs before the store, so a rejected value leaves the tree unchanged. It sees the value as
    // passed, whereas reading validates the converted one.
    if (entry.validator)
        entry.validator(value);
    if (tree.isValid())
        tree.setProperty(id, value, nullptr);
}

juce::var UserPreferenceRepository::getPreference(const juce::Identifier& id) const
{
    const auto& entry = definitionOf(id);
    if (tree.isValid() && tree.hasProperty(id))
    {
        const auto& stored = tree.getProperty(id);
        auto converted = convert(stored, entry.type);
        if (storedValueIsValid(entry, stored, converted))
            return converted;
    }
    // The default is converted too, so callers get the same type on either path.
    return convert(entry.defaultValue, entry.type);
}

} // namespace kelvora

#pragma once

#include "ui/basics/reactive/ObservableObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::ui
{

// One host-automatable parameter as the plug-in framework models it: its value is normalised to 0...1.
class AudioProcessorParameter
{
public:
    virtual ~AudioProcessorParameter() = default;
    // Index in its processor.
    virtual std::int64_t parameterIndex() const = 0;
    virtual float defaultValue() const = 0;
    virtual std::string currentValueAsText() const = 0;
    virtual std::string name() const = 0;
    // Unit label.
    virtual std::string label() const = 0;
    virtual void beginChangeGesture() = 0;
    virtual void endChangeGesture() = 0;
    // Sets the normalised value and tells the host.
    virtual void setValueNotifyingHost(float normalisedValue) = 0;
    virtual void setValueToDefault() = 0;
    virtual float normalizedValue() const = 0;
    virtual std::int64_t numSteps() const = 0;
    virtual bool isDiscrete() const = 0;
    virtual bool isBoolean() const = 0;
    virtual std::string getText(float normalisedValue) const = 0;
    virtual float getValueForText(const std::string& text) const = 0;
    // The text of every step.
    virtual std::vector<std::string> allValueStrings() const = 0;
};

class AudioParameterFloat : public virtual AudioProcessorParameter
{
public:
    // The value in the parameter's own range.
    virtual float rangedValue() const = 0;
    virtual void setRangedValueNotifyingHost(float value) = 0;
};

// The kit's panels take parameters that announce their changes.
class ObservableAudioProcessorParameter : public virtual AudioProcessorParameter, public virtual ObservableObject
{
};

class ObservableAudioParameterFloat : public virtual ObservableAudioProcessorParameter,
                                      public virtual AudioParameterFloat
{
};

// A node of a parameter tree.
template <typename AudioParameter, typename SubGroup> class AudioProcessorParameterGroup
{
public:
    using AudioParameterType = AudioParameter;
    virtual ~AudioProcessorParameterGroup() = default;
    virtual std::vector<std::shared_ptr<SubGroup>> subGroups() const = 0;
    virtual std::vector<std::shared_ptr<AudioParameter>> parameters() const = 0;
};

template <typename AudioParameter, typename AudioParameterGroup> class AudioProcessor
{
public:
    virtual ~AudioProcessor() = default;
    // Every parameter, flat.
    virtual std::vector<std::shared_ptr<AudioParameter>> processorParameters() const = 0;
    // The root of the parameter tree.
    virtual std::shared_ptr<AudioParameterGroup> processorParameterTree() const = 0;
};

} // namespace kelvora::ui

/*
 * Turns plain values and bridge arguments into JUCE objects and hands them out inside native
 * wrappers. The var makers share makeVar, so the C++ type passed to it decides the type the var
 * stores. An argument that is itself a bridge object is first cast to its native wrapper, and a
 * failed cast leads to an empty or null core value, not to an exception. The audio buffer maker is
 * the one that checks its numbers and throws explicitly.
 */
#include "ui/bridge/ObjectFactory.h"

#include "ui/bridge/AudioObjectWrappers.h"
#include "ui/bridge/BridgingListeners.h"
#include "ui/bridge/ValueWrappers.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace kelvora::bridge
{

namespace
{

std::shared_ptr<BridgedVar> makeVar(const juce::var& value)
{
    return std::make_shared<JuceVarWrapper>(&value);
}

} // namespace

std::shared_ptr<BridgedAudioProcessorParameterListener>
CoreObjectWrappersNative_ObjectFactory::makeBridgedAudioProcessorParameterListener() const
{
    return std::make_shared<AudioProcessorParameterBridgingListenerWrapper>();
}

std::shared_ptr<BridgedAudioParameterFloat> CoreObjectWrappersNative_ObjectFactory::makeBridgedAudioParameterFloat(
    const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const
{
    // Two steps can fail: the argument may be no native wrapper, or its core parameter may be of
    // another kind, such as a choice parameter. Both leave core null, but in the second case the
    // owner guard is still handed on, because it comes from the wrapper and not from the float
    // cast.
    auto native = cast<JuceAudioProcessorParameterWrapper>(parameter);
    auto* core = native != nullptr ? dynamic_cast<juce::AudioParameterFloat*>(native->getInternalPtr()) : nullptr;
    return std::make_shared<JuceAudioParameterFloatWrapper>(core,
                                                            native != nullptr ? native->getOwnerGuard() : nullptr);
}

std::shared_ptr<BridgedVar> CoreObjectWrappersNative_ObjectFactory::makeBridgedVarFromInt(std::int64_t value) const
{
    // Going through the unsigned types keeps the low 32 bits: 4294967297 becomes 1 and 2147483648
    // becomes -2147483648. The last cast matters too, as a 64-bit argument would select a
    // different var type.
    return makeVar(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value))));
}

std::shared_ptr<BridgedVar> CoreObjectWrappersNative_ObjectFactory::makeBridgedVarFromBool(bool value) const
{
    // Passing the bool itself would make a var of type bool, not int.
    return makeVar(value ? 1 : 0);
}

std::shared_ptr<BridgedVar> CoreObjectWrappersNative_ObjectFactory::makeBridgedVarFromFloat(float value) const
{
    // Widening is exact, so 0.1f is stored as about 0.10000000149, not as the double 0.1.
    return makeVar(static_cast<double>(value));
}

std::shared_ptr<BridgedVar> CoreObjectWrappersNative_ObjectFactory::makeBridgedVarFromDouble(double value) const
{
    return makeVar(value);
}

std::shared_ptr<BridgedVar>
CoreObjectWrappersNative_ObjectFactory::makeBridgedVarFromString(const std::string& value) const
{
    return makeVar(toJuce(value));
}

std::shared_ptr<BridgedIdentifier>
CoreObjectWrappersNative_ObjectFactory::makeBridgedIdentifier(const std::string& name) const
{
    const auto identifier = identifierFrom(toJuce(name));
    return std::make_shared<JuceIdentifierWrapper>(&identifier);
}

std::shared_ptr<BridgedValueTree>
CoreObjectWrappersNative_ObjectFactory::makeBridgedValueTree(const std::shared_ptr<BridgedIdentifier>& type) const
{
    auto native = cast<JuceIdentifierWrapper>(type);
    const auto id = native != nullptr ? *native->getInternalPtr() : juce::Identifier();
    // This is a local handle to a shared node. The wrapper's constructor copies the handle, so the
    // node outlives this call.
    const juce::ValueTree tree(id);
    return std::make_shared<JuceValueTreeWrapper>(&tree);
}

std::shared_ptr<BridgedValueTreeListener> CoreObjectWrappersNative_ObjectFactory::makeBridgedValueTreeListener() const
{
    return std::make_shared<ValueTreeBridgingListenerWrapper>();
}

std::shared_ptr<BridgedChangeListener> CoreObjectWrappersNative_ObjectFactory::makeBridgedChangeListener() const
{
    return std::make_shared<BridgingChangeListenerWrapper>();
}

std::shared_ptr<BridgedAudioBuffer>
CoreObjectWrappersNative_ObjectFactory::makeBridgedAudioBufferWithNumChannelsToAllocate(
    std::int64_t numChannelsToAllocate, std::int64_t numSamplesToAllocate) const
{
    constexpr auto limit = std::numeric_limits<int>::max();
    // Both counts are checked before the casts to int below, which would otherwise wrap:
    // 4294967298 channels would become 2.
    if (numChannelsToAllocate < 0 || numSamplesToAllocate < 0 || numChannelsToAllocate > limit ||
        numSamplesToAllocate > limit)
        throw std::invalid_argument("buffer counts must lie in 0 to 2147483647");
    // JUCE's buffer does not report a failed allocation (it writes its channel list through the null block), so
    // the block is tried first. Both counts fit in 31 bits, so the size fits in 64.
    const auto bytes = static_cast<std::size_t>(numChannelsToAllocate) *
                           (static_cast<std::size_t>(numSamplesToAllocate) * sizeof(float) + sizeof(float*)) +
                       64;
    // For 2 channels of 512 samples and 8-byte pointers, bytes is 2 * (2048 + 8) + 64 = 4176. The
    // probe is released before the buffer is made, so the two are not held together.
    if (void* probe = ::operator new(bytes, std::nothrow))
        ::operator delete(probe);
    else
        throw std::bad_alloc();
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(static_cast<int>(numChannelsToAllocate),
                                                             static_cast<int>(numSamplesToAllocate));
    return std::make_shared<JuceAudioSampleBufferWrapper>(std::move(buffer));
}

std::shared_ptr<BridgedDestructionListener>
CoreObjectWrappersNative_ObjectFactory::makeBridgedDestructionListener() const
{
    return std::make_shared<BridgingDestructionListenerWrapper>();
}

std::shared_ptr<BridgedUuid> CoreObjectWrappersNative_ObjectFactory::makeBridgedUuid() const
{
    const juce::Uuid uuid;
    return std::make_shared<JuceUuidWrapper>(&uuid);
}

std::shared_ptr<BridgedUuid> CoreObjectWrappersNative_ObjectFactory::makeBridgedUuid(const std::string& text) const
{
    // JUCE skips characters that are not hex digits, so the same id with or without dashes gives
    // the same Uuid.
    const juce::Uuid uuid(toJuce(text));
    return std::make_shared<JuceUuidWrapper>(&uuid);
}

} // namespace kelvora::bridge

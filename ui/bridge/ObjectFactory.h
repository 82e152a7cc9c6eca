#pragma once

#include "ui/bridge/BridgedProtocols.h"

namespace kelvora::bridge
{

// Makes the native bridge objects. Every result is new and held by the caller.
class CoreObjectWrappersNative_ObjectFactory : public CoreObjectWrappers_BridgedObjectFactory
{
public:
    std::shared_ptr<BridgedAudioProcessorParameterListener> makeBridgedAudioProcessorParameterListener() const override;
    // A float wrapper of no parameter when the argument's core parameter is gone or is no float parameter.
    std::shared_ptr<BridgedAudioParameterFloat>
    makeBridgedAudioParameterFloat(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const override;
    // A var of type int with the low 32 bits of the value.
    std::shared_ptr<BridgedVar> makeBridgedVarFromInt(std::int64_t value) const override;
    // A var of type int: 1 or 0.
    std::shared_ptr<BridgedVar> makeBridgedVarFromBool(bool value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromFloat(float value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromDouble(double value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromString(const std::string& value) const override;
    std::shared_ptr<BridgedIdentifier> makeBridgedIdentifier(const std::string& name) const override;
    // A new node of the type, without properties, children or parent.
    std::shared_ptr<BridgedValueTree>
    makeBridgedValueTree(const std::shared_ptr<BridgedIdentifier>& type) const override;
    std::shared_ptr<BridgedValueTreeListener> makeBridgedValueTreeListener() const override;
    std::shared_ptr<BridgedChangeListener> makeBridgedChangeListener() const override;
    // Samples not cleared, clear mark off. Throws std::bad_alloc when they cannot be allocated, and
    // std::invalid_argument for a negative count or one beyond 32 bits.
    std::shared_ptr<BridgedAudioBuffer>
    makeBridgedAudioBufferWithNumChannelsToAllocate(std::int64_t numChannelsToAllocate,
                                                    std::int64_t numSamplesToAllocate) const override;
    std::shared_ptr<BridgedDestructionListener> makeBridgedDestructionListener() const override;
    std::shared_ptr<BridgedUuid> makeBridgedUuid() const override;
    std::shared_ptr<BridgedUuid> makeBridgedUuid(const std::string& text) const override;
};

} // namespace kelvora::bridge

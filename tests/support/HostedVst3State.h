#pragma once

#include <cstdint>
#include <cstring>
#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include <string>

namespace kelvora::test
{

// JUCE's VST3 hosting keeps a hosted plug-in's state as XML ("VST3PluginState") holding the plug-in
// component's own bytes in base64 under "IComponent"; JUCE's VST3 client appends its private data
// (a bypass tree, its size and "JUCEPrivateData") after the processor's bytes. These two functions go
// between the processor's own state bytes and what HeadlessHost saves and restores.

// The state HeadlessHost::restoreState takes for a processor whose getStateInformation wrote these bytes.
inline juce::MemoryBlock wrapHostedVst3State(const std::string& processorState)
{
    juce::XmlElement state("VST3PluginState");
    const juce::MemoryBlock bytes(processorState.data(), processorState.size());
    state.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(state, wrapped);
    return wrapped;
}

// The processor's own bytes inside what HeadlessHost::saveState returned; nothing when it is not a hosted
// VST3 state.
inline std::optional<std::string> unwrapHostedVst3State(const juce::MemoryBlock& saved)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    if (xml == nullptr || !xml->hasTagName("VST3PluginState"))
        return std::nullopt;
    const auto* component = xml->getChildByName("IComponent");
    if (component == nullptr)
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!bytes.fromBase64Encoding(component->getAllSubText()))
        return std::nullopt;

    const char* data = static_cast<const char*>(bytes.getData());
    std::uint64_t size = bytes.getSize();
    static constexpr char magic[] = "JUCEPrivateData";
    constexpr std::uint64_t magicSize = sizeof magic - 1;
    if (size >= magicSize + 2 * sizeof(std::uint64_t) && std::memcmp(data + size - magicSize, magic, magicSize) == 0)
    {
        // ... processor bytes, int64 0, private data, int64 private size, magic
        std::uint64_t privateSize = 0;
        std::memcpy(&privateSize, data + size - magicSize - sizeof privateSize, sizeof privateSize);
        const std::uint64_t trailer = privateSize + magicSize + 2 * sizeof(std::uint64_t);
        if (trailer > size)
            return std::nullopt;
        size -= trailer;
    }
    return std::string(data, static_cast<size_t>(size));
}

} // namespace kelvora::test

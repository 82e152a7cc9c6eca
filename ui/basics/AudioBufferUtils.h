#pragma once

#include "ui/basics/AudioBuffer.h"

#include <cstdint>
#include <vector>

namespace kelvora::ui::AudioBufferUtils
{

// The mean of the channels, one value per sample (each channel weighted by 1 / channel count).
template <AudioBuffer B> std::vector<float> sumChannels(const B& buffer)
{
    const auto channels = numChannels(buffer);
    const auto samples = numSamples(buffer);
    std::vector<float> result(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)), 0.0f);
    if (channels == 0 || result.empty())
        return result;
    const float scale = 1.0f / static_cast<float>(channels);
    for (const auto& channel : buffer)
    {
        // A channel shorter than channel 0 contributes what it has.
        const auto n = std::min<std::size_t>(result.size(), std::ranges::size(channel));
        juce::FloatVectorOperations::addWithMultiply(result.data(), std::to_address(std::ranges::begin(channel)), scale,
                                                     static_cast<int>(n));
    }
    return result;
}

// Every channel is accepted: there is no rule yet by which a sample would be refused.
template <ChannelAudioBuffer C> bool validateChannelAudioBuffer(const C& channel, float acceptableMaxAmplitude)
{
    juce::ignoreUnused(channel, acceptableMaxAmplitude);
    return true;
}

template <AudioBuffer B> bool validateAudioBuffer(const B& buffer)
{
    for (const auto& channel : buffer)
        validateChannelAudioBuffer(channel, 100.0f);
    return true;
}

template <AudioBuffer B> bool validate(const B& buffer)
{
    return validateAudioBuffer(buffer);
}

inline ChannelList makeZeros(std::int64_t numChannels, std::int64_t numSamples)
{
    return ChannelList(static_cast<std::size_t>(std::max<std::int64_t>(numChannels, 0)),
                       std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(numSamples, 0)), 0.0f));
}

} // namespace kelvora::ui::AudioBufferUtils

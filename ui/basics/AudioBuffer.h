#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <juce_audio_basics/juce_audio_basics.h>
#include <ranges>
#include <span>
#include <vector>

namespace kelvora::ui
{

// One channel of samples: any sized range of floats stored in one block (a vector, a span over a host's
// buffer). The measuring and mixing routines read a channel as one block, so a range whose samples are not
// contiguous (a deque) is refused.
template <typename C>
concept ChannelAudioBuffer = std::ranges::contiguous_range<const C> && std::ranges::sized_range<const C> &&
                             std::same_as < std::ranges::range_value_t<const C>,
float > ;

// Channels of equal length, in channel order.
template <typename B>
concept AudioBuffer = std::ranges::random_access_range<const B> && std::ranges::sized_range<const B> &&
    ChannelAudioBuffer<std::ranges::range_value_t<const B>>;

// The buffer the window's providers and mocks pass around: a list of channels, each a list of floats.
using ChannelList = std::vector<std::vector<float>>;

// A buffer over channels that someone else owns (a host block, a tap's scratch), as spans.
using ChannelSpans = std::vector<std::span<float>>;

// Spans over the channels, to hand them to code that fills them in place. The channels must outlive the spans
// and must not be resized while they are in use.
inline ChannelSpans makeChannelSpans(ChannelList& channels)
{
    ChannelSpans spans;
    spans.reserve(channels.size());
    for (auto& channel : channels)
        spans.emplace_back(channel);
    return spans;
}

template <AudioBuffer B> std::int64_t numChannels(const B& buffer)
{
    return static_cast<std::int64_t>(std::ranges::size(buffer));
}

// The length of channel 0 (the other channels are taken to match it).
template <AudioBuffer B> std::int64_t numSamples(const B& buffer)
{
    if (std::ranges::empty(buffer))
        return 0;
    return static_cast<std::int64_t>(std::ranges::size(*std::ranges::begin(buffer)));
}

namespace detail
{

// The part of [start, start + count) that lies in the channel. Callers pass regions inside the channel; one
// that is not is cut to it (and asserts) rather than read outside the samples.
template <ChannelAudioBuffer C> std::span<const float> region(const C& channel, std::int64_t start, std::int64_t count)
{
    const auto size = static_cast<std::int64_t>(std::ranges::size(channel));
    jassert(start >= 0 && count >= 0 && start + count <= size);
    const auto first = std::clamp<std::int64_t>(start, 0, size);
    const auto last = std::clamp<std::int64_t>(count > 0 ? start + count : start, first, size);
    const float* data = std::to_address(std::ranges::begin(channel));
    return {data + first, static_cast<std::size_t>(last - first)};
}

// The channel as the buffer gives it: a reference into the buffer, or a value for buffers that make their channel
// views on access (a bridged buffer), which must then not be bound to a reference past the full expression.
template <typename B> decltype(auto) channelAt(const B& buffer, std::int64_t channel)
{
    jassert(channel >= 0 && channel < numChannels(buffer));
    return *(std::ranges::begin(buffer) + channel);
}

} // namespace detail

// Peak of a region of one channel: the largest absolute sample (negative-going audio has a positive peak).
// An empty region measures 0.
template <AudioBuffer B>
float getMagnitude(const B& buffer, std::int64_t channel, std::int64_t startSample, std::int64_t count)
{
    if (channel < 0 || channel >= numChannels(buffer))
        return 0.0f;
    const auto samples = detail::region(detail::channelAt(buffer, channel), startSample, count);
    if (samples.empty())
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples.data(), static_cast<int>(samples.size()));
    return std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
}

// Peak of a region over all channels; a buffer without channels measures 0.
template <AudioBuffer B> float getMagnitude(const B& buffer, std::int64_t startSample, std::int64_t count)
{
    float peak = 0.0f;
    for (std::int64_t c = 0; c < numChannels(buffer); ++c)
        peak = std::max(peak, getMagnitude(buffer, c, startSample, count));
    return peak;
}

// Root mean square of a region of one channel; an empty region measures 0.
template <AudioBuffer B>
float getRMSLevel(const B& buffer, std::int64_t channel, std::int64_t startSample, std::int64_t count)
{
    if (channel < 0 || channel >= numChannels(buffer))
        return 0.0f;
    const auto samples = detail::region(detail::channelAt(buffer, channel), startSample, count);
    if (samples.empty())
        return 0.0f;
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * double(s);
    return static_cast<float>(std::sqrt(sum / double(samples.size())));
}

} // namespace kelvora::ui

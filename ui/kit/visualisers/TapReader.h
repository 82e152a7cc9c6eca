#pragma once

#include "ui/basics/Providers.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/kit/visualisers/DisplayLink.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// A tap of any buffer and id type.
template <typename Tap>
concept AudioTapType = requires
{
    typename Tap::BufferType;
}
&&std::derived_from<Tap, NumChannelsProvider>&& requires(Tap& tap, typename Tap::BufferType& buffer)
{
    {
        tap.readAndDiscardAudioSamples(buffer)
        } -> std::same_as<bool>;
    {
        tap.readableSize()
        } -> std::convertible_to<std::int64_t>;
    {
        tap.sampleRate()
        } -> std::convertible_to<double>;
};

// Makes an empty buffer of the given channel count and samples per channel.
template <typename Buffer> using AudioBufferFactory = std::function<Buffer(std::int64_t, std::int64_t)>;

// The factory for a list of channels: zeroed channels of the given length.
inline ChannelList makeChannelList(std::int64_t numChannels, std::int64_t numSamples)
{
    return ChannelList(static_cast<std::size_t>(std::max<std::int64_t>(numChannels, 0)),
                       std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(numSamples, 0)), 0.0f));
}

// Presents an audio tap as a provider of audio buffers. Each update that finds enough readable samples takes
// all of them out of the tap into a fresh buffer and publishes it; a published buffer is never written again.
// Main thread only; the tap itself allows its producer to write meanwhile.
template <AudioTapType Tap>
class TapReader final : public ObservableObject, public AudioBufferProvider<typename Tap::BufferType>
{
public:
    using Buffer = typename Tap::BufferType;

    TapReader(std::shared_ptr<Tap> source, AudioBufferFactory<Buffer> factory)
        : tapSource(std::move(source)), currentBuffer(*this, initialBuffer(factory)), bufferFactory(std::move(factory))
    {
    }

    // Takes everything readable once at least `acceptableMinReadableSize` samples per channel are there; fewer
    // stay in the tap for a later update. A read that the tap reports as failed publishes nothing, so no
    // buffer that holds no audio is shown as if it did.
    void update(std::int64_t acceptableMinReadableSize)
    {
        if (tapSource == nullptr)
            return;
        if (tapSource->readableSize() < acceptableMinReadableSize)
            return;
        // Read again: everything readable now goes into this buffer, however much more than the minimum.
        const auto numSamples = std::max<std::int64_t>(tapSource->readableSize(), 0);
        auto buffer = bufferFactory(tapSource->numChannels(), numSamples);
        if (!tapSource->readAndDiscardAudioSamples(buffer))
            return;
        currentBuffer = std::move(buffer);
    }

    // Lets go of the tap: the reader is inactive from then on and keeps its last buffer.
    void releaseTap() { tapSource.reset(); }

    const std::shared_ptr<Tap>& tap() const { return tapSource; }

    bool isActive() const override { return tapSource != nullptr; }
    std::optional<std::int64_t> numChannels() const override
    {
        if (tapSource == nullptr)
            return std::nullopt;
        return tapSource->numChannels();
    }
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        if (tapSource == nullptr)
            return std::nullopt;
        return tapSource->numChannelsPublisher();
    }
    std::optional<double> sampleRate() const override
    {
        if (tapSource == nullptr)
            return std::nullopt;
        return tapSource->sampleRate();
    }
    Buffer currentAudioBuffer() const override { return currentBuffer.get(); }
    // The current buffer at once, then every buffer published later, on the publishing (main) thread.
    AnyPublisher<Buffer> audioBufferPublisher() const override { return currentBuffer.publisher(); }

private:
    Buffer initialBuffer(const AudioBufferFactory<Buffer>& factory) const
    {
        // Made only, not filled from the tap.
        return factory(tapSource != nullptr ? tapSource->numChannels() : 0,
                       tapSource != nullptr ? std::max<std::int64_t>(tapSource->readableSize(), 0) : 0);
    }

    std::shared_ptr<Tap> tapSource;
    Published<Buffer> currentBuffer;
    const AudioBufferFactory<Buffer> bufferFactory;
};

// Updates a fixed list of tap readers once per display refresh, with at least 1024 samples per channel. Each
// refresh posts its own update to the main queue; an update that runs after the updater is gone does nothing.
template <AudioTapType Tap> class TapReaderAutoUpdater final : public ObservableObject
{
public:
    static constexpr std::int64_t acceptableMinReadableSize = 1024;

    explicit TapReaderAutoUpdater(std::vector<std::shared_ptr<TapReader<Tap>>> tapReaders,
                                  std::shared_ptr<MainQueue> queue = MainQueue::messageThread(),
                                  const DisplayLinkFactory& makeDisplayLink = messageThreadDisplayLink())
        : readers(std::make_shared<const Readers>(std::move(tapReaders)))
    {
        std::weak_ptr<const Readers> weak = readers;
        diplayLinkManagerValue = std::make_unique<CVDisplayLinkManager>(
            [weak, queue]
            {
                queue->post(
                    [weak]
                    {
                        if (auto live = weak.lock())
                            for (const auto& reader : *live)
                                reader->update(acceptableMinReadableSize);
                    });
            },
            makeDisplayLink);
    }

    ~TapReaderAutoUpdater() override
    {
        // Stop the ticks before the readers go.
        diplayLinkManagerValue.reset();
    }

    const std::vector<std::shared_ptr<TapReader<Tap>>>& tapReaders() const { return *readers; }
    const CVDisplayLinkManager* diplayLinkManager() const { return diplayLinkManagerValue.get(); }

private:
    using Readers = std::vector<std::shared_ptr<TapReader<Tap>>>;
    std::shared_ptr<const Readers> readers;
    std::unique_ptr<CVDisplayLinkManager> diplayLinkManagerValue;
};

} // namespace kelvora::ui

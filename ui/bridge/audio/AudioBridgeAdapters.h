#pragma once

#include "ui/basics/AudioBufferUtils.h"
#include "ui/basics/Providers.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/basics/reactive/PassthroughSubject.h"
#include "ui/bridge/KitAdapters.h"
#include "ui/bridge/audio/AudioBridgeProtocols.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

// Adapters that hand an audio tap and a spectrum analyzer of the audio-analysis seam to the UI kit's tap and
// spectrum provider protocols. Like the core-object adapters they know no core class.
namespace kelvora::bridge
{

namespace audio::Factory
{

// The installed audio-analysis factory. Installing one also installs it as the core-object factory.
std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> shared();
void setShared(std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> factory);
// The installed factory; with none installed, a precondition failure (asserts, throws std::logic_error).
std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> requireShared();

} // namespace audio::Factory

// An audio tap as the kit's AudioTap: buffers are bridged buffers, ids bridged uuids. Its channel count is also a
// publisher, which sends the count on every change message of the tap (whether or not it changed) and nothing
// else. Made and released on the message thread, where the tap's change messages arrive.
class BridgedAudioTapWrapper final : public ui::AudioTap<BridgedAudioBufferWrapper, BridgedUuidWrapper>
{
public:
    // Needs an installed audio-analysis factory (a precondition failure otherwise).
    explicit BridgedAudioTapWrapper(std::shared_ptr<BridgedAudioTap> tap);
    // Takes its listener off the tap.
    ~BridgedAudioTapWrapper() override;

    BridgedAudioTapWrapper(const BridgedAudioTapWrapper&) = delete;
    BridgedAudioTapWrapper& operator=(const BridgedAudioTapWrapper&) = delete;

    // The tap's id; once the tap is gone, the id it had when the adapter was made.
    BridgedUuidWrapper id() const override;
    // 0 once the tap is gone.
    std::int64_t readableSize() const override { return internalTap->getReadableSize().value_or(0); }
    std::int64_t numChannels() const override { return internalTap->getNumChannels().value_or(0); }
    double sampleRate() const override { return internalTap->getSampleRate(); }
    bool readAndDiscardAudioSamples(BridgedAudioBufferWrapper& buffer) override
    {
        return internalTap->readAndDiscardAudioSamplesWithBuffer(buffer.internalBuffer());
    }
    void discardAudioSamples(std::int64_t size) override { internalTap->discardAudioSamplesWithSize(size); }
    ui::AnyPublisher<std::int64_t> numChannelsPublisher() const override
    {
        return numChannelsSubject->eraseToAnyPublisher();
    }

    const std::shared_ptr<BridgedAudioTap> internalTap;
    const std::shared_ptr<BridgedChangeListener> numChannelsChangeListener;

private:
    // Lets a change message find the adapter only while it lives.
    struct Anchor
    {
        BridgedAudioTapWrapper* adapter;
    };

    const std::shared_ptr<ui::PassthroughSubject<std::int64_t>> numChannelsSubject;
    const std::shared_ptr<Anchor> anchor;
    const std::shared_ptr<BridgedUuid> initialID;
};

// One frame of a bridged analyzer, as the spectrum adapter holds it.
class BridgedSpectrumDataWrapper
{
public:
    explicit BridgedSpectrumDataWrapper(std::shared_ptr<BridgedSpectrumData> data) : wrapped(std::move(data)) {}
    const std::shared_ptr<BridgedSpectrumData> wrapped;
};

namespace detail
{

// The frame's magnitudes as one list per channel; no channels give an empty list.
ui::ChannelList toChannelList(BridgedSpectrumData& frame);

// Passes on the values for which the transform gives one and skips the others.
template <typename T, typename U> class CompactMapPublisher final : public ui::Publisher<U>
{
public:
    CompactMapPublisher(ui::AnyPublisher<T> source, std::function<std::optional<U>(const T&)> f)
        : upstream(std::move(source)), transform(std::move(f))
    {
    }

    void subscribe(std::shared_ptr<ui::Subscriber<U>> downstream) override
    {
        upstream.subscribe(std::make_shared<Inner>(std::move(downstream), transform));
    }

private:
    class Inner final : public ui::Subscriber<T>
    {
    public:
        Inner(std::shared_ptr<ui::Subscriber<U>> d, std::function<std::optional<U>(const T&)> f)
            : downstream(std::move(d)), transform(std::move(f))
        {
        }
        void receive(std::shared_ptr<ui::Subscription> s) override { downstream->receive(std::move(s)); }
        ui::Demand receive(const T& value) override
        {
            if (auto mapped = transform(value))
                return downstream->receive(*mapped);
            return ui::Demand::max(1); // the skipped value used up one unit of the downstream's demand
        }
        void receiveCompletion() override { downstream->receiveCompletion(); }

    private:
        const std::shared_ptr<ui::Subscriber<U>> downstream;
        const std::function<std::optional<U>(const T&)> transform;
    };

    ui::AnyPublisher<T> upstream;
    const std::function<std::optional<U>(const T&)> transform;
};

} // namespace detail

// Feeds the blocks of an audio-buffer provider into a bridged analyzer and offers its spectra to the kit. A new
// analyzer is made whenever the provider announces a channel count; the previous frame stays until the new
// analyzer delivers one. Analysis runs on the thread that delivers the blocks, the analyzer is replaced on the
// thread that delivers channel counts; made and released on the message thread.
template <typename Provider>
requires std::derived_from<Provider, ui::AudioBufferProvider<BridgedAudioBufferWrapper>>
class BridgedSpectrumAnalyzerWrapper final : public ui::ObservableObject,
                                             public ui::SpectrumProviderWithPublisher<ui::ChannelList>
{
public:
    using MakeAnalyzerFn = std::function<std::shared_ptr<BridgedSpectrumAnalyzer>(std::int64_t numChannels)>;

    // Throws std::invalid_argument when the provider reports no channel count.
    BridgedSpectrumAnalyzerWrapper(std::shared_ptr<Provider> provider, MakeAnalyzerFn makeAnalyzer,
                                   std::shared_ptr<BridgedSpectrumAnalyzerListener> frameListener)
        : analyzed(*this), bufferProvider(std::move(provider)), makeAnalyzerFn(std::move(makeAnalyzer)),
          listener(std::move(frameListener)), shared(std::make_shared<Shared>(this))
    {
        const auto n = bufferProvider->numChannels();
        if (!n)
            throw std::invalid_argument("BridgedSpectrumAnalyzerWrapper: the buffer provider reports no channel count");
        shared->analyzer = makeAnalyzerFn(*n);

        std::weak_ptr<Shared> weak = shared;
        listener->setOnAnalysisFrame(
            [weak](std::shared_ptr<BridgedSpectrumAnalyzer>, std::shared_ptr<BridgedSpectrumData> data)
            {
                auto frame = std::make_shared<BridgedSpectrumDataWrapper>(std::move(data));
                auto s = weak.lock();
                if (s == nullptr)
                    return;
                std::lock_guard lock(s->lock);
                if (s->adapter != nullptr)
                    s->adapter->analyzed = std::move(frame);
            });
        shared->analyzer->addListener(listener);

        cancellable1 = bufferProvider->audioBufferPublisher().sink(
            [weak](const BridgedAudioBufferWrapper& buffer)
            {
                auto s = weak.lock();
                if (s == nullptr)
                    return;
                // Held through the analysis: the analyzer lists no lock, so neither its replacement nor the
                // adapter's release may overlap it; its frames reach the adapter inside this call.
                std::lock_guard lock(s->lock);
                if (s->adapter != nullptr)
                    s->analyzer->addSamplesWithBuffer(buffer.internalBuffer());
            });
        if (auto counts = bufferProvider->numChannelsPublisher())
            cancellable2 = counts->sink(
                [weak](std::int64_t m)
                {
                    auto s = weak.lock();
                    if (s == nullptr)
                        return;
                    std::lock_guard lock(s->lock);
                    if (s->adapter != nullptr)
                        s->adapter->replaceAnalyzer(m);
                });
    }

    ~BridgedSpectrumAnalyzerWrapper() override
    {
        {
            // Waits for a callback in flight on another thread; none reaches the adapter afterwards.
            std::lock_guard lock(shared->lock);
            shared->adapter = nullptr;
            shared->analyzer->removeListener(listener);
        }
        cancellable2.cancel();
        cancellable1.cancel();
    }

    BridgedSpectrumAnalyzerWrapper(const BridgedSpectrumAnalyzerWrapper&) = delete;
    BridgedSpectrumAnalyzerWrapper& operator=(const BridgedSpectrumAnalyzerWrapper&) = delete;

    std::optional<double> sampleRate() const override { return bufferProvider->sampleRate(); }
    bool isActive() const override { return bufferProvider->isActive(); }
    std::int64_t numChannels() const override { return currentAnalyzer()->getNumChannels(); }
    std::int64_t binSize() const override { return currentAnalyzer()->getBinSize(); }

    // The latest frame, one list of binSize magnitudes per channel; zeros before the first frame.
    ui::ChannelList readSpectrum() override
    {
        std::shared_ptr<BridgedSpectrumDataWrapper> frame;
        {
            std::lock_guard lock(shared->lock); // a frame may be arriving on the analysing thread
            frame = analyzed.get();
        }
        return frame ? detail::toChannelList(*frame->wrapped) : makeZeros();
    }
    ui::ChannelList currentSpectrum() { return readSpectrum(); }

    // Each frame as it is set; a new subscriber first gets the latest frame, if there is one.
    ui::AnyPublisher<ui::ChannelList> spectrumPublisher() const override
    {
        using Frame = std::shared_ptr<BridgedSpectrumDataWrapper>;
        return ui::AnyPublisher<ui::ChannelList>(std::make_shared<detail::CompactMapPublisher<Frame, ui::ChannelList>>(
            analyzed.publisher(),
            [](const Frame& frame) -> std::optional<ui::ChannelList>
            {
                if (!frame)
                    return std::nullopt;
                return detail::toChannelList(*frame->wrapped);
            }));
    }

    std::shared_ptr<BridgedSpectrumAnalyzer> currentAnalyzer() const
    {
        std::lock_guard lock(shared->lock);
        return shared->analyzer;
    }

    // The latest frame; none until the first.
    ui::Published<std::shared_ptr<BridgedSpectrumDataWrapper>> analyzed;

private:
    // What the callbacks reach, shared with them: they may run on other threads while the adapter is released
    // or its analyzer replaced, and each holds the lock for its whole call.
    struct Shared
    {
        explicit Shared(BridgedSpectrumAnalyzerWrapper* owner) : adapter(owner) {}

        // Guards adapter and analyzer. Recursive: an analysis made under it delivers its frames inside it.
        std::recursive_mutex lock;
        BridgedSpectrumAnalyzerWrapper* adapter; // none once the adapter is being released
        std::shared_ptr<BridgedSpectrumAnalyzer> analyzer;
    };

    // Called with the lock held.
    void replaceAnalyzer(std::int64_t m)
    {
        shared->analyzer->removeListener(listener);
        shared->analyzer = makeAnalyzerFn(m); // releases the previous analyzer
        shared->analyzer->addListener(listener);
    }

    ui::ChannelList makeZeros() const
    {
        const auto current = currentAnalyzer();
        return ui::AudioBufferUtils::makeZeros(current->getNumChannels(), current->getBinSize());
    }

    const std::shared_ptr<Provider> bufferProvider;
    const MakeAnalyzerFn makeAnalyzerFn;
    const std::shared_ptr<BridgedSpectrumAnalyzerListener> listener;
    ui::AnyCancellable cancellable1; // the provider's blocks
    ui::AnyCancellable cancellable2; // the provider's channel counts
    const std::shared_ptr<Shared> shared;
};

} // namespace kelvora::bridge

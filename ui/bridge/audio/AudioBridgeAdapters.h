#pragma once

#include "ui/basics/AudioBufferUtils.h"
#include "ui/basics/Providers.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/basics/reactive/PassthroughSubject.h"
#include "ui/bridge/KitAdapters.h"
#include "ui/bridge/audio/AudioBridgeProtocols.h"

#include <atomic>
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
// thread that delivers channel counts; made and released on the message thread. The readers (readSpectrum,
// numChannels, binSize) never wait for an analysis or a frame's subscribers.
template <typename Provider>
requires std::derived_from<Provider, ui::AudioBufferProvider<BridgedAudioBufferWrapper>>
class BridgedSpectrumAnalyzerWrapper final : public ui::ObservableObject,
                                             public ui::SpectrumProviderWithPublisher<ui::ChannelList>
{
public:
    using MakeAnalyzerFn = std::function<std::shared_ptr<BridgedSpectrumAnalyzer>(std::int64_t numChannels)>;
    using Frame = std::shared_ptr<BridgedSpectrumDataWrapper>;

private:
    // What the callbacks reach, shared with them: they run on other threads while the adapter is released or its
    // analyzer replaced, and what they use outlives an adapter released from inside one of them.
    struct Shared
    {
        Shared(MakeAnalyzerFn make, std::shared_ptr<BridgedSpectrumAnalyzerListener> frameListener,
               std::function<void(const ui::Void&)> announce)
            : makeAnalyzerFn(std::move(make)), listener(std::move(frameListener)), willChange(std::move(announce))
        {
        }

        // The current analyzer, and its sizes for the readers.
        std::shared_ptr<BridgedSpectrumAnalyzer> current() const
        {
            std::lock_guard state(stateLock);
            return analyzer;
        }
        void setAnalyzer(std::shared_ptr<BridgedSpectrumAnalyzer> next)
        {
            const auto channels = next->getNumChannels();
            const auto bins = next->getBinSize();
            std::lock_guard state(stateLock);
            analyzer = std::move(next);
            numChannels.store(channels);
            binSize.store(bins);
        }

        // Called with analysisLock held.
        void analyse(const BridgedAudioBufferWrapper& buffer)
        {
            std::shared_ptr<BridgedSpectrumAnalyzer> analysing;
            {
                std::lock_guard state(stateLock);
                if (released)
                    return;
                analysing = analyzer;
                ++analyses;
            }
            analysing->addSamplesWithBuffer(buffer.internalBuffer());
            bool releasedMeanwhile;
            {
                std::lock_guard state(stateLock);
                --analyses;
                releasedMeanwhile = released && analyses == 0;
            }
            // A release that found this analysis running left its listener registered.
            if (releasedMeanwhile)
                analysing->removeListener(listener);
        }

        // Called with analysisLock held.
        void replaceAnalyzer(std::int64_t m)
        {
            if (isReleased())
                return;
            current()->removeListener(listener);
            setAnalyzer(makeAnalyzerFn(m)); // releases the previous analyzer
            current()->addListener(listener);
        }

        void deliver(Frame frame)
        {
            std::lock_guard delivery(deliveryLock);
            if (isReleased())
                return;
            // As a published property does: announced, handed to the subscribers (here, on this thread), stored.
            willChange(ui::Void{});
            analyzed = frame;
            std::lock_guard state(stateLock);
            latest = std::move(frame);
        }

        void release()
        {
            bool analysing;
            {
                // Waits for a frame in flight on another thread; no later frame is delivered.
                std::lock_guard delivery(deliveryLock);
                std::lock_guard state(stateLock);
                released = true;
                analysing = analyses > 0;
            }
            // An analysis in flight is not waited for: it takes the listener off itself when it ends.
            if (analysing)
                return;
            std::lock_guard analysis(analysisLock); // at most a replacement in flight
            current()->removeListener(listener);
        }

        bool isReleased() const
        {
            std::lock_guard state(stateLock);
            return released;
        }

        const MakeAnalyzerFn makeAnalyzerFn;
        const std::shared_ptr<BridgedSpectrumAnalyzerListener> listener;
        const std::function<void(const ui::Void&)> willChange; // the adapter's objectWillChange, kept while sending

        // Held through each analysis and each replacement: the analyzer lists no lock. Recursive: a frame's
        // subscriber may send a block or a count on the analysing thread.
        std::recursive_mutex analysisLock;
        // Held through each frame's delivery, subscribers included. Recursive: a subscriber may release the adapter.
        std::recursive_mutex deliveryLock;
        // Guards what follows. Held only to read or write them and to drop what a write replaces: storing a new
        // analyzer or frame releases the old one under this lock when nothing else holds it, so a reader may wait
        // for that release, but never for an analysis or a frame's subscribers.
        mutable std::mutex stateLock;
        std::shared_ptr<BridgedSpectrumAnalyzer> analyzer;
        Frame latest; // the readers' frame: the last one stored in analyzed
        bool released = false;
        int analyses = 0; // in flight (a subscriber may start one inside another)
        std::atomic<std::int64_t> numChannels{0};
        std::atomic<std::int64_t> binSize{0};

        ui::Published<Frame> analyzed;
    };

    const std::shared_ptr<Shared> shared;

public:
    // Throws std::invalid_argument when the provider reports no channel count.
    BridgedSpectrumAnalyzerWrapper(std::shared_ptr<Provider> provider, MakeAnalyzerFn makeAnalyzer,
                                   std::shared_ptr<BridgedSpectrumAnalyzerListener> frameListener)
        : shared(
              std::make_shared<Shared>(std::move(makeAnalyzer), std::move(frameListener), objectWillChange.sender())),
          analyzed(shared->analyzed), bufferProvider(std::move(provider))
    {
        const auto n = bufferProvider->numChannels();
        if (!n)
            throw std::invalid_argument("BridgedSpectrumAnalyzerWrapper: the buffer provider reports no channel count");
        shared->setAnalyzer(shared->makeAnalyzerFn(*n));

        std::weak_ptr<Shared> weak = shared;
        shared->listener->setOnAnalysisFrame(
            [weak](std::shared_ptr<BridgedSpectrumAnalyzer>, std::shared_ptr<BridgedSpectrumData> data)
            {
                auto frame = std::make_shared<BridgedSpectrumDataWrapper>(std::move(data));
                if (auto s = weak.lock())
                    s->deliver(std::move(frame));
            });
        shared->current()->addListener(shared->listener);

        cancellable1 = bufferProvider->audioBufferPublisher().sink(
            [weak](const BridgedAudioBufferWrapper& buffer)
            {
                auto s = weak.lock();
                if (s == nullptr)
                    return;
                // Neither a replacement nor the listener's removal may overlap the analysis.
                std::lock_guard analysis(s->analysisLock);
                s->analyse(buffer);
            });
        if (auto counts = bufferProvider->numChannelsPublisher())
            cancellable2 = counts->sink(
                [weak](std::int64_t m)
                {
                    auto s = weak.lock();
                    if (s == nullptr)
                        return;
                    std::lock_guard analysis(s->analysisLock);
                    s->replaceAnalyzer(m);
                });
    }

    // Waits at most for a frame in flight (or a replacement); from inside a frame's subscriber it waits for
    // nothing, and the frame being sent outlives the adapter.
    ~BridgedSpectrumAnalyzerWrapper() override
    {
        shared->release();
        cancellable2.cancel();
        cancellable1.cancel();
    }

    BridgedSpectrumAnalyzerWrapper(const BridgedSpectrumAnalyzerWrapper&) = delete;
    BridgedSpectrumAnalyzerWrapper& operator=(const BridgedSpectrumAnalyzerWrapper&) = delete;

    std::optional<double> sampleRate() const override { return bufferProvider->sampleRate(); }
    bool isActive() const override { return bufferProvider->isActive(); }
    std::int64_t numChannels() const override { return shared->numChannels.load(); }
    std::int64_t binSize() const override { return shared->binSize.load(); }

    // The latest frame, one list of binSize magnitudes per channel; zeros before the first frame.
    ui::ChannelList readSpectrum() override
    {
        Frame frame;
        std::int64_t channels, bins;
        {
            std::lock_guard state(shared->stateLock);
            frame = shared->latest;
            channels = shared->numChannels.load();
            bins = shared->binSize.load();
        }
        return frame ? detail::toChannelList(*frame->wrapped) : ui::AudioBufferUtils::makeZeros(channels, bins);
    }
    ui::ChannelList currentSpectrum() { return readSpectrum(); }

    // Each frame as it is set; a new subscriber first gets the latest frame, if there is one.
    ui::AnyPublisher<ui::ChannelList> spectrumPublisher() const override
    {
        return ui::AnyPublisher<ui::ChannelList>(std::make_shared<detail::CompactMapPublisher<Frame, ui::ChannelList>>(
            analyzed.publisher(),
            [](const Frame& frame) -> std::optional<ui::ChannelList>
            {
                if (!frame)
                    return std::nullopt;
                return detail::toChannelList(*frame->wrapped);
            }));
    }

    std::shared_ptr<BridgedSpectrumAnalyzer> currentAnalyzer() const { return shared->current(); }

    // The latest frame; none until the first. Set on the analysing thread.
    ui::Published<Frame>& analyzed;

private:
    const std::shared_ptr<Provider> bufferProvider;
    ui::AnyCancellable cancellable1; // the provider's blocks
    ui::AnyCancellable cancellable2; // the provider's channel counts
};

} // namespace kelvora::bridge

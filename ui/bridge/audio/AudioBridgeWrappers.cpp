/*
 * Carries calls from the bridge interfaces to an audio tap and a spectrum analyzer, which can be
 * destroyed while wrappers over them live on. Operations on either look up the live pointer and
 * cast their argument to the native wrapper type; if one is missing they do nothing or give an
 * empty answer. Adding a listener first registers it, which keeps it alive, and then lists it with
 * the analyzer or the tap's broadcaster; removal undoes both. Broadcaster changes run on the
 * message thread, so a posted task must check again that its target is there. The factory at the
 * end makes the objects and leaves core ones to its base.
 */
#include "ui/bridge/audio/AudioBridgeWrappers.h"

#include "ui/bridge/ValueWrappers.h"

#include <algorithm>
#include <limits>

namespace kelvora::bridge
{

// The frame is passed over without making a wrapper or a copy when no callback is set. Otherwise
// the order is: hold the wrapper, fetch the callback, then call it.
void SpectrumAnalyzerBridgingListener::onAnalysisFrame(SpectrumAnalyzer* analyzer,
                                                       const SpectrumAnalyzer::SpectrumData& data)
{
    if (!owner.hasCallback())
        return;
    // The callback may drop the last reference to the listener wrapper (by removing it).
    auto self = owner.weak_from_this().lock();
    // Fetched once into a local and tested again, because the callback can be cleared between the
    // check above and this line. The call then uses this value even if the callback replaces or
    // clears itself.
    auto callback = owner.onAnalysisFrame();
    if (!callback)
        return;
    // The frame data is copied, so the receiver may keep it after this call returns. The analyzer
    // wrapper is a new one: a listener added through it is taken off again when it is destroyed,
    // so the receiver must keep the wrapper as long as it wants that listener.
    callback(std::make_shared<SpectrumAnalyzerWrapper>(analyzer),
             std::make_shared<SpectrumAnalyzerSpectrumDataWrapper>(&data));
}

namespace detail
{

// A buffer that is not a native one fails the cast and its samples are dropped silently, as they
// are when the analyzer is gone.
void SpectrumAnalyzerOperations::addSamples(SpectrumAnalyzer* analyzer,
                                            const std::shared_ptr<BridgedAudioBuffer>& buffer)
{
    auto native = cast<JuceAudioSampleBufferWrapper>(buffer);
    if (analyzer == nullptr || native == nullptr)
        return;
    analyzer->addSamples(*native->getInternalPtr());
}

void SpectrumAnalyzerOperations::addListener(SpectrumAnalyzer* analyzer,
                                             const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener)
{
    auto native = cast<SpectrumAnalyzerBridgingListenerWrapper>(listener);
    if (analyzer == nullptr || native == nullptr)
        return;
    // Registered before the analyzer learns of it, so the analyzer never lists a listener that
    // nobody here holds. A repeated add changes nothing, so the result of the insert is not
    // needed.
    registrations.insert(native);
    analyzer->addListener(native->getInternalPtr()); // the analyzer ignores one already listed
}

// A missing analyzer is no reason to return at once, as it is when adding: the registration must
// still be let go. With a live analyzer the thread is checked before either step, so a call from
// another thread changes neither and the list and the registrations stay in agreement.
void SpectrumAnalyzerOperations::removeListener(SpectrumAnalyzer* analyzer,
                                                const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener)
{
    auto native = cast<SpectrumAnalyzerBridgingListenerWrapper>(listener);
    if (native == nullptr)
        return;
    if (analyzer == nullptr)
    {
        registrations.erase(native); // nothing can call it any more
        return;
    }
    // The analyzer's list has no lock: it is changed where it is used, on the message thread.
    if (!isMessageThreadOrNone())
        return;
    analyzer->removeListener(native->getInternalPtr());
    registrations.erase(native);
}

// With a null analyzer this only releases the listeners, which is right once the analyzer that
// listed them has been destroyed.
void SpectrumAnalyzerOperations::removeAll(SpectrumAnalyzer* analyzer)
{
    // The registrations are emptied first and the loop walks the taken list, which keeps each
    // listener alive while it is being taken off.
    for (auto& listener : registrations.takeAll())
        if (analyzer != nullptr)
            analyzer->removeListener(listener->getInternalPtr());
}

} // namespace detail

// A null analyzer gets an unavailable guard rather than no guard, so getInternalPtr can ask the
// guard without a null check and answers null from the start.
SpectrumAnalyzerWrapper::SpectrumAnalyzerWrapper(SpectrumAnalyzer* analyzer)
    : _internal(analyzer),
      guard(analyzer != nullptr ? AvailabilityGuard::watching(analyzer) : AvailabilityGuard::unavailable())
{
}

// Covers the listeners added through this wrapper; those that were added through another wrapper
// over the same analyzer are held in that wrapper's own registrations.
SpectrumAnalyzerWrapper::~SpectrumAnalyzerWrapper()
{
    operations.removeAll(getInternalPtr());
}

OwnedSpectrumAnalyzerWrapper::~OwnedSpectrumAnalyzerWrapper()
{
    // The analyzer goes first, so that no listener it lists is freed while it still lists it.
    _internal.reset();
    // Null, because the analyzer was destroyed above and there is no list left to take the
    // listeners off.
    operations.removeAll(nullptr);
}

// Listeners do not move to the new analyzer and must be added again. A null argument leaves the
// wrapper without an analyzer, and its figures then read 0.
void OwnedSpectrumAnalyzerWrapper::initWithSpectrumAnalyzer(std::unique_ptr<SpectrumAnalyzer> analyzer)
{
    auto previous = std::exchange(_internal, std::move(analyzer));
    // Destroyed here and not at the end of the scope, so that the old analyzer is gone before the
    // listeners it lists are released below.
    previous.reset();
    operations.removeAll(nullptr); // they were registered with the previous analyzer only
}

AudioTapWrapper::AudioTapWrapper(AudioTap* tap)
    : _internal(tap), guard(tap != nullptr ? AvailabilityGuard::watching(tap) : AvailabilityGuard::unavailable()),
      processor(tap)
{
}

AudioTapWrapper::~AudioTapWrapper()
{
    for (auto& listener : registrations.takeAll())
    {
        // Undoes the noteGuard made when the listener was added. The tap is looked up again for
        // each listener, since its broadcaster can only be reached while it lives.
        if (auto* tap = getInternalPtr())
            listener->forgetGuard(&tap->getNumChannelsBroadcaster());
        // The task may run after this wrapper is gone, so it captures the tap with its guard and
        // not the wrapper. Capturing the listener keeps it alive until it is off the broadcaster.
        runOnMessageThread(
            [target = GuardedPointer(_internal, guard), listener]
            {
                if (auto* tap = target.get())
                    tap->getNumChannelsBroadcaster().removeChangeListener(listener->getInternalPtr());
            });
    }
}

std::shared_ptr<BridgedUuid> AudioTapWrapper::getID()
{
    auto* tap = getInternalPtr();
    if (tap == nullptr)
        return nullptr;
    return std::make_shared<JuceUuidWrapper>(&tap->getID());
}

// An empty result sets a tap that is gone apart from a live one with nothing stored, which answers
// 0.
std::optional<std::int64_t> AudioTapWrapper::getReadableSize()
{
    auto* tap = getInternalPtr();
    if (tap == nullptr)
        return std::nullopt;
    return tap->getReadableSize();
}

std::optional<std::int64_t> AudioTapWrapper::getNumChannels()
{
    auto* tap = getInternalPtr();
    if (tap == nullptr)
        return std::nullopt;
    return tap->getNumChannels();
}

// False means that the tap is gone, that the buffer is not native, or that the tap's own read
// answered false; the caller cannot tell these apart.
bool AudioTapWrapper::readAndDiscardAudioSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer)
{
    auto* tap = getInternalPtr();
    auto native = cast<JuceAudioSampleBufferWrapper>(buffer);
    if (tap == nullptr || native == nullptr)
        return false;
    return tap->readAndDiscard(*native->getInternalPtr());
}

// For example, 4294967295 becomes 2147483647, where its low 32 bits would read as -1, and -5
// becomes 0.
void AudioTapWrapper::discardAudioSamplesWithSize(std::int64_t size)
{
    auto* tap = getInternalPtr();
    if (tap == nullptr)
        return;
    // Cut to what an int holds rather than taking the low 32 bits: a huge size must not turn negative.
    tap->discard(static_cast<int>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<int>::max())));
}

void AudioTapWrapper::addNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener)
{
    auto native = cast<BridgingChangeListenerWrapper>(listener);
    // The insert comes last because it is the one test that changes state: a missing tap leaves
    // nothing registered. It fails for a listener already held, so a second add neither notes the
    // guard again nor posts a second task.
    if (native == nullptr || !guard->isAvailable() || !registrations.insert(native))
        return;
    // The tap's broadcaster tells nobody of its end: the listener hands it on with the tap's guard.
    native->noteGuard(&_internal->getNumChannelsBroadcaster(), guard);
    if (isMessageThreadOrNone())
    {
        _internal->getNumChannelsBroadcaster().addChangeListener(native->getInternalPtr());
        return;
    }
    // Posted: by the time it runs the wrapper or the tap may be gone, or the listener removed again.
    juce::MessageManager::callAsync(
        [weakSelf = weak_from_this(), native]
        {
            auto self = weakSelf.lock();
            // The registration is what cancels a pending add. If the listener is removed before
            // this runs, its registration is erased, and the late add finds nothing to do.
            if (self != nullptr && self->guard->isAvailable() && self->registrations.isRegistered(native))
                self->_internal->getNumChannelsBroadcaster().addChangeListener(native->getInternalPtr());
        });
}

// The erase doubles as the test for a listener that was never added here or was removed before;
// for such a one neither its guard nor the broadcaster is touched.
void AudioTapWrapper::removeNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener)
{
    auto native = cast<BridgingChangeListenerWrapper>(listener);
    if (native == nullptr || !registrations.erase(native))
        return;
    if (auto* tap = getInternalPtr())
        native->forgetGuard(&tap->getNumChannelsBroadcaster());
    // Captures the tap and its guard, so the removal still works if this wrapper is destroyed
    // before the task runs.
    runOnMessageThread(
        [target = GuardedPointer(_internal, guard), native]
        {
            if (auto* tap = target.get())
                tap->getNumChannelsBroadcaster().removeChangeListener(native->getInternalPtr());
        });
}

std::shared_ptr<BridgedSpectrumAnalyzer>
TamoAudioBridgeNative_ObjectFactory::makeSpectrumAnalyzerWithNumChannels(std::int64_t numChannels,
                                                                         std::int64_t fftOrder) const
{
    return std::make_shared<OwnedSpectrumAnalyzerWrapper>(
        std::make_unique<SpectrumAnalyzer>(static_cast<int>(numChannels), static_cast<int>(fftOrder)));
}

// The new listener has no callback yet, so frames pass it by until one is set.
std::shared_ptr<BridgedSpectrumAnalyzerListener>
TamoAudioBridgeNative_ObjectFactory::makeSpectrumAnalyzerListener() const
{
    return std::make_shared<SpectrumAnalyzerBridgingListenerWrapper>();
}

using Base = CoreObjectWrappersNative_ObjectFactory;

// This and the definitions below call the base version by its qualified name. Without the
// qualifier each would call itself without end.
std::shared_ptr<BridgedAudioProcessorParameterListener>
TamoAudioBridgeNative_ObjectFactory::makeBridgedAudioProcessorParameterListener() const
{
    return Base::makeBridgedAudioProcessorParameterListener();
}

std::shared_ptr<BridgedAudioParameterFloat> TamoAudioBridgeNative_ObjectFactory::makeBridgedAudioParameterFloat(
    const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const
{
    return Base::makeBridgedAudioParameterFloat(parameter);
}

std::shared_ptr<BridgedVar> TamoAudioBridgeNative_ObjectFactory::makeBridgedVarFromInt(std::int64_t value) const
{
    return Base::makeBridgedVarFromInt(value);
}

std::shared_ptr<BridgedVar> TamoAudioBridgeNative_ObjectFactory::makeBridgedVarFromBool(bool value) const
{
    return Base::makeBridgedVarFromBool(value);
}

std::shared_ptr<BridgedVar> TamoAudioBridgeNative_ObjectFactory::makeBridgedVarFromFloat(float value) const
{
    return Base::makeBridgedVarFromFloat(value);
}

std::shared_ptr<BridgedVar> TamoAudioBridgeNative_ObjectFactory::makeBridgedVarFromDouble(double value) const
{
    return Base::makeBridgedVarFromDouble(value);
}

std::shared_ptr<BridgedVar>
TamoAudioBridgeNative_ObjectFactory::makeBridgedVarFromString(const std::string& value) const
{
    return Base::makeBridgedVarFromString(value);
}

std::shared_ptr<BridgedIdentifier>
TamoAudioBridgeNative_ObjectFactory::makeBridgedIdentifier(const std::string& name) const
{
    return Base::makeBridgedIdentifier(name);
}

std::shared_ptr<BridgedValueTree>
TamoAudioBridgeNative_ObjectFactory::makeBridgedValueTree(const std::shared_ptr<BridgedIdentifier>& type) const
{
    return Base::makeBridgedValueTree(type);
}

std::shared_ptr<BridgedValueTreeListener> TamoAudioBridgeNative_ObjectFactory::makeBridgedValueTreeListener() const
{
    return Base::makeBridgedValueTreeListener();
}

std::shared_ptr<BridgedChangeListener> TamoAudioBridgeNative_ObjectFactory::makeBridgedChangeListener() const
{
    return Base::makeBridgedChangeListener();
}

std::shared_ptr<BridgedAudioBuffer>
TamoAudioBridgeNative_ObjectFactory::makeBridgedAudioBufferWithNumChannelsToAllocate(
    std::int64_t numChannelsToAllocate, std::int64_t numSamplesToAllocate) const
{
    return Base::makeBridgedAudioBufferWithNumChannelsToAllocate(numChannelsToAllocate, numSamplesToAllocate);
}

std::shared_ptr<BridgedDestructionListener> TamoAudioBridgeNative_ObjectFactory::makeBridgedDestructionListener() const
{
    return Base::makeBridgedDestructionListener();
}

std::shared_ptr<BridgedUuid> TamoAudioBridgeNative_ObjectFactory::makeBridgedUuid() const
{
    return Base::makeBridgedUuid();
}

std::shared_ptr<BridgedUuid> TamoAudioBridgeNative_ObjectFactory::makeBridgedUuid(const std::string& text) const
{
    return Base::makeBridgedUuid(text);
}

} // namespace kelvora::bridge

/*
 * Keeps one process-wide audio-analysis factory behind a mutex and uses it to make the listener
 * and the fallback id an adapted tap needs, so a factory must be installed before an adapter is
 * made. A tap's change message runs through that listener to a weakly held anchor and on to the
 * adapter, which publishes the channel count. Spectrum frames are turned into plain sample lists,
 * one per channel.
 */
#include "ui/bridge/audio/AudioBridgeAdapters.h"

#include "ui/bridge/Factory.h"

#include <juce_core/juce_core.h>
#include <mutex>

namespace kelvora::bridge
{

namespace audio::Factory
{

namespace
{

std::mutex slotMutex; // guards slot
std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> slot;

} // namespace

std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> shared()
{
    std::lock_guard lock(slotMutex);
    return slot;
}

void setShared(std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> factory)
{
    {
        std::lock_guard lock(slotMutex);
        slot = factory;
    }
    // Called with slotMutex released: the mutex is not recursive, so code reached from here can
    // still call shared().
    bridge::Factory::setShared(std::static_pointer_cast<const CoreObjectWrappers_BridgedObjectFactory>(factory));
}

std::shared_ptr<const TamoAudioBridge_BridgedObjectFactory> requireShared()
{
    if (auto factory = shared())
        return factory;
    jassertfalse;
    throw std::logic_error("TamoAudioBridge Factory.shared is not set: install a "
                           "TamoAudioBridge_BridgedObjectFactory first");
}

} // namespace audio::Factory

namespace
{

std::shared_ptr<BridgedChangeListener> makeChangeListener()
{
    return audio::Factory::requireShared()->makeBridgedChangeListener();
}

std::shared_ptr<BridgedUuid> idOf(BridgedAudioTap& tap)
{
    if (auto id = tap.getID())
        return id;
    // A tap already gone when the adapter is made: the nil id.
    return audio::Factory::requireShared()->makeBridgedUuid("00000000000000000000000000000000");
}

} // namespace

// internalTap is declared first, so it is set before idOf reads it.
BridgedAudioTapWrapper::BridgedAudioTapWrapper(std::shared_ptr<BridgedAudioTap> tap)
    : internalTap(std::move(tap)), numChannelsChangeListener(makeChangeListener()),
      numChannelsSubject(std::make_shared<ui::PassthroughSubject<std::int64_t>>()),
      anchor(std::make_shared<Anchor>(Anchor{this})), initialID(idOf(*internalTap))
{
    std::weak_ptr<Anchor> weak = anchor;
    numChannelsChangeListener->setChangeListenerCallback(
        [weak](std::shared_ptr<BridgedChangeBroadcaster>)
        {
            auto a = weak.lock();
            if (a == nullptr || a->adapter == nullptr)
                return;
            // The message carries no count, so it is read afresh; a tap already gone sends 0.
            a->adapter->numChannelsSubject->send(a->adapter->internalTap->getNumChannels().value_or(0));
        });
    internalTap->addNumChannelsChangeListener(numChannelsChangeListener);
}

BridgedAudioTapWrapper::~BridgedAudioTapWrapper()
{
    // Cleared before the removal, so a later message through a listener still held elsewhere finds
    // no adapter and sends nothing.
    anchor->adapter = nullptr;
    internalTap->removeNumChannelsChangeListener(numChannelsChangeListener);
}

BridgedUuidWrapper BridgedAudioTapWrapper::id() const
{
    if (auto current = internalTap->getID())
        return BridgedUuidWrapper(std::move(current));
    return BridgedUuidWrapper(initialID);
}

namespace detail
{

ui::ChannelList toChannelList(BridgedSpectrumData& frame)
{
    const BridgedAudioBufferWrapper buffer(frame.spectrum());
    ui::ChannelList channels;
    // A count of -1 reserves 0; cast straight to size_t it would become huge and reserve would
    // throw.
    channels.reserve(static_cast<std::size_t>(std::max<std::int64_t>(buffer.numChannels(), 0)));
    for (const auto& channel : buffer)
    {
        const auto samples = channel.samples();
        // Copied, so the lists stay valid after the frame is released.
        channels.emplace_back(samples.begin(), samples.end());
    }
    return channels;
}

} // namespace detail

} // namespace kelvora::bridge

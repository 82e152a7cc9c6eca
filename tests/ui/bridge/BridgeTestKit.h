#pragma once

#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/PluginVariant.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/MessagePump.h"
#include "ui/bridge/AudioObjectWrappers.h"
#include "ui/bridge/BridgingListeners.h"
#include "ui/bridge/ObjectFactory.h"
#include "ui/bridge/ValueWrappers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kelvora::test
{

// The real plug-in processor (the audio effect build, no device), with its settings in a folder of its own.
class RealProcessor
{
public:
    RealProcessor()
        : processor(std::make_unique<AudioPluginAudioProcessor>(PluginVariant::of(PluginVariant::Kind::audioEffect),
                                                                noDevices()))
    {
    }

    AudioPluginAudioProcessor& operator*() { return *processor; }
    AudioPluginAudioProcessor* get() { return processor.get(); }
    void destroy() { processor.reset(); }

private:
    ScopedConfigFolder config; // outlives the processor
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

// Runs the message loop until every message posted before this call has been handled.
inline void drainMessages()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([done] { done->store(true); });
    ASSERT_TRUE(pumpUntil([&] { return done->load(); }));
}

// Runs the work on a thread of its own and waits for it.
template <typename F> void onOtherThread(F&& work)
{
    std::thread thread(std::forward<F>(work));
    thread.join();
}

} // namespace kelvora::test

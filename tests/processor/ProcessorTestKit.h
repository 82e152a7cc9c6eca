#pragma once

#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "tests/support/FakeUsbBackend.h"

#include <chrono>
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace kelvora::test
{

// The USB side of the processors under test: no device until a test attaches one, each attached
// device tunnelled to one loopback port (a test worker host). Short channel periods keep
// reconnection tests quick. Build it before the processors that use it and let it go after them.
class ProcessorUsb
{
public:
    explicit ProcessorUsb(int forwardPort = 0)
        : usb(forwardPort), helper(std::make_unique<UsbMuxHelper>(usb.backend())),
          discoveryInstance(std::make_unique<TamoChannelGrpcUsb::Discovery>(
              *helper, TamoChannelGrpcUsb::Timing{std::chrono::milliseconds(100), std::chrono::milliseconds(1000)}))
    {
    }

    ~ProcessorUsb()
    {
        discoveryInstance.reset();
        helper.reset();
    }

    WorkerHostManager::Discovery* discovery() { return discoveryInstance.get(); }

    FakeUsbBackend usb;

private:
    std::unique_ptr<UsbMuxHelper> helper;
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discoveryInstance;
};

// Distinct, non-zero samples within the clip range, so that any misplaced sample shows.
inline juce::AudioBuffer<float> ramp(int channels, int samples)
{
    juce::AudioBuffer<float> b(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, 0.001f * static_cast<float>((i % 1000) + 1) * (c == 0 ? 1.0f : -1.0f));
    return b;
}

// A USB side with no device that lives for the whole test process.
inline WorkerHostManager::Discovery* noDevices()
{
    static auto* usb = new ProcessorUsb(); // never destroyed: processors of any test may still use it
    return usb->discovery();
}

} // namespace kelvora::test

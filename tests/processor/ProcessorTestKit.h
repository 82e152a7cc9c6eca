#pragma once

#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "tests/support/FakeUsbBackend.h"

#include <chrono>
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

// A USB side with no device that lives for the whole test process.
inline WorkerHostManager::Discovery* noDevices()
{
    static auto* usb = new ProcessorUsb(); // never destroyed: processors of any test may still use it
    return usb->discovery();
}

} // namespace kelvora::test

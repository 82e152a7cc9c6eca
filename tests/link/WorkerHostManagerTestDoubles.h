/*
 * Gives link tests a gmock host manager, a recorder for log output and a simulated set of USB
 * devices. The recorder adds its own sink to a named logger and hands out copies of what arrived,
 * so a test can check lines while other threads still log. The device set keeps a map from device
 * id to loopback port. Tests change it with attach and detach, while the component under test sees
 * it through a backend that forwards events and turns connects into loopback sockets.
 */
#pragma once

#include "core/link/IUsbMuxBackend.h"
#include "core/link/IWorkerHostManager.h"
#include "core/storage/Logger.h"
#include "tests/support/FakeUsbBackend.h"

#include <algorithm>
#include <cerrno>
#include <gmock/gmock.h>
#include <map>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test
{

// A call with no expectation or default action set returns gmock's default for its type, such as
// an empty string or vector, so tests need to set up only the calls they care about.
class MockWorkerHostManager : public IWorkerHostManager
{
public:
    MOCK_METHOD(void, setActiveWorkerHost, (std::string id), (override));
    MOCK_METHOD(std::string, getActiveWorkerHost, (), (override));
    MOCK_METHOD(std::vector<IWorkerHost::WorkerPluginDescriptor>, getActiveDevicePluginList, (), (override));
    MOCK_METHOD(void, insertPlugin, (IWorkerHost::WorkerPluginDescriptor descriptor), (override));
    MOCK_METHOD(void, movePlugin, (int from, int to), (override));
    MOCK_METHOD(void, deletePlugin, (int index), (override));
    // midi and playHead are non-const references, so an action set on this mock can change the
    // caller's objects.
    MOCK_METHOD(void, processAudio,
                (float* const* channels, int numSamples, int numChannels, std::vector<IWorkerHost::MidiMessage>& midi,
                 IWorkerHost::PlayHead& playHead, const IWorkerHost::ModulationData& modulation),
                (override));
    MOCK_METHOD(RackState, getRackState, (), (override));
    MOCK_METHOD(std::vector<WorkerHostState>, listConnectivity, (), (override));
    MOCK_METHOD(std::vector<IWorkerHost::WorkerPluginHostingState>, getRackPluginState, (), (override));
    MOCK_METHOD(void, addWorkerPluginHostingStateListener, (WorkerPluginHostingStateListener * listener), (override));
    MOCK_METHOD(void, removeWorkerPluginHostingStateListener, (WorkerPluginHostingStateListener * listener),
                (override));
    MOCK_METHOD(void, setWorkerPluginBypass, (std::string id, bool bypass), (override));
    MOCK_METHOD(void, showMyRack, (std::optional<std::string> pluginInstanceId), (override));
    MOCK_METHOD(void, setRackAppearance, (IWorkerHost::RackAppearance appearance), (override));
    MOCK_METHOD(void, setTrackAppearance, (IWorkerHost::TrackAppearance appearance), (override));
};

// Collects what one named logger writes while it exists. Create it before the component under test
// starts logging and let it go after the component's threads have stopped.
class LoggerCapture
{
public:
    struct Line
    {
        spdlog::level::level_enum level;
        std::string text;
    };

    explicit LoggerCapture(const std::string& loggerName)
        : logger(Logger::get_or_create(loggerName)), sink(std::make_shared<Sink>())
    {
        logger->sinks().push_back(sink);
    }

    ~LoggerCapture()
    {
        auto& sinks = logger->sinks();
        // Removal compares pointers, so the logger's other sinks stay, including those of another
        // capture on the same logger.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }

    LoggerCapture(const LoggerCapture&) = delete;
    LoggerCapture& operator=(const LoggerCapture&) = delete;

    std::vector<Line> lines() const { return sink->copy(); }

    // Matches level and whole text exactly: "retry" does not count a line reading "retry 2".
    size_t count(spdlog::level::level_enum level, const std::string& text) const
    {
        const auto all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.level == level && l.text == text; }));
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        std::vector<Line> copy()
        {
            std::lock_guard lock(mutex_);
            return collected;
        }

    protected:
        // base_sink already holds mutex_ when it calls this, so locking again here would deadlock.
        // The payload is a view into memory the sink does not own, hence the copy into a string;
        // it is the message without the pattern's timestamp or level.
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            collected.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}

    private:
        std::vector<Line> collected; // guarded by the base's mutex_
    };

    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<Sink> sink;
};

// Devices on the USB side, each tunnelled to the loopback port of its own test worker host. A detached
// device answers connects as a missing device; a device whose worker host does not listen as refused.
class RoutedUsbDevices
{
public:
    // The backend keeps a reference to this object, which must outlive it. All backends made here
    // share one subscriber slot, so the latest subscribe replaces the earlier callback.
    std::unique_ptr<IUsbMuxBackend> backend() { return std::make_unique<Proxy>(*this); }

    // Attaching an id that is already present replaces its port and still reports Attached.
    void attach(int deviceId, int port)
    {
        {
            std::lock_guard lock(mutex);
            ports[deviceId] = port;
        }
        // The map is updated and unlocked first, so a callback that connects at once finds the new
        // port.
        report(IUsbMuxBackend::DeviceEvent::Attached, deviceId);
    }

    // Only later connects are affected; sockets already opened stay open. An unknown id is still
    // reported as Detached.
    void detach(int deviceId)
    {
        {
            std::lock_guard lock(mutex);
            ports.erase(deviceId);
        }
        report(IUsbMuxBackend::DeviceEvent::Detached, deviceId);
    }

    std::vector<int> attachedIds()
    {
        std::lock_guard lock(mutex);
        std::vector<int> ids;
        for (const auto& [id, port] : ports)
            ids.push_back(id);
        return ids;
    }

private:
    class Proxy : public IUsbMuxBackend
    {
    public:
        explicit Proxy(RoutedUsbDevices& d) : devices(d) {}
        bool subscribe(EventCallback callback) override
        {
            std::map<int, int> attached;
            {
                std::lock_guard lock(devices.mutex);
                devices.subscriber = callback;
                attached = devices.ports;
            }
            // Devices attached before the subscription are replayed from a copy, in ascending id
            // order. The callback runs without the mutex because it may call connect, which takes
            // it.
            for (const auto& [id, port] : attached)
                callback(DeviceEvent::Attached, id);
            return true;
        }
        void unsubscribe() override
        {
            // Waits for a report in progress, so its callback has finished before the subscriber
            // is cleared. Calling this from inside such a callback would deadlock. The lock order,
            // eventMutex before mutex, matches report.
            std::lock_guard events(devices.eventMutex);
            std::lock_guard lock(devices.mutex);
            devices.subscriber = nullptr;
        }
        // The requested port is ignored; the device id alone picks the worker host.
        ConnectResult connect(int deviceId, int) override
        {
            int port = 0;
            {
                std::lock_guard lock(devices.mutex);
                const auto it = devices.ports.find(deviceId);
                if (it == devices.ports.end())
                    return {-1, badDeviceCode};
                port = it->second;
            }
            const int fd = test::connectLoopback(port);
            if (fd >= 0)
                return {fd, 0};
            // A negative fd carries a negated errno: -ECONNREFUSED becomes connectionRefusedCode,
            // while -ETIMEDOUT is returned as ETIMEDOUT.
            return {-1, fd == -ECONNREFUSED ? connectionRefusedCode : -fd};
        }

    private:
        RoutedUsbDevices& devices;
    };

    void report(IUsbMuxBackend::DeviceEvent event, int deviceId)
    {
        std::lock_guard events(eventMutex); // one event at a time, as the library delivers them
        // The callback is copied so that it runs with mutex released and can call connect or
        // attachedIds. It must not call attach or detach, since eventMutex is still held.
        IUsbMuxBackend::EventCallback callback;
        {
            std::lock_guard lock(mutex);
            callback = subscriber;
        }
        if (callback)
            callback(event, deviceId);
    }

    std::mutex eventMutex;
    std::mutex mutex; // guards subscriber and ports
    IUsbMuxBackend::EventCallback subscriber;
    std::map<int, int> ports; // device id -> worker host port
};

} // namespace kelvora::test

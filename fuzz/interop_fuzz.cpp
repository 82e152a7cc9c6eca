// Feeds method names and request bytes to the interop bridge: every input must give an error or a response of the
// method's type, and nothing may crash, leak or read freed memory.
//
// Input: byte 0 picks the call (low five bits: a method of the schema, or 20 and above: a raw name of the
// length in byte 1 taken from the bytes after it; bit 5: a stream call); the remaining bytes are the request.

#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/StateManager.h"
#include "core/link/UseCases.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"

#include <cstdint>
#include <cstdlib>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

using namespace kelvora;
namespace interop = kelvora::tamo::qo::interop;
namespace pb = google::protobuf;

// A worker-host manager with one connected, active worker host and a two-plug-in rack.
class FuzzWorkerHostManager : public IWorkerHostManager
{
public:
    // Stores nothing: the active id stays "device-A" whatever was set before, so this fake answers
    // the same for every input. Any other id throws, which makes the bridge turn an exception into
    // an error result.
    void setActiveWorkerHost(std::string id) override
    {
        if (id != "device-A")
            throw std::invalid_argument("利用可能なサーバー情報ではありません");
    }
    std::string getActiveWorkerHost() override { return "device-A"; }
    std::vector<IWorkerHost::WorkerPluginDescriptor> getActiveDevicePluginList() override
    {
        return {{"device-A", 1, 2, 3, "Verb", "Maker"}};
    }
    void insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor) override
    {
        if (descriptor.serverId != "device-A")
            throw std::invalid_argument("アクティブサーバーのプラグイン情報ではありません");
    }
    // Positions 0 and 1 match the two entries of getRackPluginState. The exception type differs
    // from the one for a bad id, so both kinds pass through the bridge.
    void movePlugin(int from, int to) override
    {
        if (from < 0 || to < 0 || from > 1 || to > 1)
            throw IWorkerHost::RPCError("WorkerHostGrpc.cpp:1 position out of range");
    }
    void deletePlugin(int index) override
    {
        if (index != 0)
            throw IWorkerHost::RPCError("WorkerHostGrpc.cpp:1 position out of range");
    }
    void processAudio(float* const*, int, int, std::vector<IWorkerHost::MidiMessage>&, IWorkerHost::PlayHead&,
                      const IWorkerHost::ModulationData&) override
    {
    }
    RackState getRackState() override { return {}; }
    std::vector<WorkerHostState> listConnectivity() override
    {
        return {{"device-A", "iPad A", IWorkerHost::ConnectionState::Connected, true, true}};
    }
    std::vector<IWorkerHost::WorkerPluginHostingState> getRackPluginState() override
    {
        return {{"instance-1", "Verb", true, false}, {"instance-2", "Comp", false, true}};
    }
    // Listeners are dropped, so this fake never announces a change; the stream test calls the
    // service's callback itself.
    void addWorkerPluginHostingStateListener(WorkerPluginHostingStateListener*) override {}
    void removeWorkerPluginHostingStateListener(WorkerPluginHostingStateListener*) override {}
    void setWorkerPluginBypass(std::string, bool) override {}
    void showMyRack(std::optional<std::string>) override {}
    void setRackAppearance(IWorkerHost::RackAppearance) override {}
    void setTrackAppearance(IWorkerHost::TrackAppearance) override {}
};

// The object graph under test, with a fake only at the worker-host end. Members are destroyed in
// reverse order, so the bridge goes before the service and the service before the use cases.
struct Instance
{
    Instance()
    {
        // The preferences child is added first, so bind receives a tree that already has it.
        storage.appendChild(juce::ValueTree(IDs::userPreferences), nullptr);
        preferences->bind(storage);
        useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        service = std::make_shared<interop::InteropQo>(useCases);
        bridge = std::make_unique<InteropRpcBridge>(service);
    }

    std::shared_ptr<FuzzWorkerHostManager> manager = std::make_shared<FuzzWorkerHostManager>();
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    juce::ValueTree storage{IDs::sharedStorage};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<UseCases> useCases;
    std::shared_ptr<interop::InteropQo> service;
    std::unique_ptr<InteropRpcBridge> bridge;
};

// Finds the service through the file descriptor of one of its generated messages. The service must
// be declared in the same file as Empty, since the lookup result is dereferenced directly.
const pb::ServiceDescriptor& schema()
{
    static const auto* service = interop::Empty::descriptor()->file()->FindServiceByName("QoInterop");
    return *service;
}

// Aborts so that the fuzzer reports the current input as a crash, and unlike assert it also works
// in builds with NDEBUG.
void check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "interop_fuzz: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // There is no selector byte to read in an empty input.
    if (size == 0)
        return 0;
    // Built on the first non-empty input, after the initializer has set the message thread, and
    // kept for the whole process. State left in it by one input is seen by the next, so a failure
    // can depend on earlier inputs.
    static Instance instance;
    const auto& service = schema();

    const uint8_t selector = data[0];
    // For example, 0x23 gives a stream call with index 3, and 0x03 the same index as a unary call.
    const bool stream = (selector & 0x20) != 0;
    const size_t index = selector & 0x1f;
    size_t offset = 1;
    std::string name;
    const pb::MethodDescriptor* method = nullptr;
    if (index < static_cast<size_t>(service.method_count()))
    {
        method = service.method(static_cast<int>(index));
        name = method->name();
    }
    else
    {
        const size_t length = size > 1 ? data[1] : 0;
        // The length byte can promise more than there is, so the end is clamped. The bytes 1f 02
        // 61 62 63, taken as a raw name, give offset 4, name "ab" and request "c"; with 09 as the
        // second byte, offset is 5, the name is "abc" and the request is empty. A single byte
        // gives an empty name and request.
        offset = std::min(size, 2 + length);
        name.assign(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 2),
                    offset - std::min<size_t>(size, 2));
        // A raw name can happen to spell a real method, so it is looked up too; otherwise method
        // stays null and the checks below accept only an error.
        method = service.FindMethodByName(name);
    }
    const std::string request(reinterpret_cast<const char*>(data) + offset, size - offset);

    if (stream)
    {
        int messages = 0;
        // An empty message adds 1 and any other adds 100, so a single total shows both faults: two
        // empty messages make 2, one with content makes 100.
        auto result = instance.bridge->call(name, request, [&](std::string m) { messages += m.empty() ? 1 : 100; });
        if (result.ok())
        {
            check(method != nullptr && method->server_streaming(), "a stream started for a name of no stream");
            instance.service->onWorkerPluginHostingStateChanged();
            // Dropping the handle ends the stream, and the change announced after it must deliver
            // nothing. The handle must also be gone before messages leaves scope, as the callback
            // holds a reference to it.
            result.value().reset();
            instance.service->onWorkerPluginHostingStateChanged();
            // Zero passes as well, since delivery may not have happened by this point.
            check(messages <= 1, "a stream message that is not one empty message");
        }
        else
            check(result.error().code == -1, "an error code other than -1");
        // Deliver the posted change messages and listener removals.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        return 0;
    }

    const auto result = instance.bridge->call(name, request);
    if (result.ok())
    {
        // A streaming method called the unary way has to fail, just as an unknown name does.
        check(method != nullptr && !method->server_streaming(), "an answer for a name of no unary method");
        // The output type is known only at run time, so an empty message is made from the
        // generated prototype; New hands over ownership, which the unique_ptr takes.
        std::unique_ptr<pb::Message> response(
            pb::MessageFactory::generated_factory()->GetPrototype(method->output_type())->New());
        check(response->ParseFromString(result.value()), "a response that does not parse as the method's type");
    }
    else
    {
        check(result.error().code == -1, "an error code other than -1");
        // Unary errors must also carry a description, while the stream branch checks the code
        // alone.
        check(!result.error().description.empty(), "an error without a text");
    }
    return 0;
}

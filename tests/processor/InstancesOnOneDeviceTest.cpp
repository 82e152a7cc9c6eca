// Several plug-in instances in one project use one device: each instance has its own session with the
// worker host and its own rack there, and each saved state holds its own instance's rack.
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/SavedState.h"
#include "proto/qo.pb.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// Numbers the plug-ins from 1 behind the prefix: names Delay and Reverb with prefix "first" give
// the ids first-1 and first-2 and the states state-Delay and state-Reverb. Different prefixes keep
// the ids of two racks apart, so an id tells whose rack was saved.
IWorkerHostManager::RackState rackOf(const std::string& serverId, const std::vector<std::string>& names,
                                     const std::string& prefix)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = serverId;
    for (size_t i = 0; i < names.size(); ++i)
        rack.workerPlugins.emplace_back(
            PluginInstanceId{prefix + "-" + std::to_string(i + 1)}, "state-" + names[i],
            IWorkerHost::WorkerPluginDescriptor(serverId, 1, uint32_t(i), 3, names[i], "Maker"),
            std::vector<IWorkerHost::UserSpecifiedValue>{});
    return rack;
}

// Keeps the order of the rack, so comparing two results checks the order of the plug-ins too.
std::vector<std::string> instanceIds(const IWorkerHostManager::RackState& rack)
{
    std::vector<std::string> ids;
    for (const auto& plugin : rack.workerPlugins)
        ids.push_back(plugin.instanceId.value);
    return ids;
}

// Reads the state through the same call a host makes when it saves the project, then decodes the
// bytes.
SavedState saveOf(juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return decodeSavedState(block.getData(), static_cast<int>(block.getSize()));
}

// The parameter text is left empty, so only the rack and its appearance matter in this restore.
void restoreInto(juce::AudioProcessor& p, const IWorkerHostManager::RackState& rack, const std::string& rackName)
{
    const auto bytes = encodeSavedState({rack, {rackName, 0xff204060}, {}});
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(InstancesOnOneDevice, EachInstanceKeepsAndSavesItsOwnRack)
{
    test::TestWorkerHost host;
    const auto serverId = host.options().serverId;
    // Needs the port of the running host, so the host comes first.
    test::ProcessorUsb usb(host.port());
    usb.usb.attach(1);
    std::vector<std::unique_ptr<AudioPluginAudioProcessor>> instances;
    for (int i = 0; i < 2; ++i)
        instances.push_back(std::make_unique<AudioPluginAudioProcessor>(PluginVariant::midiEffect(), usb.discovery()));
    // Both sessions must stand before the restores, so that each rack can go to the worker host at
    // once.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            for (auto& p : instances)
            {
                // An empty list counts as not ready; the device has to be listed once and be
                // connected.
                const auto rows = p->getApplication().workerHostManager->listConnectivity();
                if (rows.size() != 1 || rows[0].state != IWorkerHost::ConnectionState::Connected)
                    return false;
            }
            return true;
        },
        15s));

    // Two plug-ins against one: a mix-up shows in the number of ids as well as in their text.
    const IWorkerHostManager::RackState racks[] = {
        rackOf(serverId, {"Delay", "Reverb"}, "first"),
        rackOf(serverId, {"Synth"}, "second"),
    };
    restoreInto(*instances[0], racks[0], "Drums");
    restoreInto(*instances[1], racks[1], "Keys");
    // The restored rack names the server, which makes it the active worker host; saves are checked
    // only after that.
    for (auto& p : instances)
        ASSERT_TRUE(test::pumpUntil(
            [&] { return p->getApplication().workerHostManager->getActiveWorkerHost() == serverId; }, 15s));
    // Both sessions end at the same server, so a rack shared between them would give 1 here.
    EXPECT_EQ(host.racks().size(), 2u) << "one rack per session";

    for (size_t i = 0; i < instances.size(); ++i)
    {
        SCOPED_TRACE("instance " + std::to_string(i + 1));
        const auto saved = saveOf(*instances[i]);
        EXPECT_EQ(saved.rack.serverId, serverId);
        EXPECT_EQ(instanceIds(saved.rack), instanceIds(racks[i]));
        EXPECT_EQ(saved.rackAppearance.name, i == 0 ? "Drums" : "Keys");
    }

    // An edit in one instance's rack leaves the other's alone.
    auto& second = *instances[1]->getApplication().workerHostManager;
    // The second rack had one plug-in and must now save two, while the ids of the first stay
    // first-1 and first-2.
    second.insertPlugin({serverId, 1, 2, 3, "Test Reverb", "Test Maker"});
    EXPECT_EQ(instanceIds(saveOf(*instances[0]).rack), instanceIds(racks[0]));
    EXPECT_EQ(saveOf(*instances[1]).rack.workerPlugins.size(), 2u);

    // Ends both instances while the test host and its USB device still exist.
    instances.clear();
}

} // namespace
} // namespace kelvora

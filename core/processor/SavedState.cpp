#include "core/processor/SavedState.h"

#include "core/storage/XmlLimits.h"
#include "proto/state.pb.h"

namespace kelvora
{

namespace proto = tamo::qo::state;

std::string encodeSavedState(const SavedState& state)
{
    proto::MainPluginState message;
    message.set_schema_version(1);
    message.set_lastdevice(state.rack.serverId);
    for (const auto& plugin : state.rack.workerPlugins)
    {
        auto& out = *message.add_workerplugins();
        auto& id = *out.mutable_id();
        id.set_type(plugin.descriptor.type);
        id.set_subtype(plugin.descriptor.subType);
        id.set_manufacturer(plugin.descriptor.manufacturer);
        out.set_instanceid(plugin.instanceId.value);
        out.set_name(plugin.descriptor.name);
        out.set_manufacturername(plugin.descriptor.manufacturerName);
        out.set_workerpluginstate(plugin.state);
        for (const auto& value : plugin.userSpecifiedValues)
        {
            auto& v = *out.add_userspecifiedvalues();
            v.set_parameterid(value.parameterId);
            v.set_userspecifiedvalue(value.userSpecifiedValue);
        }
    }
    auto& appearance = *message.mutable_rackappearance();
    appearance.set_rackname(state.rackAppearance.name);
    appearance.set_rackcolor(state.rackAppearance.color);
    for (const auto& assignment : state.rack.modulationAssignments)
    {
        auto& out = *message.add_modulationassignment();
        out.set_id(assignment.id);
        out.set_modulationparameterid(assignment.modulationParameterId);
        out.set_workerpluginparameterid(assignment.workerPluginParameterId);
        out.set_workerplugininstanceid(assignment.workerPluginInstanceId.value);
        out.set_amount(assignment.amount);
    }
    message.set_mainpluginparameters(state.parameters);
    return message.SerializeAsString();
}

SavedState decodeSavedState(const void* data, int size)
{
    proto::MainPluginState message;
    if (data != nullptr && size > 0)
        (void)message.ParseFromArray(data, size); // a partial parse keeps what it read

    SavedState state;
    state.rack.serverId = message.lastdevice();
    for (const auto& plugin : message.workerplugins())
    {
        IWorkerHost::WorkerPluginDescriptor descriptor(state.rack.serverId, plugin.id().type(), plugin.id().subtype(),
                                                       plugin.id().manufacturer(), plugin.name(),
                                                       plugin.manufacturername());
        std::vector<IWorkerHost::UserSpecifiedValue> values;
        for (const auto& v : plugin.userspecifiedvalues())
            values.push_back({v.parameterid(), v.userspecifiedvalue()});
        state.rack.workerPlugins.emplace_back(PluginInstanceId{plugin.instanceid()}, plugin.workerpluginstate(),
                                              std::move(descriptor), std::move(values));
    }
    for (const auto& a : message.modulationassignment())
        state.rack.modulationAssignments.emplace_back(a.id(), a.modulationparameterid(),
                                                      PluginInstanceId{a.workerplugininstanceid()},
                                                      a.workerpluginparameterid(), a.amount());
    state.rackAppearance = {message.rackappearance().rackname(), message.rackappearance().rackcolor()};
    // Text that could overflow the XML parser's stack is dropped here, so the parameters keep their values.
    if (XmlLimits::admit(message.mainpluginparameters(), "saved parameter text"))
        state.parameters = message.mainpluginparameters();
    return state;
}

} // namespace kelvora

/*
 * Translates between interop messages and the use cases of one plug-in instance, and runs the
 * window's change streams. A broadcast stream goes from subscribeBroadcast into streamListeners;
 * stopBroadcast closes its gate and moves it to retiredListeners, where the message thread or the
 * destructor picks it up. Hosting-state streams sit in a list of their own, told by one listener
 * registered for the object's whole life. Stream messages are empty, so a receiver has to fetch
 * the new state with the matching list or get operation. Both mutexes guard lists only and are
 * released before a gate is closed or a callback runs.
 */
#include "core/interop/InteropQo.h"

#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/Logger.h"
#include "core/storage/MessageThreadHandover.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace kelvora::tamo::qo::interop
{
namespace
{

// By the kind of the var; other kinds (void, 64-bit integer, array, object, binary) have no wire form.
std::optional<PreferenceValue> toPreferenceValue(const juce::var& value)
{
    PreferenceValue out;
    // The var's own kind decides, so 3 goes out as an integer and 3.0 as a float. The float is
    // narrower than the var's double: 0.1 goes out as about 0.100000001, and that is the value
    // UpdateUserPreference would store if it came back.
    if (value.isInt())
        out.set_int_value(static_cast<int>(value));
    else if (value.isDouble())
        out.set_float_value(static_cast<float>(static_cast<double>(value)));
    else if (value.isBool())
        out.set_bool_value(static_cast<bool>(value));
    else if (value.isString())
        out.set_string_value(value.toString().toStdString());
    else
        return std::nullopt;
    return out;
}

// The char constructor of juce::String expects plain ASCII, so text that may hold other characters
// has to be decoded here.
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The table's own text for an unknown id; an empty identifier is not a valid juce::Identifier.
juce::Identifier preferenceId(const std::string& id)
{
    if (id.empty())
        throw std::runtime_error("Unknown preference ID.");
    return juce::Identifier(fromUtf8(id));
}

bool onMessageThread()
{
    // Asking must not create a message manager during shut-down. With none there the answer is
    // false.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

} // namespace

CustomChangeListener::CustomChangeListener(std::function<void(juce::ChangeBroadcaster*)> callback)
    : callback(std::move(callback))
{
}

void CustomChangeListener::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    callback(source);
}

InteropQo::InteropQo(std::shared_ptr<UseCases> useCases, std::chrono::milliseconds handoverTimeout)
    : logger(Logger::get_or_create("InteropQo")), handoverTimeout(handoverTimeout), useCases(std::move(useCases))
{
    // The member has to be named through this, as the parameter of the same name was moved from
    // and is null by now. Registering comes last because notifications may arrive on the polling
    // thread from here on.
    this->useCases->addWorkerPluginHostingStateListener.addListener(this);
}

InteropQo::~InteropQo()
{
    // The manager waits for a running notification, so none can reach the callbacks below afterwards.
    useCases->removeWorkerPluginHostingStateListener.removeListener(this);

    // Both lists are emptied into a local one so that gates are closed without the mutex: close()
    // may wait for a callback, and that callback may itself be in a stop that needs the mutex.
    // Retired streams are included because a call still queued for them finds its weak pointer
    // expired and does nothing.
    std::vector<BroadcastStream> streams;
    {
        std::lock_guard lock(streamListenersMutex);
        for (auto& [key, stream] : streamListeners)
            streams.push_back(std::move(stream));
        streamListeners.clear();
        for (auto& stream : retiredListeners)
            streams.push_back(std::move(stream));
        retiredListeners.clear();
    }
    // Listeners left registered (a stop with no message manager, or one not yet taken off) must not stay on a
    // broadcaster that outlives this object.
    for (auto& stream : streams)
    {
        stream.gate->close();
        unregister(stream);
    }
}

void InteropQo::SubscribeWorkerHostState(const Empty&, StreamCallback* callback)
{
    subscribeBroadcast(Source::WorkerHosts, callback);
}

void InteropQo::stopSubscribeWorkerHostStateCallback(StreamCallback* callback)
{
    stopBroadcast(Source::WorkerHosts, callback);
}

void InteropQo::SubscribeErrors(const Empty&, StreamCallback* callback)
{
    subscribeBroadcast(Source::Errors, callback);
}

void InteropQo::stopSubscribeErrorsCallback(StreamCallback* callback)
{
    stopBroadcast(Source::Errors, callback);
}

void InteropQo::subscribeBroadcast(Source source, StreamCallback* callback)
{
    if (callback == nullptr)
        throw std::invalid_argument("A stream needs a callback");
    // Shared by the listener's function and the stored stream, so a stop can close the gate and
    // wait on it without touching a listener that may be running.
    auto gate = std::make_shared<StreamGate>();
    auto listener = std::make_unique<CustomChangeListener>(
        [gate, callback](juce::ChangeBroadcaster*)
        {
            // A stop inside the callback may destroy this function: keep the gate alive on the stack.
            const auto keep = gate;
            // The inner lambda has its own copy of the callback pointer, so it does not read the
            // outer function's captures while the callback runs. A closed gate drops the change.
            keep->run([callback] { (*callback)(Empty()); });
        });
    // A change broadcaster's listener list belongs to the message thread, which walks it to deliver.
    runOnMessageThread(
        [&]
        {
            if (source == Source::WorkerHosts)
                useCases->subscribeWorkerHostState.subscribe(listener.get());
            else
                useCases->subscribeErrors.subscribe(listener.get());
        },
        *logger, handoverTimeout);

    // Stored only after the hand-over has returned: if that throws, no entry is left behind for a
    // stop to find.
    std::lock_guard lock(streamListenersMutex);
    streamListeners.emplace(std::make_pair(source, callback), BroadcastStream{source, gate, std::move(listener)});
}

void InteropQo::stopBroadcast(Source source, StreamCallback* callback)
{
    BroadcastStream stream;
    {
        std::lock_guard lock(streamListenersMutex);
        // A callback subscribed twice has two entries under the same key and this takes one of
        // them, so each subscription needs its own stop. A callback with no entry is left alone.
        const auto it = streamListeners.find(std::make_pair(source, callback));
        if (it == streamListeners.end())
            return;
        stream = std::move(it->second);
        streamListeners.erase(it);
    }
    // From here the callback is never called again, whichever thread stops.
    stream.gate->close();

    // A change broadcaster's listeners may only be changed on the message thread. The listener object is
    // destroyed later, as this stop may run inside its own callback.
    const bool messageThread = onMessageThread();
    // On any other thread the listener stays registered for now; changes that still reach it are
    // dropped by the closed gate.
    if (messageThread)
        unregister(stream);
    {
        std::lock_guard lock(streamListenersMutex);
        // Kept even if it was taken off just above, because the listener's function may be the one
        // running this stop. Such a listener is passed to unsubscribe a second time by
        // unregisterRetired or the destructor.
        retiredListeners.push_back(std::move(stream));
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return; // shut-down: the destructor takes it off
    // The weak pointer keeps a queued call from prolonging the service's life or touching it after
    // its end. It is empty for an object not owned by a shared pointer, and retired listeners
    // would then pile up until the destructor.
    juce::MessageManager::callAsync(
        [weak = weak_from_this()]
        {
            if (const auto self = weak.lock())
                self->unregisterRetired();
        });
}

void InteropQo::unregister(BroadcastStream& stream)
{
    // A stream that has been moved from has no listener left to take off.
    if (!stream.listener)
        return;
    // The listener does not know its broadcaster, so the source recorded at subscription has to
    // pick the matching call.
    if (stream.source == Source::WorkerHosts)
        useCases->unsubscribeWorkerHostState.unsubscribe(stream.listener.get());
    else
        useCases->unsubscribeErrors.unsubscribe(stream.listener.get());
}

void InteropQo::unregisterRetired()
{
    std::vector<BroadcastStream> retired;
    {
        std::lock_guard lock(streamListenersMutex);
        // Takes all that is waiting, so after several quick stops the first queued call does the
        // work and later ones find nothing. The listeners are destroyed when this function ends,
        // after they have been taken off.
        retired.swap(retiredListeners);
    }
    for (auto& stream : retired)
        unregister(stream);
}

void InteropQo::SubscribeWorkerPluginHostingState(const Empty&, StreamCallback* callback)
{
    if (callback == nullptr)
        throw std::invalid_argument("A stream needs a callback");
    std::lock_guard lock(hostingStateMutex);
    // Duplicates are not filtered: a callback added twice runs twice for each change and needs two
    // stops.
    hostingStateCallbacks.push_back({callback, std::make_shared<StreamGate>()});
}

void InteropQo::stopSubscribeWorkerPluginHostingStateCallback(StreamCallback* callback)
{
    std::shared_ptr<StreamGate> gate;
    {
        std::lock_guard lock(hostingStateMutex);
        const auto it = std::find_if(hostingStateCallbacks.begin(), hostingStateCallbacks.end(),
                                     [&](const HostingStateStream& s) { return s.callback == callback; });
        if (it == hostingStateCallbacks.end())
            return;
        // This copy keeps the gate alive once the entry is erased. Closing it under the mutex
        // could deadlock with a running callback that subscribes or stops a stream.
        gate = it->gate;
        hostingStateCallbacks.erase(it);
    }
    // Waits for a notification running on the polling thread, so the owner may free the callback next.
    gate->close();
}

void InteropQo::onWorkerPluginHostingStateChanged()
{
    std::vector<HostingStateStream> streams;
    {
        std::lock_guard lock(hostingStateMutex);
        // Callbacks run from a copy so that they may subscribe or stop streams themselves. A
        // stream stopped after the copy is still in it, perhaps with a freed callback, but its
        // closed gate refuses the run before that pointer is used.
        streams = hostingStateCallbacks;
    }
    for (const auto& stream : streams)
        stream.gate->run([&] { (*stream.callback)(Empty()); });
}

ListWorkerHostStateResult InteropQo::ListWorkerHostState(const Empty&)
{
    ListWorkerHostStateResult result;
    for (const auto& row : useCases->listWorkerHostState.listConnectivity())
    {
        auto* state = result.add_list();
        state->set_id(row.id);
        state->set_label(row.name);
        // Cast by number, so the two enumerations must keep the same values; a state added to one
        // needs its counterpart in the other.
        state->set_state(static_cast<ConnectivityState>(row.state));
        state->set_isactive(row.isActive);
        state->set_isconnectedonce(row.isConnectedOnce);
    }
    return result;
}

PluginList InteropQo::ListPlugin(const Empty&)
{
    PluginList result;
    for (const auto& descriptor : useCases->listPlugin.listPlugin())
    {
        auto* item = result.add_items();
        // These four fields are what InsertPlugin reads back to name the plug-in.
        auto* id = item->mutable_id();
        id->set_type(descriptor.type);
        id->set_subtype(descriptor.subType);
        id->set_manufacturer(descriptor.manufacturer);
        id->set_serverid(descriptor.serverId);
        item->set_name(descriptor.name);
        item->set_manufacturername(descriptor.manufacturerName);
    }
    return result;
}

Empty InteropQo::SetActiveWorkerHost(const SetActiveWorkerHostRequest& request)
{
    // The empty reply says only that the use case returned; whatever it throws passes through to
    // the caller.
    useCases->setActiveWorkerHost.setActiveWorkerHost(request.id());
    return {};
}

Empty InteropQo::InsertPlugin(const PluginIdentifier& request)
{
    // Filled by position, with the server id first although ListPlugin writes it last. The request
    // carries an identifier only, so the last two strings stay empty.
    useCases->insertPlugin.insertPlugin(
        {request.serverid(), request.type(), request.subtype(), request.manufacturer(), "", ""});
    return {};
}

Empty InteropQo::MovePlugin(const MovePluginRequest& request)
{
    useCases->movePlugin.movePlugin(static_cast<int>(request.from()), static_cast<int>(request.to()));
    return {};
}

Empty InteropQo::DeletePlugin(const DeletePluginRequest& request)
{
    useCases->deletePlugin.deletePlugin(static_cast<int>(request.index()));
    return {};
}

WorkerPluginHostingStateList InteropQo::GetWorkerPluginHostingState(const Empty&)
{
    WorkerPluginHostingStateList result;
    for (const auto& record : useCases->getWorkerPluginHostingState.getWorkerPluginHostingState())
    {
        auto* state = result.add_states();
        state->set_id(record.id);
        state->set_name(record.name);
        state->set_available(record.available);
        state->set_bypass(record.bypass);
    }
    return result;
}

Empty InteropQo::SetWorkerPluginBypass(const SetWorkerPluginBypassRequest& request)
{
    useCases->setWorkerPluginBypass.setWorkerPluginBypass(request.id(), request.bypass());
    return {};
}

Empty InteropQo::ShowMyRack(const ShowMyRackRequest& request)
{
    std::optional<std::string> id;
    // Presence counts, not content: an id that was set to empty text is passed on as such, and
    // only an unset field gives no id.
    if (request.has_plugin_instance_id_to_show())
        id = request.plugin_instance_id_to_show();
    useCases->showMyRack.showMyRack(id);
    return {};
}

Empty InteropQo::SetRackAppearance(const RackAppearance& request)
{
    // Both values are passed on each time. A field left unset in the request arrives as its
    // default and does not mean that the old value is kept.
    useCases->setRackAppearance.setRackAppearance({request.rackname(), request.rackcolor()});
    return {};
}

RackAppearance InteropQo::GetRackAppearance(const Empty&)
{
    const auto appearance = useCases->getRackAppearance.getRackAppearance();
    RackAppearance result;
    result.set_rackname(appearance.name);
    result.set_rackcolor(appearance.color);
    return result;
}

TrackAppearance InteropQo::GetTrackAppearance(const Empty&)
{
    const auto appearance = useCases->getTrackAppearance.getTrackAppearance();
    TrackAppearance result;
    result.set_trackname(appearance.name);
    result.set_trackcolor(appearance.color);
    return result;
}

ErrorList InteropQo::ListErrors(const Empty&)
{
    ErrorList result;
    for (const auto& error : useCases->listErrors.listErrors())
    {
        auto* message = result.add_errors();
        message->set_id(error.id.toString().toStdString());
        // One code for every error, so a receiver can tell them apart only by id and description.
        message->set_code(UNKNOWN);
        message->set_description(error.message);
    }
    return result;
}

Empty InteropQo::ClearError(const ClearErrorRequest& request)
{
    // Expects the id text that ListErrors gave out.
    useCases->clearError.clearError(fromUtf8(request.error_id()));
    return {};
}

ListUserPreferenceMetadataResponse InteropQo::ListUserPreferenceMetadata(const Empty&)
{
    ListUserPreferenceMetadataResponse result;
    for (const auto& definition : userPreferenceDefinitions)
    {
        auto* metadata = result.add_preference_metadata();
        metadata->set_id(definition.id.toString().toStdString());
        metadata->set_display_name(definition.displayName.toStdString());
        metadata->set_description(definition.description.toStdString());
        // A default with no wire form leaves the field unset, and the preference is still listed.
        // The mutable accessor is called only inside the branch because calling it already marks
        // the field as present.
        if (auto value = toPreferenceValue(definition.defaultValue))
            *metadata->mutable_default_value() = std::move(*value);
    }
    return result;
}

UserPreference InteropQo::GetUserPreference(const GetUserPreferenceRequest& request)
{
    // Converted before the hand-over, so an empty id throws without involving the message thread.
    const auto id = preferenceId(request.id());
    // The preferences are the settings tree's, which the message thread reloads from the file.
    juce::var value;
    runOnMessageThread([&] { value = useCases->getUserPreference.getPreference(id); }, *logger, handoverTimeout);
    UserPreference result;
    result.set_id(request.id());
    // A value with no wire form leaves the reply without one. UpdateUserPreference ignores such a
    // message, so sending the reply straight back changes nothing.
    if (auto mapped = toPreferenceValue(value))
        *result.mutable_value() = std::move(*mapped);
    return result;
}

Empty InteropQo::UpdateUserPreference(const UserPreference& request)
{
    const auto& value = request.value(); // an absent value reads as no member set
    juce::var converted;
    // The case tells a member set to 0, false or empty text from no member at all, so those values
    // are stored like others.
    switch (value.value_case())
    {
    case PreferenceValue::kIntValue:
        converted = value.int_value();
        break;
    case PreferenceValue::kFloatValue:
        // A juce::var holds floating point as a double, the kind toPreferenceValue tests for on
        // the way out.
        converted = static_cast<double>(value.float_value());
        break;
    case PreferenceValue::kBoolValue:
        converted = value.bool_value();
        break;
    case PreferenceValue::kStringValue:
        converted = fromUtf8(value.string_value());
        break;
    case PreferenceValue::VALUE_NOT_SET:
        // Leaves before the id is looked at, so a message without a value succeeds even if its id
        // is empty.
        return {};
    }
    const auto id = preferenceId(request.id());
    // Stored on the message thread, where the synchroniser writes the settings file for the change.
    runOnMessageThread([&] { useCases->updateUserPreference.setPreference(id, converted); }, *logger, handoverTimeout);
    return {};
}

} // namespace kelvora::tamo::qo::interop

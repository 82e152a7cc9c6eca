#pragma once

// The interop messages as the window uses them: the generated classes shared with the core, with value
// equality and hashing, and the one way the window decodes what the core sends.

#include "proto/interop.pb.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <string_view>

namespace kelvora::ui
{

// Equal when every field is equal (presence included where a field has it) and the fields that were not
// recognised on parsing are equal byte for byte. Floats compare numerically: NaN equals nothing, 0.0 equals
// -0.0. Messages of different types are never equal.
bool interopMessagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

// Equal messages hash equally.
std::size_t interopMessageHash(const google::protobuf::Message& message);

// Parses bytes from the core into message, as it is: unknown fields kept, partial messages refused, nesting at
// most 100 deep. False when they are not an encoding of the message; message is then unspecified.
bool decodeInteropMessage(google::protobuf::Message& message, std::string_view bytes);

template <class... Messages> struct MessageTypeList
{
    static constexpr std::size_t size = sizeof...(Messages);
};

namespace interop = kelvora::tamo::qo::interop;

// Every message of the interop schema; a test checks it against the schema.
using InteropMessageTypes =
    MessageTypeList<interop::Empty, interop::GetUserPreferenceRequest, interop::PreferenceValue,
                    interop::UserPreference, interop::UserPreferenceMetadata,
                    interop::ListUserPreferenceMetadataResponse, interop::WorkerHostState,
                    interop::ListWorkerHostStateResult, interop::SetActiveWorkerHostRequest, interop::PluginIdentifier,
                    interop::PluginListItem, interop::PluginList, interop::WorkerPluginHostingStateList,
                    interop::WorkerPluginHostingState, interop::MovePluginRequest, interop::DeletePluginRequest,
                    interop::SetWorkerPluginBypassRequest, interop::ShowMyRackRequest, interop::RackAppearance,
                    interop::TrackAppearance, interop::ErrorList, interop::ClearErrorRequest, interop::ErrorMessage>;

template <class M, class List> inline constexpr bool isListed = false;
template <class M, class... Messages>
inline constexpr bool isListed<M, MessageTypeList<Messages...>> = (std::same_as<M, Messages> || ...);

template <class M>
concept InteropMessage = isListed<M, InteropMessageTypes>;

} // namespace kelvora::ui

namespace kelvora::tamo::qo::interop
{

// Found by argument-dependent lookup for the interop messages only.
template <kelvora::ui::InteropMessage M> bool operator==(const M& a, const M& b)
{
    return kelvora::ui::interopMessagesEqual(a, b);
}

} // namespace kelvora::tamo::qo::interop

template <kelvora::ui::InteropMessage M> struct std::hash<M>
{
    std::size_t operator()(const M& message) const { return kelvora::ui::interopMessageHash(message); }
};

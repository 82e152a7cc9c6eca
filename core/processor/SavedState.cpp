#include "core/processor/SavedState.h"

#include "core/storage/Logger.h"
#include "core/storage/XmlLimits.h"
#include "proto/state.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

namespace kelvora
{

namespace proto = tamo::qo::state;

namespace
{

namespace pb = google::protobuf;
using pb::internal::WireFormatLite;

bool isContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xbf)
{
    return c >= low && c <= high;
}

// The text with every ill-formed UTF-8 sequence (each maximal part of one, as Unicode recommends)
// replaced by U+FFFD. Overlong forms, surrogates and code points above U+10FFFF are ill-formed, as
// protobuf's own check holds them. Adds one to `replaced` per replacement.
std::string toValidUtf8(const std::string& text, int& replaced)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end)
    {
        const unsigned char lead = *p;
        int length = 0;                        // of a well-formed sequence with this lead byte
        unsigned char low = 0x80, high = 0xbf; // bounds of the second byte
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        int valid = length == 0 ? 0 : 1; // bytes of the sequence that are well formed so far
        while (valid > 0 && valid < length && p + valid < end &&
               (valid == 1 ? isContinuation(p[1], low, high) : isContinuation(p[valid])))
            ++valid;
        if (length > 0 && valid == length)
        {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
            p += length;
        }
        else
        {
            out += "\xEF\xBF\xBD";
            ++replaced;
            p += valid == 0 ? 1 : valid;
        }
    }
    return out;
}

bool copyFields(pb::io::CodedInputStream& in, const pb::Descriptor& type, pb::io::CodedOutputStream& out,
                int& replaced);

// Copies one field whose tag was read, with its string fields made valid UTF-8; false on malformed bytes.
bool copyField(pb::io::CodedInputStream& in, uint32_t tag, const pb::Descriptor& type, pb::io::CodedOutputStream& out,
               int& replaced)
{
    if (WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED)
        return WireFormatLite::SkipField(&in, tag, &out); // copies it
    uint32_t length = 0;
    std::string bytes;
    if (!in.ReadVarint32(&length) || !in.ReadString(&bytes, static_cast<int>(length)))
        return false;
    const auto* field = type.FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
    if (field != nullptr && field->type() == pb::FieldDescriptor::TYPE_STRING)
    {
        bytes = toValidUtf8(bytes, replaced);
    }
    else if (field != nullptr && field->type() == pb::FieldDescriptor::TYPE_MESSAGE)
    {
        // The schema's messages do not nest themselves, so this recursion is as deep as the schema.
        pb::io::CodedInputStream nested(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
        std::string copy;
        {
            pb::io::StringOutputStream stream(&copy);
            pb::io::CodedOutputStream nestedOut(&stream);
            if (!copyFields(nested, *field->message_type(), nestedOut, replaced))
                return false;
        }
        bytes = std::move(copy);
    }
    out.WriteTag(tag);
    out.WriteVarint32(static_cast<uint32_t>(bytes.size()));
    out.WriteString(bytes);
    return true;
}

bool copyFields(pb::io::CodedInputStream& in, const pb::Descriptor& type, pb::io::CodedOutputStream& out, int& replaced)
{
    while (const auto tag = in.ReadTag())
        if (!copyField(in, tag, type, out, replaced))
            return false;
    return in.ConsumedEntireMessage(); // not at a zero tag inside the message
}

// The saved bytes with the text of every string field made valid UTF-8, the rest as it was.
// protobuf refuses a string field that is not UTF-8 and stops reading there, so such a field would
// lose all that follows it, and the next save would lose it for good; its text only names things and
// reads well enough with replacement characters. Bytes from a malformed field on are kept as they
// are, so that they read as far as they did.
std::string withValidText(const void* data, int size, int& replaced)
{
    pb::io::CodedInputStream in(static_cast<const uint8_t*>(data), size);
    const auto& type = *proto::MainPluginState::descriptor();
    std::string result;
    pb::io::StringOutputStream stream(&result);
    pb::io::CodedOutputStream out(&stream);
    for (;;)
    {
        const int start = in.CurrentPosition();
        const auto tag = in.ReadTag();
        if (tag == 0 && start == size)
            break;
        if (tag == 0 || !copyField(in, tag, type, out, replaced))
        {
            out.WriteRaw(static_cast<const uint8_t*>(data) + start, size - start);
            break;
        }
    }
    out.Trim();
    return result;
}

} // namespace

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
    int replaced = 0; // pieces of text that were not UTF-8
    // A partial parse keeps what it read.
    if (data != nullptr && size > 0 && !message.ParseFromArray(data, size))
        if (const auto valid = withValidText(data, size, replaced); replaced > 0)
            (void)message.ParseFromString(valid);
    // The field at which a parse stopped keeps the text it refused.
    const auto text = [&replaced](const std::string& s) { return toValidUtf8(s, replaced); };

    SavedState state;
    state.rack.serverId = text(message.lastdevice());
    for (const auto& plugin : message.workerplugins())
    {
        IWorkerHost::WorkerPluginDescriptor descriptor(state.rack.serverId, plugin.id().type(), plugin.id().subtype(),
                                                       plugin.id().manufacturer(), text(plugin.name()),
                                                       text(plugin.manufacturername()));
        std::vector<IWorkerHost::UserSpecifiedValue> values;
        for (const auto& v : plugin.userspecifiedvalues())
            values.push_back({text(v.parameterid()), v.userspecifiedvalue()});
        state.rack.workerPlugins.emplace_back(PluginInstanceId{text(plugin.instanceid())}, plugin.workerpluginstate(),
                                              std::move(descriptor), std::move(values));
    }
    for (const auto& a : message.modulationassignment())
        state.rack.modulationAssignments.emplace_back(text(a.id()), a.modulationparameterid(),
                                                      PluginInstanceId{text(a.workerplugininstanceid())},
                                                      text(a.workerpluginparameterid()), a.amount());
    state.rackAppearance = {text(message.rackappearance().rackname()), message.rackappearance().rackcolor()};
    if (replaced > 0)
        Logger::get_or_create("SavedState")
            ->warn("Saved state: {} piece(s) of text that were not UTF-8 read as replacement characters.", replaced);
    // Text that could overflow the XML parser's stack is dropped here, so the parameters keep their values.
    if (XmlLimits::admit(message.mainpluginparameters(), "saved parameter text"))
        state.parameters = message.mainpluginparameters();
    return state;
}

} // namespace kelvora

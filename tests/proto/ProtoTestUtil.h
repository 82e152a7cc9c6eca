#pragma once

#include "proto/qo.pb.h"

#include <cctype>
#include <cstdio>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvora::test
{

// "0A 04 00 00 80 3F" -> the bytes; spaces are ignored.
inline std::string fromHex(std::string_view hex)
{
    std::string out;
    int high = -1;
    for (char c : hex)
    {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hex digit");
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0)
            high = nibble;
        else
        {
            out.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

// The bytes as "0A 04 00 ..." for readable failure messages.
inline std::string toHex(std::string_view bytes)
{
    std::string out;
    char digits[4];
    for (unsigned char b : bytes)
    {
        std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", b);
        out += digits;
    }
    return out;
}

// A new, empty generated message of the named type ("kelvora.tamo.qo.AudioData").
inline std::unique_ptr<google::protobuf::Message> newMessage(const std::string& fullName)
{
    const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    if (!descriptor)
        throw std::invalid_argument("no generated message " + fullName);
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// The four schema files, as the generated code registered them.
inline const google::protobuf::FileDescriptor* schemaFile(const std::string& name)
{
    return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

// A rack whose encoding is exactly this many bytes: one plug-in carrying the bulk as its state.
inline kelvora::tamo::qo::RackState rackOfSize(std::size_t size)
{
    kelvora::tamo::qo::RackState rack;
    auto* plugin = rack.add_workerplugins();
    std::size_t stateSize = size - 16;
    for (int i = 0; i < 4; ++i)
    {
        plugin->set_state(std::string(stateSize, 'x'));
        const auto actual = rack.ByteSizeLong();
        if (actual == size)
            break;
        stateSize = stateSize + size - actual;
    }
    return rack;
}

} // namespace kelvora::test

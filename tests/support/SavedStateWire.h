/*
 * Converts a small struct to protobuf wire bytes and back without the protobuf library. encode
 * builds nested messages from the inside out, since a message's length must stand before its
 * content. decode runs forEachField over the bytes and acts on each field by number, and nested
 * messages go through the same walker on their own slice. The two directions agree only through
 * the field numbers written in each, so a number changed in one must change in the other.
 * testRackState fills the struct with a rack of two plug-ins, ready to encode.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::test
{

// The few fields of a saved MainPluginState (proto/state.proto) that a host process needs, written and
// read on the protobuf wire by hand. A process that loads a bundle must not carry generated schema code of
// its own: a bundle built with its own copy would register the same schemas again and abort the process.
struct SavedStateWire
{
    struct Plugin
    {
        // testRackState initialises this struct by position, so the members must keep this order:
        // type, subType, manufacturer, instanceId, name, manufacturerName.
        std::uint32_t type = 0, subType = 0, manufacturer = 0;
        std::string instanceId, name, manufacturerName;
    };

    // The defaults are also what decode leaves for an absent field, which fits encode leaving out
    // zeros and empty strings.
    std::uint32_t schemaVersion = 0;
    std::vector<Plugin> workerPlugins;
    std::string lastDevice;
    // encode writes the name and colour only when this is set; decode sets it as soon as field 4
    // appears.
    bool hasRackAppearance = false;
    std::string rackName;
    std::uint32_t rackColor = 0;
    std::string mainPluginParameters;

    std::string encode() const
    {
        std::string out;
        if (schemaVersion != 0)
            varintField(out, 1, schemaVersion);
        for (const auto& plugin : workerPlugins)
        {
            // The three codes form a message of their own inside the plug-in's message, so they
            // are encoded first and then embedded as bytes.
            std::string id;
            varintField(id, 1, plugin.type);
            varintField(id, 2, plugin.subType);
            varintField(id, 3, plugin.manufacturer);
            std::string message;
            bytesField(message, 1, id);
            bytesField(message, 2, plugin.name);
            bytesField(message, 4, plugin.manufacturerName);
            bytesField(message, 7, plugin.instanceId);
            bytesField(out, 2, message);
        }
        bytesField(out, 3, lastDevice);
        if (hasRackAppearance)
        {
            std::string appearance;
            bytesField(appearance, 1, rackName);
            varintField(appearance, 2, rackColor);
            bytesField(out, 4, appearance);
        }
        bytesField(out, 6, mainPluginParameters);
        return out;
    }

    // Nothing when the bytes are not a well-formed message; unknown fields are skipped.
    static std::optional<SavedStateWire> decode(std::string_view bytes)
    {
        SavedStateWire state;
        const bool ok = forEachField(bytes,
                                     [&](std::uint32_t field, std::uint64_t value, std::string_view data)
                                     {
                                         switch (field)
                                         {
                                         case 1:
                                             // Varints are read as 64 bits; the cast keeps the low
                                             // 32.
                                             state.schemaVersion = std::uint32_t(value);
                                             return true;
                                         case 2:
                                             // Each occurrence of field 2 adds one entry, so wire
                                             // order becomes rack order. A malformed entry makes
                                             // the whole decode fail.
                                             return decodePlugin(data, state.workerPlugins.emplace_back());
                                         case 3:
                                             state.lastDevice = std::string(data);
                                             return true;
                                         case 4:
                                             state.hasRackAppearance = true;
                                             return decodeAppearance(data, state);
                                         case 6:
                                             state.mainPluginParameters = std::string(data);
                                             return true;
                                         default:
                                             return true;
                                         }
                                     });
        if (!ok)
            return std::nullopt;
        return state;
    }

private:
    // Base 128, lowest seven bits first, with the top bit set while more bytes follow. 300 becomes
    // 0xAC 0x02: 300 & 0x7f is 0x2C, plus 0x80, and 300 >> 7 is 2.
    static void varint(std::string& out, std::uint64_t value)
    {
        while (value >= 0x80)
        {
            out.push_back(char((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out.push_back(char(value));
    }

    // proto3 leaves fields at their default value out.
    static void varintField(std::string& out, std::uint32_t field, std::uint64_t value)
    {
        if (value == 0)
            return;
        // The low three bits of a key are the wire type, 0 for a varint, so field 3 gets the key
        // 0x18.
        varint(out, std::uint64_t(field) << 3);
        varint(out, value);
    }

    static void bytesField(std::string& out, std::uint32_t field, std::string_view data)
    {
        if (data.empty())
            return;
        // Wire type 2 means a length and then that many bytes, so field 2 gets the key 0x12.
        varint(out, std::uint64_t(field) << 3 | 2);
        varint(out, data.size());
        out.append(data);
    }

    // Takes the bytes it reads off the front of in. False when the input ends inside a number or a
    // tenth byte still announces another; in has moved on by then as well.
    static bool readVarint(std::string_view& in, std::uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64 && !in.empty(); shift += 7)
        {
            const auto byte = std::uint8_t(in.front());
            in.remove_prefix(1);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    // Calls visit(field, varint value, length-delimited bytes) for each field; false on malformed input
    // or when visit returns false.
    template <class Visit> static bool forEachField(std::string_view in, Visit&& visit)
    {
        while (!in.empty())
        {
            std::uint64_t key = 0, value = 0;
            if (!readVarint(in, key))
                return false;
            std::string_view data;
            switch (key & 7)
            {
            case 0:
                if (!readVarint(in, value))
                    return false;
                break;
            case 1:
            case 5:
            {
                // Fixed-width fields, eight bytes for type 1 and four for type 5, are stepped over
                // without being read; the visitor sees value 0 and empty data.
                const size_t size = (key & 7) == 1 ? 8 : 4;
                if (in.size() < size)
                    return false;
                in.remove_prefix(size);
                break;
            }
            case 2:
                // The length is compared while still 64 bits wide, before any cast, so one beyond
                // the remaining input never reaches substr.
                if (!readVarint(in, value) || value > in.size())
                    return false;
                // A view into the caller's bytes, not a copy: a visitor that keeps the data must
                // copy it, as decode does into strings.
                data = in.substr(0, size_t(value));
                in.remove_prefix(size_t(value));
                break;
            default:
                // The remaining wire types, groups included, count as malformed because their
                // length is not known here.
                return false;
            }
            // For a varint data is empty; for a length-delimited field value holds the length.
            if (!visit(std::uint32_t(key >> 3), value, data))
                return false;
        }
        return true;
    }

    static bool decodePlugin(std::string_view in, Plugin& plugin)
    {
        return forEachField(in,
                            [&](std::uint32_t field, std::uint64_t, std::string_view data)
                            {
                                switch (field)
                                {
                                case 1:
                                    return forEachField(data,
                                                        [&](std::uint32_t f, std::uint64_t v, std::string_view)
                                                        {
                                                            if (f == 1)
                                                                plugin.type = std::uint32_t(v);
                                                            else if (f == 2)
                                                                plugin.subType = std::uint32_t(v);
                                                            else if (f == 3)
                                                                plugin.manufacturer = std::uint32_t(v);
                                                            return true;
                                                        });
                                case 2:
                                    plugin.name = std::string(data);
                                    return true;
                                case 4:
                                    plugin.manufacturerName = std::string(data);
                                    return true;
                                case 7:
                                    plugin.instanceId = std::string(data);
                                    return true;
                                default:
                                    return true;
                                }
                            });
    }

    static bool decodeAppearance(std::string_view in, SavedStateWire& state)
    {
        return forEachField(in,
                            [&](std::uint32_t field, std::uint64_t value, std::string_view data)
                            {
                                if (field == 1)
                                    state.rackName = std::string(data);
                                else if (field == 2)
                                    state.rackColor = std::uint32_t(value);
                                return true;
                            });
    }
};

// Puts the first character in the highest byte: "dely" becomes 0x64656C79. The array of five is
// four characters and the terminator, so a literal of another length does not compile.
constexpr std::uint32_t fourCc(const char (&code)[5])
{
    return std::uint32_t(code[0]) << 24 | std::uint32_t(code[1]) << 16 | std::uint32_t(code[2]) << 8 |
           std::uint32_t(code[3]);
}

// What a DAW keeps for an instance whose rack holds the first two plug-ins the test worker host offers
// ("<instancePrefix>-1" and "-2"), on the worker host lastDevice.
inline SavedStateWire testRackState(const std::string& lastDevice, const std::string& instancePrefix,
                                    const std::string& rackName, std::uint32_t rackColor)
{
    SavedStateWire saved;
    saved.schemaVersion = 1;
    saved.lastDevice = lastDevice;
    // Codes, names and maker repeat the first two entries of TestWorkerHost::defaultPluginList and
    // must change together with them.
    saved.workerPlugins = {
        {fourCc("aufx"), fourCc("dely"), fourCc("Test"), instancePrefix + "-1", "Test Delay", "Test Maker"},
        {fourCc("aufx"), fourCc("rvrb"), fourCc("Test"), instancePrefix + "-2", "Test Reverb", "Test Maker"},
    };
    saved.hasRackAppearance = true;
    saved.rackName = rackName;
    saved.rackColor = rackColor;
    return saved;
}

} // namespace kelvora::test

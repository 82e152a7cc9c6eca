/*
 * Compares, hashes and decodes protobuf messages through reflection, so the code needs no
 * knowledge of the generated classes. Equality and hashing walk the descriptor's fields in the
 * same order, treat repeated fields and presence alike, and end with the serialised unknown
 * fields. A change to one walk has to be matched in the other, or equal messages could hash
 * differently. Both read values through withValue, and a nested message leads back into the public
 * function, so the recursion follows the message tree. Decoding uses none of this.
 */
#include "ui/window/interop/InteropMessages.h"

#include <climits>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <string>

namespace kelvora::ui
{
namespace
{

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Compares or hashes one value of field f: element index of a repeated field, or -1 for a singular one.
template <class Visit> auto withValue(const Message& m, const FieldDescriptor* f, int index, Visit&& visit)
{
    const Reflection& r = *m.GetReflection();
    const bool repeated = index >= 0;
    switch (f->cpp_type())
    {
    case FieldDescriptor::CPPTYPE_INT32:
        return visit(repeated ? r.GetRepeatedInt32(m, f, index) : r.GetInt32(m, f));
    case FieldDescriptor::CPPTYPE_INT64:
        return visit(repeated ? r.GetRepeatedInt64(m, f, index) : r.GetInt64(m, f));
    case FieldDescriptor::CPPTYPE_UINT32:
        return visit(repeated ? r.GetRepeatedUInt32(m, f, index) : r.GetUInt32(m, f));
    case FieldDescriptor::CPPTYPE_UINT64:
        return visit(repeated ? r.GetRepeatedUInt64(m, f, index) : r.GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return visit(repeated ? r.GetRepeatedDouble(m, f, index) : r.GetDouble(m, f));
    case FieldDescriptor::CPPTYPE_FLOAT:
        return visit(repeated ? r.GetRepeatedFloat(m, f, index) : r.GetFloat(m, f));
    case FieldDescriptor::CPPTYPE_BOOL:
        return visit(repeated ? r.GetRepeatedBool(m, f, index) : r.GetBool(m, f));
    case FieldDescriptor::CPPTYPE_ENUM:
        // By number, so that numbers the schema does not name compare and hash like named ones.
        return visit(repeated ? r.GetRepeatedEnumValue(m, f, index) : r.GetEnumValue(m, f));
    case FieldDescriptor::CPPTYPE_STRING:
    {
        // The reference getters return the stored string or fill scratch and return that, so
        // scratch has to outlive the visit, and visit must not keep the reference.
        std::string scratch;
        return visit(repeated ? r.GetRepeatedStringReference(m, f, index, &scratch)
                              : r.GetStringReference(m, f, &scratch));
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return visit(repeated ? r.GetRepeatedMessage(m, f, index) : r.GetMessage(m, f));
    }
    // For a cpp_type outside the cases. The return type is deduced, so visit has to return one
    // type for all values: bool when comparing, std::size_t when hashing.
    return visit(0);
}

// Nested messages arrive as the base class Message, which the operator== for the listed interop
// classes does not accept, hence the direct call.
template <class T> bool sameValue(const T& a, const T& b)
{
    if constexpr (std::derived_from<T, Message>)
        return interopMessagesEqual(a, b);
    else
        return a == b;
}

// Visits a's value and, inside that, b's value of the same field. Both messages must have the same
// descriptor, and index must be in range for both.
bool valuesEqual(const Message& a, const Message& b, const FieldDescriptor* f, int index)
{
    return withValue(a, f, index,
                     [&](const auto& va)
                     {
                         using T = std::decay_t<decltype(va)>;
                         return withValue(b, f, index,
                                          [&](const auto& vb)
                                          {
                                              // At run time both types match, since they come from
                                              // one field, but the inner lambda is compiled for
                                              // pairs such as string and double too; the other
                                              // branch lets those compile.
                                              if constexpr (std::same_as<T, std::decay_t<decltype(vb)>>)
                                                  return sameValue(va, vb);
                                              else
                                                  return false;
                                          });
                     });
}

// Keeps the fields in their stored order, so the same unknown fields parsed in another order give
// other bytes.
std::string unknownBytes(const Message& m)
{
    std::string bytes;
    m.GetReflection()->GetUnknownFields(m).SerializeToString(&bytes);
    return bytes;
}

// Depends on order, and a zero still changes the seed: with a 64-bit size_t, seed 0 and value 0
// give 0x9e3779b97f4a7c15.
void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T> std::size_t hashOf(const T& value)
{
    if constexpr (std::derived_from<T, Message>)
        return interopMessageHash(value);
    else if constexpr (std::floating_point<T>)
        return value == 0 ? 0 : std::hash<T>{}(value); // 0.0 and -0.0 are equal
    else
        return std::hash<T>{}(value);
}

} // namespace

bool interopMessagesEqual(const Message& a, const Message& b)
{
    const auto* descriptor = a.GetDescriptor();
    // Compares addresses, so a type of the same name from another descriptor pool counts as
    // different.
    if (descriptor != b.GetDescriptor())
        return false;
    const Reflection& ra = *a.GetReflection();
    const Reflection& rb = *b.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i)
    {
        const auto* f = descriptor->field(i);
        if (f->is_repeated())
        {
            // Sizes come first because k must be a valid index in b as well. Order counts: [1, 2]
            // and [2, 1] differ at k = 0.
            const int size = ra.FieldSize(a, f);
            if (size != rb.FieldSize(b, f))
                return false;
            for (int k = 0; k < size; ++k)
                if (!valuesEqual(a, b, f, k))
                    return false;
            continue;
        }
        // Stored messages, the optional text and oneof members: held or not is part of the value.
        if (f->has_presence())
        {
            const bool held = ra.HasField(a, f);
            if (held != rb.HasField(b, f))
                return false;
            // Also ends the recursion: an unset nested message reads as its default instance, so a
            // type that contains itself would otherwise be followed forever.
            if (!held)
                continue;
        }
        if (!valuesEqual(a, b, f, -1))
            return false;
    }
    return unknownBytes(a) == unknownBytes(b);
}

std::size_t interopMessageHash(const Message& message)
{
    const auto* descriptor = message.GetDescriptor();
    const Reflection& r = *message.GetReflection();
    std::size_t seed = std::hash<std::string>{}(descriptor->full_name());
    for (int i = 0; i < descriptor->field_count(); ++i)
    {
        const auto* f = descriptor->field(i);
        if (f->is_repeated())
        {
            const int size = r.FieldSize(message, f);
            // The size keeps neighbouring repeated fields apart: [5], [] feeds 1, hash(5), 0,
            // while [], [5] feeds 0, 1, hash(5). Without it both would feed just hash(5).
            combine(seed, static_cast<std::size_t>(size));
            for (int k = 0; k < size; ++k)
                combine(seed, withValue(message, f, k, [](const auto& v) { return hashOf(v); }));
            continue;
        }
        if (f->has_presence())
        {
            const bool held = r.HasField(message, f);
            // An unset field feeds 0 alone and a field set to its default feeds 1 and the value's
            // hash, as equality tells the two apart.
            combine(seed, held ? 1 : 0);
            if (!held)
                continue;
        }
        combine(seed, withValue(message, f, -1, [](const auto& v) { return hashOf(v); }));
    }
    combine(seed, std::hash<std::string>{}(unknownBytes(message)));
    return seed;
}

bool decodeInteropMessage(Message& message, std::string_view bytes)
{
    // The stream takes its size as an int, which a larger count would not fit. This exit leaves
    // message untouched.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    // Reads bytes in place. Parsing can also stop without error at a stray end-group tag, which is
    // why the return below checks that the whole input was consumed.
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    input.SetRecursionLimit(100);
    message.Clear();
    // Rejects an incomplete message as well as bytes that are not an encoding of it.
    return message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
}

} // namespace kelvora::ui

#include "core/link/LogText.h"

#include <cstdint>

namespace kelvora
{

namespace
{

constexpr char hexDigits[] = "0123456789abcdef";

// The byte is unsigned, so both halves index hexDigits within 0 to 15; 0x1b becomes \x1b.
void appendByteEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xf];
}

void appendCodePointEscape(std::string& out, char32_t codePoint)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigits[(codePoint >> shift) & 0xf];
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t at, char32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t lowest = 0;
    // Leads 0xc0 and 0xc1 could only begin overlong forms and leads from 0xf5 only values past the
    // range, so they fall through to 0.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, codePoint = lead & 0x1f, lowest = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, codePoint = lead & 0x0f, lowest = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, codePoint = lead & 0x07, lowest = 0x10000;
    else
        return 0;
    // The caller keeps at below the size, so the subtraction cannot wrap; a sequence cut off by
    // the end of the text counts as malformed.
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte))
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        codePoint = (codePoint << 6) | (byte & 0x3f);
    }
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string escapeForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
        {
            if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else if (byte == '\t')
                out += "\\t";
            else if (byte < 0x20 || byte == 0x7f)
                appendByteEscape(out, byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const size_t length = decodeUtf8(text, i, codePoint);
        if (length == 0)
        {
            // Only the one byte is consumed, so decoding starts afresh at the next: e2 82 41 gives
            // \xe2\x82A and the A survives.
            appendByteEscape(out, byte);
            ++i;
            continue;
        }
        // C1 controls (NEL, CSI, ...) and the separators that some viewers break lines at.
        if (codePoint <= 0x9f || codePoint == 0x2028 || codePoint == 0x2029)
            appendCodePointEscape(out, codePoint);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace kelvora

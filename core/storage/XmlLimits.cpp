#include "core/storage/XmlLimits.h"

#include "core/storage/Logger.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kelvora::XmlLimits
{
namespace
{

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Only ASCII names: JUCE stops a name at a non-ASCII character that is not a letter and then reads
// on outside the tag, which a byte scanner cannot follow.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

class Scanner
{
public:
    explicit Scanner(std::string_view text) : text(text) {}

    juce::String run()
    {
        while (pos < text.size())
        {
            const char c = text[pos];
            if (c == '&')
            {
                if (!skipEntity())
                    return "an entity other than the predefined and numeric ones";
            }
            else if (c == '<')
            {
                if (auto reason = markup(); reason.isNotEmpty())
                    return reason;
            }
            else
            {
                ++pos;
            }
        }
        return {};
    }

private:
    bool startsWith(std::string_view prefix) const { return text.substr(pos, prefix.size()) == prefix; }

    bool startsWithIgnoringCase(std::string_view prefix) const
    {
        if (text.size() - pos < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(text[pos + i])) !=
                static_cast<juce::juce_wchar>(prefix[i]))
                return false;
        return true;
    }

    bool skipPast(std::string_view end)
    {
        const auto found = text.find(end, pos);
        if (found == std::string_view::npos)
            return false;
        pos = found + end.size();
        return true;
    }

    // JUCE expands these in place; anything else is looked up in a DTD and may expand to markup.
    bool skipEntity()
    {
        ++pos;
        for (const std::string_view name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            if (startsWithIgnoringCase(name))
            {
                pos += name.size();
                return true;
            }
        if (pos >= text.size() || text[pos] != '#')
            return false;
        ++pos;
        const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
        if (hex)
            ++pos;
        size_t digits = 0;
        while (pos < text.size() &&
               (hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(text[pos])) >= 0
                    : (text[pos] >= '0' && text[pos] <= '9')))
        {
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > (hex ? 8u : 12u) || pos >= text.size() || text[pos] != ';')
            return false;
        ++pos;
        return true;
    }

    juce::String markup()
    {
        if (startsWith("<!--"))
            return skipPast("-->") ? juce::String() : "an unterminated comment";
        if (startsWith("<?"))
        {
            // Inside an element, JUCE's parser loops forever on one that text follows.
            if (depth > 0)
                return "a processing instruction inside an element";
            return skipPast("?>") ? juce::String() : "an unterminated processing instruction";
        }
        if (startsWith("<![CDATA["))
            return skipPast("]]>") ? juce::String() : "an unterminated CDATA section";
        if (startsWith("<!"))
            return "a document type declaration";
        if (startsWith("</"))
        {
            // Closes the innermost open element, whatever its name, as JUCE's parser does.
            if (!skipPast(">"))
                return "an unterminated closing tag";
            depth = depth > 0 ? depth - 1 : 0;
            return {};
        }
        return openingTag();
    }

    juce::String openingTag()
    {
        ++pos;
        skipSpaces();
        if (!nameAhead())
            return "a tag without a name";
        skipName();
        if (++depth > maxDepth)
            return "elements nested deeper than " + juce::String(maxDepth) + " levels";

        // JUCE keeps both of two equal names as properties of a tree: reads take the first and saves the last.
        std::vector<std::string_view> names;
        for (;;)
        {
            skipSpaces();
            if (startsWith("/>"))
            {
                pos += 2;
                --depth;
                return {};
            }
            if (startsWith(">"))
            {
                ++pos;
                return {};
            }
            if (!nameAhead())
                return "an unexpected character in a tag";
            const auto nameStart = pos;
            skipName();
            const auto name = text.substr(nameStart, pos - nameStart);
            // JUCE reads such a value as a binary block of the size its text names, however short the text:
            // a few bytes ask for gigabytes, a negative size throws. Neither format holds binary values.
            if (name.starts_with("base64:"))
                return "a binary (base64) attribute";
            if (std::find(names.begin(), names.end(), name) != names.end())
                return "an attribute given twice";
            names.push_back(name);
            skipSpaces();
            if (!startsWith("="))
                return "an attribute without a value";
            ++pos;
            skipSpaces();
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return "an attribute value without quotes";
            const char quote = text[pos++];
            while (pos < text.size() && text[pos] != quote)
            {
                if (text[pos] == '&')
                {
                    if (!skipEntity())
                        return "an entity other than the predefined and numeric ones";
                }
                else
                {
                    ++pos;
                }
            }
            if (pos >= text.size())
                return "an unterminated attribute value";
            ++pos;
        }
    }

    void skipSpaces()
    {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
    }
    bool nameAhead() const { return pos < text.size() && isNameChar(text[pos]); }
    void skipName()
    {
        while (pos < text.size() && isNameChar(text[pos]))
            ++pos;
    }

    std::string_view text;
    size_t pos = 0;
    int depth = 0;
};

juce::String sizeReason(juce::int64 size)
{
    return "text of " + juce::String(size) + " bytes, more than " + juce::String(static_cast<juce::int64>(maxBytes));
}

bool refuse(const std::string& what, const juce::String& reason)
{
    Logger::get_or_create("XmlLimits")->warn("{} not read: it holds {}.", what, reason.toStdString());
    return false;
}

} // namespace

juce::String reasonToRefuse(std::string_view text)
{
    if (text.size() > maxBytes)
        return sizeReason(static_cast<juce::int64>(text.size()));
    // JUCE's parser reads past the end of text whose last UTF-8 sequence is cut short.
    if (!juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return "bytes that are not UTF-8";
    return Scanner(text).run();
}

bool admitSize(juce::int64 size, const std::string& what)
{
    return size <= static_cast<juce::int64>(maxBytes) || refuse(what, sizeReason(size));
}

bool admit(std::string_view text, const std::string& what)
{
    const auto reason = reasonToRefuse(text);
    return reason.isEmpty() || refuse(what, reason);
}

} // namespace kelvora::XmlLimits

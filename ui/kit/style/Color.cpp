/*
 * Turns hex text into colours and back, converts colours and gradients for JUCE, and defines the
 * palette. A colour is a component array plus a count that says how to read it: two for white and
 * opacity, four for red, green, blue and opacity. fromHex() decodes the text, trims it at both
 * ends, scans the digits into one number and then splits that number by the length of the trimmed
 * text. The palette and the ready-made gradients pass through the same parser when first asked for
 * and are kept from then on.
 */
#include "ui/kit/style/Color.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace kelvora::ui
{
namespace
{

// Decodes UTF-8 into code points; a malformed byte stands for itself so nothing is lost.
std::vector<char32_t> codePoints(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits tell how many bytes follow, with -1 for a byte that cannot
        // start a sequence.
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xE  ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        // A sequence cut off by the end of the text is treated like a bad lead byte, so the loop
        // below never reads past the end.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
        {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits. For C3 A9 that is 3, and 3 * 64 + 0x29
        // gives 0xE9.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = ok && (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!ok)
        {
            // Only the lead byte is consumed, so the bytes after it are decoded afresh: C3 41
            // yields 0xC3 and then the letter A.
            out.push_back(lead);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool isCombiningMark(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool isAlphanumeric(char32_t c)
{
    // A mark counts as part of its letter, so trimming does not cut it off the end of the text.
    if (isCombiningMark(c))
        return true;
    if (c < 0x80)
        return std::isalnum(static_cast<int>(c)) != 0;
    // iswalnum follows the process locale, which is "C" (ASCII only) unless the host set one; the Unicode
    // classes come from a UTF-8 locale of our own.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // The locale is created once and never freed. Where the system has none by that name, the JUCE
    // test below decides instead.
    if (utf8 != static_cast<locale_t>(nullptr))
        return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
    return juce::CharacterFunctions::isLetterOrDigit(static_cast<juce::juce_wchar>(c));
}

int hexDigit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A') + 10;
    return -1;
}

// Each component scaled to 0-255 in single precision, halves away from zero.
long hexByte(double component)
{
    // A NaN component has no byte; it reads as 0.
    if (std::isnan(component))
        return 0;
    // Narrowing before the multiplication is part of the result, as it can move a value across a
    // half. For 0.5 the product is 127.5, which gives 128.
    const float narrowed = static_cast<float>(component);
    const float product = narrowed * 255.0f;
    return std::lround(product);
}

} // namespace

Color Color::rgba(double red, double green, double blue, double opacity)
{
    Color c;
    c.count = 4;
    c.components = {red, green, blue, opacity};
    return c;
}

Color Color::grey(double white, double opacity)
{
    Color c;
    c.count = 2;
    // The opacity sits in the second slot, directly after the white; opacity() and toJuce() find
    // it there through the count of 2.
    c.components = {white, opacity, 0.0, 0.0};
    return c;
}

Color Color::fromHex(std::string_view text)
{
    auto chars = codePoints(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    // Drops signs and spaces at the ends only, so "#4EAAFF" leaves six characters. What stands
    // between two alphanumeric characters stays and counts in the length.
    while (first < last && !isAlphanumeric(chars[first]))
        ++first;
    while (last > first && !isAlphanumeric(chars[last - 1]))
        --last;
    const std::vector<char32_t> trimmed(chars.begin() + static_cast<std::ptrdiff_t>(first),
                                        chars.begin() + static_cast<std::ptrdiff_t>(last));

    std::size_t pos = 0;
    // The prefix is skipped for the value only; the length further down is that of the whole
    // trimmed text, prefix included.
    if (trimmed.size() >= 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X'))
        pos = 2;
    std::uint64_t v = 0;
    // Stops at the first character that is not a hex digit while the length still counts the rest:
    // "12G" is read as 0x12 with length 3, giving red 0, green 17 and blue 34.
    for (; pos < trimmed.size() && hexDigit(trimmed[pos]) >= 0; ++pos)
    {
        // Saturates like the scanner it stands for; only lengths up to eight matter below.
        if (v > (UINT64_MAX >> 4))
            v = UINT64_MAX;
        else
            v = (v << 4) | static_cast<std::uint64_t>(hexDigit(trimmed[pos]));
    }

    // A letter with its combining marks reads as one character.
    std::size_t length = 0;
    for (auto c : trimmed)
        if (!isCombiningMark(c) || length == 0)
            ++length;

    // These values stay for every length other than 3, 6 and 8, whatever the digits were. Bad
    // input is thus not reported: it becomes an almost transparent near-black with 1/255 for
    // alpha, red and green.
    std::uint64_t a = 1, r = 1, g = 1, b = 0;
    switch (length)
    {
    case 3:
        // Multiplying by 17 doubles a digit, so 4AF reads like 44AAFF: 68, 170 and 255. The
        // topmost part needs no mask in any of the cases, as the text has no more digits than its
        // length.
        a = 255, r = (v >> 8) * 17, g = ((v >> 4) & 0xF) * 17, b = (v & 0xF) * 17;
        break;
    case 6:
        a = 255, r = v >> 16, g = (v >> 8) & 0xFF, b = v & 0xFF;
        break;
    case 8:
        // Eight digits carry the alpha first, so 80FF0000 is red with an alpha of 128/255. toHex()
        // writes its alpha last, so its eight-digit text does not read back here as the same
        // colour.
        a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        break;
    default:
        break;
    }
    return rgba(static_cast<double>(r) / 255.0, static_cast<double>(g) / 255.0, static_cast<double>(b) / 255.0,
                static_cast<double>(a) / 255.0);
}

std::optional<std::string> Color::toHex() const
{
    // A white-and-opacity colour has no hex form here, so callers must handle the empty result.
    if (count < 3)
        return std::nullopt;
    char text[16];
    // The alpha as the colour holds it: one that only rounds to 1 in single precision is not opaque.
    const bool opaque = count == 3 || components[3] == 1.0;
    if (opaque)
        std::snprintf(text, sizeof text, "%02lX%02lX%02lX", hexByte(components[0]), hexByte(components[1]),
                      hexByte(components[2]));
    else
        std::snprintf(text, sizeof text, "%02lX%02lX%02lX%02lX", hexByte(components[0]), hexByte(components[1]),
                      hexByte(components[2]), hexByte(components[3]));
    return std::string(text);
}

Color Color::opacity(double factor) const
{
    Color c = *this;
    // The factor scales the opacity already there and does not replace it: 0.5 applied twice gives
    // 0.25. The check keeps a colour without components from indexing before the array.
    if (count > 0)
        c.components[static_cast<std::size_t>(count - 1)] *= factor;
    return c;
}

juce::Colour Color::toJuce() const
{
    // Brings a component into the 0 to 1 range for JUCE. NaN and both infinities become 0, so
    // positive infinity does not end up as 1.
    auto unit = [](double v) { return static_cast<float>(juce::jlimit(0.0, 1.0, std::isfinite(v) ? v : 0.0)); };
    if (count == 2)
        return juce::Colour::fromFloatRGBA(unit(components[0]), unit(components[0]), unit(components[0]),
                                           unit(components[1]));
    return juce::Colour::fromFloatRGBA(unit(components[0]), unit(components[1]), unit(components[2]),
                                       count == 4 ? unit(components[3]) : 1.0f);
}

// Each palette colour is a static inside its function, built on the first call. Other statics can
// therefore use it whatever order they are initialised in, and the returned reference stays valid.
#define KELVORA_PALETTE_COLOR(name, hex, alpha)                                                                        \
    const Color& Color::name()                                                                                         \
    {                                                                                                                  \
        static const Color value = Color::fromHex(hex).opacity(alpha);                                                 \
        return value;                                                                                                  \
    }

// Six digits give an alpha of 1, so the last argument is the final opacity, such as 0.7 for
// backdrop. The entry clear is written with eight digits and gets its alpha of 0 from the text.
KELVORA_PALETTE_COLOR(background, "2A292F", 1.0)
KELVORA_PALETTE_COLOR(backgroundLight, "F2F2F6", 1.0)
KELVORA_PALETTE_COLOR(panelBackground, "2A282E", 1.0)
KELVORA_PALETTE_COLOR(lightGray, "CCCCCC", 1.0)
KELVORA_PALETTE_COLOR(darkGray, "444444", 1.0)
KELVORA_PALETTE_COLOR(glowColor, "4EAAFF", 1.0)
KELVORA_PALETTE_COLOR(backdrop, "36343B", 0.7)
KELVORA_PALETTE_COLOR(tamoPrimaryDark, "A05FFF", 1.0)
KELVORA_PALETTE_COLOR(tamoPrimaryLight, "70FFDD", 1.0)
KELVORA_PALETTE_COLOR(tamoOrangeDark, "DB5C5C", 1.0)
KELVORA_PALETTE_COLOR(tamoOrangeLight, "FFB341", 1.0)
KELVORA_PALETTE_COLOR(tamoYellow, "FFF625", 1.0)
KELVORA_PALETTE_COLOR(tamoCyan, "3CCDD3", 1.0)
KELVORA_PALETTE_COLOR(white, "FFFFFF", 1.0)
KELVORA_PALETTE_COLOR(black, "000000", 1.0)
KELVORA_PALETTE_COLOR(gray, "8E8E93", 1.0)
KELVORA_PALETTE_COLOR(clear, "00000000", 1.0)
KELVORA_PALETTE_COLOR(blue, "007AFF", 1.0)

#undef KELVORA_PALETTE_COLOR

Gradient::Gradient(const std::vector<Color>& colors)
{
    // Spreads the colours evenly from 0 to 1: three land at 0, 0.5 and 1. A single colour goes to
    // 0, which avoids dividing by zero.
    for (std::size_t i = 0; i < colors.size(); ++i)
        stopList.push_back(
            {colors[i], colors.size() > 1 ? static_cast<double>(i) / static_cast<double>(colors.size() - 1) : 0.0});
}

Gradient::Gradient(std::vector<GradientStop> stops) : stopList(std::move(stops)) {}

juce::ColourGradient Gradient::toJuce(juce::Point<float> start, juce::Point<float> end) const
{
    // An empty list has no first or last stop to read, so it returns early with a fully
    // transparent gradient.
    if (stopList.empty())
        return juce::ColourGradient(juce::Colours::transparentBlack, start, juce::Colours::transparentBlack, end,
                                    false);
    juce::ColourGradient gradient(stopList.front().color.toJuce(), start, stopList.back().color.toJuce(), end, false);
    // The constructor has already placed the two end colours; they are removed so that only the
    // listed stops, at their own locations, remain.
    gradient.clearColours();
    for (const auto& stop : stopList)
        gradient.addColour(juce::jlimit(0.0, 1.0, stop.location), stop.color.toJuce());
    // A lone stop is repeated at the far end, so the gradient has the same colour at both ends.
    if (stopList.size() == 1)
        gradient.addColour(1.0, stopList.front().color.toJuce());
    return gradient;
}

const Gradient& Gradient::primaryGradient()
{
    static const Gradient value({Color::tamoPrimaryDark(), Color::tamoPrimaryLight()});
    return value;
}

const Gradient& Gradient::grayGradient()
{
    static const Gradient value({Color::fromHex("A5A5A5"), Color::fromHex("FFFFFF")});
    return value;
}

const Gradient& Gradient::orangeGradient()
{
    static const Gradient value({Color::tamoOrangeDark(), Color::tamoOrangeLight()});
    return value;
}

const Gradient& Gradient::light()
{
    // The vector type is spelled out to select the constructor that takes locations, as these
    // stops are unevenly spaced.
    static const Gradient value(std::vector<GradientStop>{{Color::fromHex("000000").opacity(0.3), 0.0},
                                                          {Color::fromHex("1D192B").opacity(0.1), 0.55},
                                                          {Color::fromHex("676379").opacity(0.05), 0.65},
                                                          {Color::fromHex("ffffff").opacity(0.05), 1.0}});
    return value;
}

} // namespace kelvora::ui

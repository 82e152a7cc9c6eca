/*
 * Checks which XML texts XmlLimits lets through to JUCE's parser, which it refuses and for what
 * reason. Three tests pass texts to reasonToRefuse, where an empty result means the text passes.
 * The last test goes through admit and admitSize, which answer with a bool and log the reason for
 * a refusal. The texts come from JUCE's own writer, from shared helpers and from hand-written
 * literals.
 */
#include "core/storage/XmlLimits.h"

#include "tests/storage/SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

namespace kelvora
{
namespace
{

// Builds a flat tree of 32 elements, mod-1 to mod-32. The values cycle through 0.25, 0.5, 0.75 and
// 0, so i = 5 gives 0.25 again.
std::string parameterTreeXml()
{
    juce::ValueTree tree("parameters");
    for (int i = 1; i <= 32; ++i)
    {
        juce::ValueTree param("PARAM");
        param.setProperty("id", "mod-" + juce::String(i), nullptr);
        param.setProperty("value", 0.25 * (i % 4), nullptr);
        tree.appendChild(param, nullptr);
    }
    return tree.toXmlString().toStdString();
}

// What the two formats hold, written by JUCE, and what a hand-edited file may add, all pass.
TEST(XmlLimits, AdmitsWhatTheFormatsHold)
{
    juce::ValueTree settings("SHARED_STORAGE");
    settings.setProperty("pluginVersion", "1.11.0", nullptr);
    settings.setProperty("note", "a < b & \"c\" > 'd'\r\n\ttab \xc3\xa9", nullptr);
    settings.getOrCreateChildWithName("USER_PREFERENCES", nullptr).setProperty("bufferSizeMultiplier", 4, nullptr);

    // Nesting of exactly maxDepth passes here and maxDepth + 1 is refused in the next test, so the
    // limit is inclusive. The empty text and the plain words pass as well: an empty reason does
    // not mean that the text is well-formed XML.
    const std::string cases[] = {
        settings.toXmlString().toStdString(),
        parameterTreeXml(),
        test::settingsXml("pluginVersion=\"1.11.0\"", "bufferSizeMultiplier=\"4\""),
        "<?xml version=\"1.0\"?>\n<!-- a comment with <a><a><a> inside -->\n<r a = 'x&amp;y&#60;&#x3c;'>text &lt;"
        "<![CDATA[ <a><a><a> ]]></r>",
        test::nestedXml(XmlLimits::maxDepth),
        "",
        "not xml at all",
    };
    for (const auto& text : cases)
        EXPECT_EQ(XmlLimits::reasonToRefuse(text), "") << text.substr(0, 200);
}

// Each case is refused; those marked "hides" would let a scanner that followed the text more loosely
// than JUCE's parser count fewer levels than the parser reaches.
TEST(XmlLimits, RefusesDeepLargeOrUnfollowableText)
{
    std::string deepUnderHiddenCloses; // "</a>" inside an entity name: JUCE does not close on it
    // Forty levels exceed the 16 allowed, yet a scanner that honoured each hidden close would
    // swing between depth 1 and 0 and admit the text.
    for (int i = 0; i < 40; ++i)
        deepUnderHiddenCloses += "<a>&</a>;";
    std::string deepUnderQuote = "<a b'"; // JUCE stops the tag at the quote and reads on
    for (int i = 0; i < 40; ++i)
        deepUnderQuote += "<a>";
    // Completes a pair of quotes, so a loose scanner would take the forty elements for one quoted
    // value.
    deepUnderQuote += "'>";
    std::string deepUnderCommentInTag = "<a <!-- \" -->>";
    for (int i = 0; i < 40; ++i)
        deepUnderCommentInTag += "<a>";
    // Pairs with the quote inside the comment, which again would hide the forty elements from a
    // loose scanner.
    deepUnderCommentInTag += "\"";

    const struct
    {
        const char* name;
        std::string text;
        // A fragment of the expected reason. The limits 16 and 1048576 are spelled out here while
        // the texts are built from maxDepth and maxBytes, so a changed limit needs these strings
        // changed too.
        const char* reason;
    } cases[] = {
        {"one level too deep", test::nestedXml(XmlLimits::maxDepth + 1), "nested deeper than 16"},
        {"deep enough to overflow the stack", test::nestedXml(30000), "nested deeper than 16"},
        {"deep below a flat start", "<parameters><PARAM id=\"mod-1\"/>" + test::nestedXml(100) + "</parameters>",
         "nested deeper"},
        {"larger than the limit", std::string(XmlLimits::maxBytes + 1, ' '), "more than 1048576"},
        {"hides: closes inside entity names", deepUnderHiddenCloses, "entity"},
        {"hides: a quote where no value starts", deepUnderQuote, "attribute without a value"},
        {"hides: a comment inside a tag", deepUnderCommentInTag, "unexpected character"},
        {"a document type declaration", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", "document type"},
        {"an entity that is not predefined", "<r>&e;</r>", "entity"},
        {"an unterminated comment", "<r><!-- <a>", "unterminated comment"},
        {"an unterminated CDATA section", "<r><![CDATA[ <a>", "unterminated CDATA"},
        {"an unterminated value", "<r a=\"<a><a>", "unterminated attribute value"},
        {"a value without quotes", "<r a=1>", "without quotes"},
        {"a non-ASCII name", "<r\xc3\xa9>", "unexpected character"},
        {"a UTF-8 sequence cut short at the end", "<r>\xc3", "not UTF-8"},
        {"bytes that are never UTF-8", "<r>\xff\xff</r>", "not UTF-8"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto reason = XmlLimits::reasonToRefuse(c.text);
        EXPECT_TRUE(reason.contains(c.reason)) << reason;
    }
}

// Text that JUCE's parser reads wrongly or never finishes reading. Neither format holds it, so it is refused as
// damage; what lies close to it and reads well passes.
TEST(XmlLimits, RefusesWhatJuceReadsWrongly)
{
    // Refused rows have close neighbours that pass: a processing instruction is refused inside an
    // element but not before or after the root, and a repeated "value" is refused but "value"
    // beside "Value" is not. In the base64 rows the digits before the dot are the size JUCE would
    // allocate, whatever data follows.
    const struct
    {
        const char* name;
        std::string text;
        const char* reason; // empty: passes
    } cases[] = {
        {"a processing instruction and then text inside an element (the parser loops forever)",
         "<SHARED_STORAGE>a<?pi x?>b</SHARED_STORAGE>", "processing instruction inside an element"},
        {"a processing instruction deeper down", "<r><s><?pi?><t/></s></r>", "processing instruction inside"},
        {"processing instructions before the root element", "<?xml version=\"1.0\"?><?pi x?>\n<r a=\"1\"/><?pi?>", ""},
        {"an attribute given twice (read as its first value, saved as its last)",
         "<parameters><PARAM id=\"mod-1\" value=\"0.25\" value=\"0.5\"/></parameters>", "attribute given twice"},
        {"twice, unspaced", "<PARAM id=\"mod-1\"id='mod-2'/>", "attribute given twice"},
        {"a binary attribute that asks for 2 GB", "<r><PARAM id=\"mod-1\" base64:value=\"2000000000.\"/></r>",
         "binary (base64) attribute"},
        {"a binary attribute of a negative size (JUCE throws)", "<PARAM base64:v=\"-15.\"/>", "binary (base64)"},
        {"equal names on different elements, names differing in case",
         "<r id=\"1\"><PARAM id=\"2\" value=\"1\" Value=\"2\"/><PARAM id=\"3\"/></r>", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto reason = XmlLimits::reasonToRefuse(c.text);
        // Passing rows need the exact comparison, because contains("") is true for every string
        // and would accept a refusal.
        if (*c.reason == 0)
            EXPECT_EQ(reason, "");
        else
            EXPECT_TRUE(reason.contains(c.reason)) << reason;
    }
}

TEST(XmlLimits, RefusalIsLoggedWithWhatTheTextIs)
{
    test::LogCapture log({"XmlLimits"});
    EXPECT_TRUE(XmlLimits::admit(parameterTreeXml(), "saved parameter text"));
    // Has to come before the first refusal, which puts text into the log.
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(XmlLimits::admit(test::nestedXml(30000), "saved parameter text"));
    EXPECT_TRUE(log.contains("saved parameter text not read: it holds elements nested deeper than 16 levels"))
        << log.text();
    // admitSize takes only a byte count, so no text of that size is built; 1048576 + 1 gives the
    // 1048577 in the message.
    EXPECT_FALSE(XmlLimits::admitSize(XmlLimits::maxBytes + 1, "settings file"));
    EXPECT_TRUE(log.contains("settings file not read: it holds text of 1048577 bytes")) << log.text();
}

} // namespace
} // namespace kelvora

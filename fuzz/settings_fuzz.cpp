// Loads settings files the way the settings code does (deciphered with the settings key, then parsed into a tree):
// no input may crash, hang, leak or read out of bounds, and enciphering then loading gives back the text written.
//
// Input: byte 0 bit 0 clear: the rest is the file's bytes as they lie on disk (a damaged, truncated, foreign or
// plain file); set: the rest is the plain text, which is enciphered as the settings code writes it, so that the
// parser sees what the fuzzer made.

#include "core/storage/FileIOUtils.h"
#include "core/storage/ValueTreeUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

using namespace kelvora;

// Any 8 lower-case letters: the cipher's work does not depend on which.
const juce::String key = "fuzzwxyz";

void check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "settings_fuzz: %s\n", what);
        abort();
    }
}

struct Files
{
    Files() { folder.createDirectory(); }
    ~Files() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile("settings-fuzz");
    juce::File settings = folder.getChildFile("settings.xml");
    std::shared_ptr<FileIOUtils::BlowFishEncryptionTranslator> translator =
        std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(key);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static Files files;
    const bool enciphered = (data[0] & 1) != 0;
    const auto* content = data + 1;
    const size_t length = size - 1;

    if (enciphered)
    {
        const auto written =
            FileIOUtils::saveFile(files.settings, *files.translator,
                                  [&](juce::OutputStream* out)
                                  {
                                      return out->write(content, length)
                                                 ? FileIOUtils::ErrorInfo{}
                                                 : FileIOUtils::ErrorInfo{FileIOUtils::WriteFailed, {}};
                                  });
        check(written.code == FileIOUtils::NoError, "the enciphered file could not be written");

        // The text up to the first zero byte, as UTF-8: what a plain file of these bytes reads as.
        juce::MemoryInputStream plain(content, length, false);
        const auto expected = plain.readString();
        const auto loaded = FileIOUtils::loadFileAsString(files.settings, {files.translator});
        const auto* text = std::get_if<juce::String>(&loaded);
        check(text != nullptr, "the enciphered file could not be read");
        check(*text == expected, "deciphering did not give back the text that was enciphered");
    }
    else
    {
        check(files.settings.replaceWithData(content, length), "the file could not be written");
    }

    const auto tree = ValueTreeUtils::loadValueTree(files.settings, {files.translator});
    check(std::holds_alternative<juce::ValueTree>(tree), "a readable file reported an error");
    return 0;
}

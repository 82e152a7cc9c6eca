#pragma once

#include <cstdint>
#include <functional>
#include <juce_core/juce_core.h>
#include <memory>
#include <variant>

namespace kelvora::FileIOUtils
{

enum ErrorCode : int32_t
{
    NoError = 0,
    FileNotFound = 1,
    NotAFile = 2,
    OpenFailed = 3,
    PermissionDenied = 4,
    CreateDirectoriesFailed = 5,
    ReadFailed = 6,
    WriteFailed = 7,
};

// The outcome of a file operation; file operations report it instead of throwing.
struct ErrorInfo
{
    int32_t code = NoError; // an ErrorCode
    juce::String info;      // extra text, such as the system's reason
};

// The value on success, the error otherwise.
template <typename T> using FileIOResult = std::variant<T, ErrorInfo>;

using Reader = std::function<ErrorInfo(juce::InputStream*)>;
using Writer = std::function<ErrorInfo(juce::OutputStream*)>;

class ILoadTranslator
{
public:
    virtual ~ILoadTranslator() = default;
    // Hands the reader a stream of the file's plain content; returns the reader's result.
    virtual ErrorInfo read(juce::InputStream* file, const Reader& reader) = 0;
};

class ISaveTranslator
{
public:
    virtual ~ISaveTranslator() = default;
    // Lets the writer produce the plain content and puts it on the file's stream.
    virtual ErrorInfo write(juce::OutputStream* file, const Writer& writer) = 0;
};

// The file holds the plain content.
class NullTranslator : public ILoadTranslator, public ISaveTranslator
{
public:
    ErrorInfo read(juce::InputStream* file, const Reader& reader) override;
    ErrorInfo write(juce::OutputStream* file, const Writer& writer) override;
};

// Blowfish as juce::BlowFish does it: ECB, each 8-byte block split into two little-endian 32-bit
// halves, PKCS#5 padding always added. No header, no length field, no initialisation vector.
class BlowFishEncryptionTranslator : public ILoadTranslator, public ISaveTranslator
{
public:
    explicit BlowFishEncryptionTranslator(juce::String key) : key(std::move(key)) {}

    // A stream whose length is not a multiple of 8 is passed on as it is (a plain file read with
    // a key); otherwise it is deciphered and a padding count of 1 to 8 is dropped. Damaged bytes
    // or a wrong key give text that does not parse, not an error.
    ErrorInfo read(juce::InputStream* file, const Reader& reader) override;
    ErrorInfo write(juce::OutputStream* file, const Writer& writer) override;

    // The raw cipher over whole blocks, in place; size must be a multiple of 8.
    static void encipherBlocks(const juce::String& key, uint8_t* data, size_t size);
    static void decipherBlocks(const juce::String& key, uint8_t* data, size_t size);

private:
    juce::String key; // its UTF-8 bytes are the cipher key
};

struct LoadOption
{
    std::shared_ptr<ILoadTranslator> translator; // null reads the plain content
};

// A missing file reads as "" (not an error); a folder, pipe or anything else that is not a regular
// file is NotAFile and is not opened; a file that cannot be opened is
// OpenFailed. The text is the content up to its first zero byte, as UTF-8.
FileIOResult<juce::String> loadFileAsString(const juce::File& file, const LoadOption& option);

// Refuses a target that exists and is not a regular file (NotAFile). Writes through a temporary
// file in the same folder, which replaces the target only after it has
// been written, flushed and checked in full; on any failure the target keeps its content.
ErrorInfo saveFile(const juce::File& file, ISaveTranslator& translator, const Writer& writer);

} // namespace kelvora::FileIOUtils

#include "core/storage/FileIOUtils.h"

#include <juce_cryptography/juce_cryptography.h>
#include <sys/stat.h>

namespace kelvora::FileIOUtils
{
namespace
{

constexpr size_t blockSize = 8;

template <typename Operation>
void applyToBlocks(const juce::String& key, uint8_t* data, size_t size, Operation operation)
{
    jassert(size % blockSize == 0);
    const char* keyBytes = key.toRawUTF8();
    const juce::BlowFish cipher(keyBytes, static_cast<int>(std::strlen(keyBytes)));

    for (size_t offset = 0; offset + blockSize <= size; offset += blockSize)
    {
        uint8_t* block = data + offset;
        // The halves are little-endian whatever the machine's order, so files move between machines.
        auto left = juce::ByteOrder::littleEndianInt(block);
        auto right = juce::ByteOrder::littleEndianInt(block + 4);
        operation(cipher, left, right);
        for (int i = 0; i < 4; ++i)
        {
            block[i] = static_cast<uint8_t>(left >> (8 * i));
            block[4 + i] = static_cast<uint8_t>(right >> (8 * i));
        }
    }
}

// A pipe, socket or device at the path would block the open or the read (a pipe's open waits for a
// writer), so anything but a regular file (or a link to one) is refused before it is opened.
bool existsAndIsNotARegularFile(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode);
}

} // namespace

ErrorInfo NullTranslator::read(juce::InputStream* file, const Reader& reader)
{
    return reader(file);
}

ErrorInfo NullTranslator::write(juce::OutputStream* file, const Writer& writer)
{
    return writer(file);
}

void BlowFishEncryptionTranslator::encipherBlocks(const juce::String& key, uint8_t* data, size_t size)
{
    applyToBlocks(key, data, size, [](const juce::BlowFish& c, juce::uint32& l, juce::uint32& r) { c.encrypt(l, r); });
}

void BlowFishEncryptionTranslator::decipherBlocks(const juce::String& key, uint8_t* data, size_t size)
{
    applyToBlocks(key, data, size, [](const juce::BlowFish& c, juce::uint32& l, juce::uint32& r) { c.decrypt(l, r); });
}

ErrorInfo BlowFishEncryptionTranslator::read(juce::InputStream* file, const Reader& reader)
{
    juce::MemoryBlock bytes;
    file->readIntoMemoryBlock(bytes);
    auto* data = static_cast<uint8_t*>(bytes.getData());
    size_t size = bytes.getSize();

    if (size > 0 && size % blockSize == 0 && key.isNotEmpty())
    {
        decipherBlocks(key, data, size);
        // Lenient: only the last byte is looked at, the other padding bytes may hold anything.
        const auto padding = data[size - 1];
        if (padding >= 1 && padding <= blockSize && padding <= size)
            size -= padding;
    }

    juce::MemoryInputStream plain(data, size, false);
    return reader(&plain);
}

ErrorInfo BlowFishEncryptionTranslator::write(juce::OutputStream* file, const Writer& writer)
{
    juce::MemoryOutputStream plain(256);
    if (auto result = writer(&plain); result.code != NoError)
        return result;

    const size_t length = plain.getDataSize();
    if (length == 0)
        return {};
    if (key.isEmpty())
        return file->write(plain.getData(), length) ? ErrorInfo{} : ErrorInfo{WriteFailed, {}};

    const auto padding = static_cast<uint8_t>(blockSize - length % blockSize);
    juce::MemoryBlock bytes(plain.getData(), length);
    bytes.setSize(length + padding);
    auto* data = static_cast<uint8_t*>(bytes.getData());
    std::fill(data + length, data + length + padding, padding);
    encipherBlocks(key, data, bytes.getSize());

    if (!file->write(data, bytes.getSize()))
        return {WriteFailed, {}};
    return {};
}

FileIOResult<juce::String> loadFileAsString(const juce::File& file, const LoadOption& option)
{
    if (!file.exists())
        return juce::String();
    if (existsAndIsNotARegularFile(file))
        return ErrorInfo{NotAFile, {}};

    auto stream = file.createInputStream();
    if (stream == nullptr || !stream->openedOk())
        return ErrorInfo{OpenFailed, {}};

    juce::String text;
    const Reader reader = [&text](juce::InputStream* in)
    {
        text = in->readString();
        return ErrorInfo{};
    };

    NullTranslator plain;
    ILoadTranslator& translator = option.translator != nullptr ? *option.translator : plain;
    if (auto result = translator.read(stream.get(), reader); result.code != NoError)
        return result;
    return text;
}

ErrorInfo saveFile(const juce::File& file, ISaveTranslator& translator, const Writer& writer)
{
    if (auto created = file.getParentDirectory().createDirectory(); created.failed())
        return {CreateDirectoriesFailed, created.getErrorMessage()};
    if (existsAndIsNotARegularFile(file))
        return {NotAFile, {}};
    if (!file.hasWriteAccess())
        return {PermissionDenied, {}};

    // Deletes the temporary file on every return that does not move it over the target.
    juce::TemporaryFile temporary(file);

    auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), 32768);
    if (!stream->openedOk())
        return {OpenFailed, {}};
    stream->setPosition(0);
    (void)stream->truncate();

    if (auto result = translator.write(stream.get(), writer); result.code != NoError)
        return result;

    // The stream buffers up to 32 KiB, so a write error may only show when the buffer is flushed.
    // Replacing the target before that check could leave a short or empty settings file behind
    // while reporting success.
    stream->flush();
    const auto expectedSize = stream->getPosition();
    const bool streamOk = stream->getStatus().wasOk();
    stream.reset();
    if (!streamOk || !temporary.getFile().existsAsFile() || temporary.getFile().getSize() != expectedSize)
        return {WriteFailed, {}};

    if (!temporary.overwriteTargetFileWithTemporary())
        return {WriteFailed, {}};
    return {};
}

} // namespace kelvora::FileIOUtils

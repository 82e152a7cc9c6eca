/*
 * Follows a settings file from value tree to XML text to Blowfish blocks on disk and back, then
 * through the ways loading and saving can fail. The cipher tests work in memory, with fixed bytes
 * and with hand-made padding; the file tests work in temporary folders and expect a failed save to
 * leave the old target and no temporary file. Failures that depend on the user's rights or on a
 * process limit are provoked in a child process, which hands back just a number. The last test
 * ties the error codes to the texts shown to the user.
 */
#include "core/storage/FileIOUtils.h"
#include "core/storage/GenericErrorHandler.h"
#include "core/storage/ValueTreeUtils.h"
#include "tests/storage/SettingsTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using FileIOUtils::ErrorInfo;
using test::testKey;

// Group size 0 leaves out the spaces JUCE would otherwise put between bytes, so the result
// compares directly with the unbroken hex strings below.
std::string hex(const std::string& bytes)
{
    return juce::String::toHexString(bytes.data(), static_cast<int>(bytes.size()), 0).toStdString();
}

std::string unhex(const std::string& text)
{
    juce::MemoryBlock block;
    block.loadFromHexString(text);
    // The size is passed along because enciphered bytes may include zeros, at which a plain C
    // string would end.
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Deciphers bytes the way a file load does, padding removed, by handing the translator a stream
// over memory and collecting what its callback can read.
std::string decipherThroughReader(const std::string& fileBytes, const juce::String& key = testKey)
{
    // The false makes the stream read the caller's bytes in place, without a copy; they outlive
    // it, as both last until this function returns.
    juce::MemoryInputStream in(fileBytes.data(), fileBytes.size(), false);
    std::string plain;
    FileIOUtils::BlowFishEncryptionTranslator translator(key);
    translator.read(&in,
                    [&](juce::InputStream* s)
                    {
                        juce::MemoryBlock block;
                        s->readIntoMemoryBlock(block);
                        plain.assign(static_cast<const char*>(block.getData()), block.getSize());
                        return ErrorInfo{};
                    });
    return plain;
}

// Reference values from a standard Blowfish implementation with each 32-bit half byte-swapped,
// which is what little-endian halves mean.
TEST(BlowFishTranslator, GoldenBytesForFixedKey)
{
    struct Case
    {
        std::string plain;
        std::string cipherHex;
    };
    const Case cases[] = {
        {"x", "23d012018e044ee4"},    // 7 padding bytes of 7
        {"<A/>", "4ff854ea9cb51b99"}, // 4 padding bytes of 4
        // 16 bytes: a whole block of eight 8s is added
        {"0123456789abcdef", "d1ed03a4962647780fc8253bdb01e0314bc8845a8b062a3e"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.plain);
        const auto enciphered = test::encipheredText(c.plain);
        // The fixed bytes pin the format itself: a round trip alone would also pass if both
        // directions had changed in the same way.
        EXPECT_EQ(hex(enciphered), c.cipherHex);
        EXPECT_EQ(decipherThroughReader(enciphered), c.plain);
    }

    // The last block of the 16-byte text deciphers to eight bytes of value 8.
    auto bytes = unhex("d1ed03a4962647780fc8253bdb01e0314bc8845a8b062a3e");
    // decipherBlocks works in place and leaves the padding on, which the reader above would have
    // removed.
    FileIOUtils::BlowFishEncryptionTranslator::decipherBlocks(testKey, reinterpret_cast<uint8_t*>(bytes.data()),
                                                              bytes.size());
    // 16 bytes of text and 8 of padding make 24, so the padding block starts at offset 16.
    EXPECT_EQ(bytes.substr(16), std::string(8, '\x08'));
}

// The exception to padding always being added: no text gives no bytes at all, not a lone block of
// eight 8s.
TEST(BlowFishTranslator, EmptyTextWritesNothing)
{
    EXPECT_TRUE(test::encipheredText("").empty());
}

TEST(BlowFishTranslator, LenientUnpaddingOnRead)
{
    // Enciphers raw blocks (no padding added) so that the last byte can be anything.
    auto encipherRaw = [](std::string plain)
    {
        // Works on the lambda's own copy of the text. The cipher takes whole blocks, so each case
        // below supplies a multiple of 8 bytes.
        FileIOUtils::BlowFishEncryptionTranslator::encipherBlocks(testKey, reinterpret_cast<uint8_t*>(plain.data()),
                                                                  plain.size());
        return plain;
    };
    struct Case
    {
        const char* name;
        std::string plainBlocks;
        std::string expected;
    };
    // The last byte n decides alone: from 1 to 8 it drops n bytes, otherwise the text stays whole.
    // In the first case the final 3 removes three bytes although the two before it are 1 and 2,
    // which strict padding would not allow. In the fourth the last byte is 'h', 104, so nothing is
    // dropped.
    const Case cases[] = {
        {"only the last byte counts", std::string("abcde") + "\x01\x02\x03", "abcde"},
        {"eight drops a whole block", std::string("abcdefgh") + std::string(8, '\x08'), "abcdefgh"},
        {"zero is no padding", std::string("abcdefg") + '\0', std::string("abcdefg") + '\0'},
        {"above eight is no padding", "abcdefgh", "abcdefgh"},
        {"padding of a lone block", std::string(8, '\x08'), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decipherThroughReader(encipherRaw(c.plainBlocks)), c.expected);
    }
}

TEST(BlowFishTranslator, PlainFileThatIsNotBlockSizedIsReadAsItIs)
{
    test::TempFolder folder;
    const auto file = folder.settingsFile();
    auto xml = test::settingsXml("pluginVersion=\"1.11.0\"", "bufferSizeMultiplier=\"7\"");
    if (xml.size() % 8 == 0)
        xml += "\r\n";
    // Guards the premise of the test: a multiple of 8 would be taken for enciphered data. Adding
    // CR LF to such a text leaves a remainder of 2.
    ASSERT_NE(xml.size() % 8, 0u);
    test::writeBytes(file, xml);

    const auto tree = test::readTree(file);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getProperty("pluginVersion").toString(), "1.11.0");
    EXPECT_EQ(tree.getChildWithName("USER_PREFERENCES").getProperty("bufferSizeMultiplier").toString(), "7");

    // Block-sized plain text is deciphered into bytes that do not parse: not an error, just no tree.
    xml.resize(xml.size() + (8 - xml.size() % 8), ' ');
    // Spaces now fill the last block, six of them for a remainder of 2, so size no longer tells
    // this plain text from an enciphered one.
    test::writeBytes(file, xml);
    auto loaded =
        ValueTreeUtils::loadValueTree(file, {std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(testKey)});
    // The variant holds a tree rather than an error, but an invalid one, so a caller has to check
    // both.
    ASSERT_TRUE(std::holds_alternative<juce::ValueTree>(loaded));
    EXPECT_FALSE(std::get<juce::ValueTree>(loaded).isValid());
}

TEST(SettingsFileFormat, EncipheredXmlRoundTripWithDeclarationAndCrLf)
{
    test::TempFolder folder;
    const auto file = folder.settingsFile();
    juce::ValueTree tree("SHARED_STORAGE");
    tree.setProperty("pluginVersion", "1.11.0", nullptr);
    tree.getOrCreateChildWithName("USER_PREFERENCES", nullptr).setProperty("bufferSizeMultiplier", 4, nullptr);

    const auto key = std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(testKey);
    ASSERT_EQ(ValueTreeUtils::saveValueTree(file, tree, {key}).code, FileIOUtils::NoError);

    const auto stored = test::bytesOf(file);
    EXPECT_EQ(stored.size() % 8, 0u);
    const auto plain = decipherThroughReader(stored);
    // A remainder r adds 8 - r bytes, from 1 to 8: 13 bytes of text would be stored as 16, and 16
    // as 24.
    EXPECT_EQ(stored.size(), plain.size() + (8 - plain.size() % 8)) << "padding always added";
    // rfind with position 0 can match only at the very start, so this reads as "begins with" the
    // declaration.
    EXPECT_EQ(plain.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("bufferSizeMultiplier=\"4\""), std::string::npos) << plain;
    // The first line feed must sit directly after the first carriage return of a CR LF pair; a
    // bare line feed earlier in the text would break the equality.
    EXPECT_EQ(plain.find('\n', 0), plain.find("\r\n", 0) + 1) << "line ends are CR LF";

    const auto back = test::readTree(file);
    // The expected tree goes through XML as well, because attributes come back as text: the
    // integer 4 is read as "4".
    EXPECT_TRUE(back.isEquivalentTo(juce::ValueTree::fromXml(tree.toXmlString())));
}

TEST(FileIOUtils, LoadOutcomes)
{
    test::TempFolder folder;
    const auto dir = folder.get();
    const FileIOUtils::LoadOption option{std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(testKey)};

    // Missing and empty files look alike to the caller: both give an empty string.
    auto missing = FileIOUtils::loadFileAsString(dir.getChildFile("missing.settings"), option);
    ASSERT_TRUE(std::holds_alternative<juce::String>(missing)) << "a missing file is no error";
    EXPECT_TRUE(std::get<juce::String>(missing).isEmpty());

    dir.getChildFile("folder.settings").createDirectory();
    auto folderResult = FileIOUtils::loadFileAsString(dir.getChildFile("folder.settings"), option);
    ASSERT_TRUE(std::holds_alternative<ErrorInfo>(folderResult));
    EXPECT_EQ(std::get<ErrorInfo>(folderResult).code, FileIOUtils::NotAFile);

    // A file that may not be read: only an unprivileged process meets that when the tests run as root.
    const auto unreadable = dir.getChildFile("unreadable.settings");
    test::writeBytes(unreadable, "<SHARED_STORAGE/>");
    ::chmod(unreadable.getFullPathName().toRawUTF8(), 0);
    const int unreadableCode = test::runInChild(
        [&]
        {
            auto result = FileIOUtils::loadFileAsString(unreadable, option);
            // The child can return only a number, so 0 stands for a load that gave text, which
            // cannot be mistaken for OpenFailed.
            return std::holds_alternative<ErrorInfo>(result) ? std::get<ErrorInfo>(result).code : 0;
        },
        true);
    EXPECT_EQ(unreadableCode, FileIOUtils::OpenFailed);

    // The text ends at the first zero byte.
    test::writeBytes(dir.getChildFile("zero.settings"), std::string("abc\0def", 7));
    // All 7 bytes are in the file, since the length was given explicitly, but only the 3 before
    // the zero come back. No key is passed, so the bytes are read as they are.
    auto zero = FileIOUtils::loadFileAsString(dir.getChildFile("zero.settings"), {});
    ASSERT_TRUE(std::holds_alternative<juce::String>(zero));
    EXPECT_EQ(std::get<juce::String>(zero), "abc");
}

// The flags ask for UTF-8 without a byte order mark, and the null line ending leaves the text as
// it is. The content differs from the "old" in the targets, so a save that went through by mistake
// would show.
const FileIOUtils::Writer smallWriter = [](juce::OutputStream* out)
{
    out->writeText("<NEW/>", false, false, nullptr);
    return ErrorInfo{};
};

// Looks for the "_temp" that JUCE puts in the names of its temporary files, in this folder only
// and not in those below it.
bool noTemporaryFilesIn(const juce::File& dir)
{
    return dir.findChildFiles(juce::File::findFiles, false, "*_temp*").isEmpty();
}

TEST(FileIOUtils, SaveErrorsKeepTheTarget)
{
    test::TempFolder folder;
    const auto dir = folder.get();
    FileIOUtils::NullTranslator plain;

    {
        SCOPED_TRACE("the target is a folder");
        dir.getChildFile("folder.settings").createDirectory();
        EXPECT_EQ(FileIOUtils::saveFile(dir.getChildFile("folder.settings"), plain, smallWriter).code,
                  FileIOUtils::NotAFile);
    }
    {
        SCOPED_TRACE("the folder cannot be created under a regular file");
        test::writeBytes(dir.getChildFile("regular"), "x");
        // "regular" is a file, so no folder "regular/sub" can be made beneath it. The reason comes
        // from the system and its wording may vary, hence the check below only that there is one.
        const auto result = FileIOUtils::saveFile(dir.getChildFile("regular/sub/v.settings"), plain, smallWriter);
        EXPECT_EQ(result.code, FileIOUtils::CreateDirectoriesFailed);
        EXPECT_TRUE(result.info.isNotEmpty()) << "the system's reason";
    }
    {
        SCOPED_TRACE("the writer's error passes through and the target stays");
        const auto target = dir.getChildFile("kept.settings");
        test::writeBytes(target, "old");
        // The writer puts out seven bytes before it fails. The target still reading "old" shows
        // that they went somewhere else first.
        const auto result = FileIOUtils::saveFile(target, plain,
                                                  [](juce::OutputStream* out)
                                                  {
                                                      out->writeText("partial", false, false, nullptr);
                                                      return ErrorInfo{FileIOUtils::WriteFailed, "writer"};
                                                  });
        EXPECT_EQ(result.code, FileIOUtils::WriteFailed);
        EXPECT_EQ(result.info, "writer");
        EXPECT_EQ(test::bytesOf(target), "old");
    }
    // Checked after all three failures, so a leftover from any of them in this folder is found.
    EXPECT_TRUE(noTemporaryFilesIn(dir));
}

TEST(FileIOUtils, SavePermissionErrors)
{
    test::TempFolder folder;
    const auto dir = folder.get();

    // Read-only target: not writable.
    const auto readOnly = dir.getChildFile("readonly/v.settings");
    test::writeBytes(readOnly, "old");
    ASSERT_TRUE(readOnly.setReadOnly(true));

    // Writable target in a folder that takes no new files: its temporary file cannot be opened.
    const auto lockedFolder = dir.getChildFile("locked");
    const auto writable = lockedFolder.getChildFile("v.settings");
    test::writeBytes(writable, "old");
    ::chmod(writable.getFullPathName().toRawUTF8(), 0666);
    ::chmod(lockedFolder.getFullPathName().toRawUTF8(), 0555);

    // Both saves run without root's rights, since root may write regardless of the mode bits and
    // would meet neither error.
    const int readOnlyCode = test::runInChild(
        [&]
        {
            FileIOUtils::NullTranslator plain;
            return FileIOUtils::saveFile(readOnly, plain, smallWriter).code;
        },
        true);
    const int lockedCode = test::runInChild(
        [&]
        {
            FileIOUtils::NullTranslator plain;
            return FileIOUtils::saveFile(writable, plain, smallWriter).code;
        },
        true);

    // The two codes tell the stages apart. The read-only target is refused for its own
    // permissions; the other target is writable, so the save gets as far as its temporary file,
    // which the folder's mode 0555 does not let it create.
    EXPECT_EQ(readOnlyCode, FileIOUtils::PermissionDenied);
    EXPECT_EQ(test::bytesOf(readOnly), "old");
    EXPECT_EQ(lockedCode, FileIOUtils::OpenFailed);
    EXPECT_EQ(test::bytesOf(writable), "old");
}

// The stream buffers 32 KiB: a write that fails only when the buffer goes out must not replace the
// target. The file-size limit makes the disk refuse the bytes past 4096, also for root.
TEST(FileIOUtils, FailedFlushLeavesTargetIntactAndReportsWriteFailed)
{
    test::TempFolder folder;
    const auto target = folder.get().getChildFile("v.settings");
    test::writeBytes(target, "old content");
    // Chosen to lie between the two sizes: 10000 bytes fit the 32 KiB buffer, so the write itself
    // succeeds, but exceed the 4096 the limit lets through when the buffer is flushed.
    const std::string big(10000, 'x');

    const int code = test::runInChild(
        [&]
        {
            // Crossing the limit raises SIGXFSZ, which by default ends the process. Ignored, it
            // leaves the write to fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // Set in the child because it holds for the whole process: later tests in the parent
            // must still be able to write larger files.
            const rlimit limit{4096, 4096};
            // 99 is none of the codes a save returns here, so a failed setup is not mistaken for a
            // result.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 99;
            FileIOUtils::NullTranslator plain;
            return static_cast<int>(FileIOUtils::saveFile(target, plain,
                                                          [&](juce::OutputStream* out)
                                                          {
                                                              out->write(big.data(), big.size());
                                                              // The writer reports success, so WriteFailed can
                                                              // come only from the save's own check of the flush.
                                                              return ErrorInfo{};
                                                          })
                                        .code);
        },
        false);

    EXPECT_EQ(code, FileIOUtils::WriteFailed);
    EXPECT_EQ(test::bytesOf(target), "old content");
    EXPECT_TRUE(noTemporaryFilesIn(folder.get()));
}

TEST(GenericErrorHandler, MessageBoxTextsForEveryCode)
{
    struct Case
    {
        int32_t code;
        const char* text;
    };
    // Codes are written as numbers to pin the values themselves and not just the names. 8 and the
    // negative code share the unknown text.
    const Case cases[] = {
        {0, "No error."},
        {1, "File is not found."},
        {2, "Target exists but not a file."},
        {3, "Failed to open the file."},
        {4, "Can't write because of permission errors."},
        {5, "Failed to create directories."},
        {6, "Failed to read the file."},
        {7, "Failed to write the file."},
        {8, "Unknown error."},
        {-1, "Unknown error."},
    };
    test::RecordingNotifier notifier;
    GenericErrorHandler handler(notifier);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Emptied for each code, so box 0 is this round's load and box 1 its save.
        notifier.boxes.clear();
        // The empty detail must leave out the "[Info]" line altogether, as the exact texts below
        // show.
        handler.fileLoadError({c.code, ""});
        handler.fileSaveError({c.code, ""});
        ASSERT_EQ(notifier.boxes.size(), 2u) << "every report opens its own box";
        EXPECT_EQ(notifier.boxes[0].title, "Error");
        // Loading labels the reason "[Error]" and saving "[ErrorCode]"; the texts are compared
        // whole, so making them alike would fail here.
        EXPECT_EQ(notifier.boxes[0].message, juce::String("Failed to load the plugin data.\r\n[Error]: ") + c.text);
        EXPECT_EQ(notifier.boxes[1].title, "Error");
        EXPECT_EQ(notifier.boxes[1].message, juce::String("Failed to save the plugin data.\r\n[ErrorCode]: ") + c.text);
    }

    // With a detail given, an "[Info]" line follows the reason. The save is reported first this
    // time, so box 0 holds its text.
    notifier.boxes.clear();
    handler.fileSaveError({4, "read-only file system"});
    handler.fileLoadError({5, "Not a directory"});
    ASSERT_EQ(notifier.boxes.size(), 2u);
    EXPECT_EQ(notifier.boxes[0].message, "Failed to save the plugin data.\r\n[ErrorCode]: Can't write because of "
                                         "permission errors.\r\n[Info]: read-only file system");
    EXPECT_EQ(notifier.boxes[1].message,
              "Failed to load the plugin data.\r\n[Error]: Failed to create directories.\r\n[Info]: Not a directory");
}

} // namespace
} // namespace kelvora

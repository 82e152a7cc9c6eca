#pragma once

#include "core/storage/FileIOUtils.h"
#include "core/storage/Logger.h"
#include "core/storage/MessageBoxNotifier.h"
#include "core/storage/SettingsFileLock.h"
#include "core/storage/ValueTreeUtils.h"

#include <functional>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvora::test
{

// A fixed key for tests; the product's key is a build setting the tests never see.
inline const juce::String testKey = "goldtest";

// A fresh folder under the temporary folder (named per process, as suites may run side by side),
// removed with everything in it.
class TempFolder
{
public:
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("kelvora-settings-test-" + juce::String(::getpid()), "", false))
    {
        folder.createDirectory();
    }
    ~TempFolder()
    {
        // Give write access back to anything a test locked down, so it can be removed.
        for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
            ::chmod(entry.getFile().getFullPathName().toRawUTF8(), 0755);
        ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& get() const { return folder; }
    juce::File settingsFile() const { return folder.getChildFile("Kelvora/Vandrel/Vandrel.settings"); }

private:
    juce::File folder;
};

// A lock name of its own per call, so tests neither wait for nor disturb a real instance. Lock files
// stay behind; they are removed when the test process ends.
inline juce::String uniqueLockName()
{
    struct LockFiles
    {
        ~LockFiles()
        {
            for (const auto& name : names)
                SettingsFileLock::lockFileFor(name).deleteFile();
        }
        juce::StringArray names;
    };
    static LockFiles lockFiles;
    static int counter = 0;
    const auto name = "kelvora-test-lock-" + juce::String(::getpid()) + "-" + juce::String(++counter);
    lockFiles.names.add(name);
    return name;
}

// Copies what the named loggers write while it lives (on top of their usual sinks).
class LogCapture
{
public:
    explicit LogCapture(std::initializer_list<std::string> names)
        : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream))
    {
        for (const auto& name : names)
        {
            auto logger = Logger::get_or_create(name);
            logger->sinks().push_back(sink);
            loggers.push_back(logger);
        }
    }
    ~LogCapture()
    {
        for (auto& logger : loggers)
        {
            auto& sinks = logger->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream.str(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::ostringstream stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

// Elements nested depth levels deep: what overflows a recursive parser's stack at a large depth.
inline std::string nestedXml(int depth)
{
    std::string text;
    text.reserve(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

struct RecordingNotifier : IMessageBoxNotifier
{
    struct Box
    {
        juce::String title;
        juce::String message;
    };
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        boxes.push_back({title, message});
    }
    std::vector<Box> boxes;
};

inline std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

inline void writeBytes(const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
}

// The XML text as the synchroniser writes it, enciphered with the key unless it is empty.
inline std::string encipheredText(const std::string& plain, const juce::String& key = testKey)
{
    juce::MemoryOutputStream out;
    FileIOUtils::BlowFishEncryptionTranslator translator(key);
    translator.write(&out,
                     [&](juce::OutputStream* s)
                     {
                         s->write(plain.data(), plain.size());
                         return FileIOUtils::ErrorInfo{};
                     });
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

inline std::string settingsXml(const juce::String& rootAttributes, const juce::String& preferenceAttributes)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SHARED_STORAGE " + rootAttributes +
            ">\r\n  <USER_PREFERENCES " + preferenceAttributes + "/>\r\n</SHARED_STORAGE>\r\n")
        .toStdString();
}

inline juce::ValueTree readTree(const juce::File& file, const juce::String& key = testKey)
{
    auto loaded =
        ValueTreeUtils::loadValueTree(file, {std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(key)});
    if (auto* tree = std::get_if<juce::ValueTree>(&loaded))
        return *tree;
    return {};
}

inline ino_t inodeOf(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// Runs body in a forked child and returns its result (or -1 when the child died). For limits that
// must not touch the test process (file-size limit) and for permission cases: when the tests run as
// root, an unprivileged child is the only way to meet a file it may not write.
inline int runInChild(const std::function<int()>& body, bool unprivileged)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace kelvora::test

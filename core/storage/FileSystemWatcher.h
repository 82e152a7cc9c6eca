#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace kelvora
{

// Watches folders with inotify and tells its listeners of changed files on the message thread:
// the inotify descriptor is served by JUCE's message loop (in a plug-in, the host's run loop).
// Build, use and destroy it on the message thread.
class FileSystemWatcher
{
public:
    enum FileSystemEvent
    {
        fileCreated,
        fileDeleted,
        fileUpdated,
        fileRenamedOldName,
        fileRenamedNewName,
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Once per batch of events in a folder.
        virtual void folderChanged(const juce::File& folder) { juce::ignoreUnused(folder); }
        // Once per file and kind of event in a batch.
        virtual void fileChanged(const juce::File& file, FileSystemEvent event) { juce::ignoreUnused(file, event); }
    };

    FileSystemWatcher();
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // The folder's direct children are watched; false when inotify refused the folder. A folder that
    // is missing, or is removed later, is watched again as soon as it is made again (its nearest
    // existing ancestor is watched meanwhile), and the files then in it are reported as created.
    bool addFolder(const juce::File& folder);
    void removeFolder(const juce::File& folder);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

private:
    struct Impl;
    // Shared with the message loop's callback, which may still hold it for a moment after this
    // object is gone (a listener destroying its watcher from inside fileChanged).
    std::shared_ptr<Impl> impl;
};

} // namespace kelvora

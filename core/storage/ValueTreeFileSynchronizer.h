#pragma once

#include "core/storage/FileIOUtils.h"
#include "core/storage/FileSystemWatcher.h"
#include "core/storage/IValueTreeAllEventListener.h"
#include "core/storage/SettingsFileLock.h"
#include "core/storage/ValueTreeObject.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvora
{

// Keeps an object's tree and a file equal in both directions: every change of the tree writes the
// whole file at once, and every change of the file (seen by the folder watcher on the message
// thread) is read back into the tree. A lock shared by all of the user's instances serialises the
// reads and writes; a save reads the file again under it and writes this instance's changes over
// what is there, so instances changing different values do not undo each other's. Build and destroy
// it on the message thread.
class ValueTreeFileSynchronizer : private IValueTreeAllEventListener, private FileSystemWatcher::Listener
{
public:
    class IErrorHandler
    {
    public:
        virtual ~IErrorHandler() = default;
        virtual void fileLoadError(const FileIOUtils::ErrorInfo& error) = 0;
        virtual void fileSaveError(const FileIOUtils::ErrorInfo& error) = 0;
    };

    // An empty key writes and reads plain XML. The file's folder is created and watched; the file
    // is not read until updateValueTreeIfNeeded. A load or save that cannot take the lock within
    // lockWaitLimit fails through the error handlers.
    ValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file, const juce::String& lockName,
                              const juce::String& key,
                              std::chrono::milliseconds lockWaitLimit = SettingsFileLock::defaultWaitLimit);
    ~ValueTreeFileSynchronizer() override;

    // Not owned; a handler is held once. Called last registered first.
    void addErrorHandler(IErrorHandler* handler);
    void removeErrorHandler(IErrorHandler* handler);

    // Reads the file and replaces the tree when the file holds something else. Nothing is written
    // while the tree is replaced.
    void updateValueTreeIfNeeded();

    // Where a damaged file is kept when a save replaces it.
    juce::File backupFile() const { return file.getSiblingFile(file.getFileName() + ".damaged"); }

private:
    // One changed property, found by the types (and the rank among siblings of that type) of the
    // trees from the root down.
    struct Change
    {
        std::vector<std::pair<juce::Identifier, int>> path;
        juce::Identifier property;
    };

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeChanged(juce::ValueTree& tree) override;
    void fileChanged(const juce::File& changed, FileSystemWatcher::FileSystemEvent event) override;

    void recordChange(const juce::ValueTree& tree, const juce::Identifier& property);
    void recordWholeTree();
    // Under the lock: what the file holds with this instance's changes applied, or the whole tree
    // when the file holds nothing usable (a damaged file is moved to backupFile() first).
    juce::ValueTree mergedWithFile();
    bool isDamaged(const FileIOUtils::FileIOResult<juce::ValueTree>& loaded) const;
    void removeStaleTemporaryFiles() const;

    template <typename Call> void callErrorHandlers(Call call);

    ValueTreeObject& object;
    const juce::File file;
    // True while a reload replaces the tree; set on the reloading thread, read by the writer.
    std::atomic<bool> updating{false};
    FileSystemWatcher watcher;
    std::unique_ptr<SettingsFileLock> lock;
    juce::Array<IErrorHandler*> errorHandlers; // in registration order; reached on the message thread
    const juce::String key;
    const std::chrono::milliseconds lockWaitLimit;
    std::mutex pendingMutex;       // guards pending and pendingWholeTree
    std::vector<Change> pending;   // changes of the tree not yet in the file
    bool pendingWholeTree = false; // a change of the tree's shape: the next save writes it all
};

} // namespace kelvora

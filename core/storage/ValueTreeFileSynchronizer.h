#pragma once

#include "core/storage/FileIOUtils.h"
#include "core/storage/FileSystemWatcher.h"
#include "core/storage/IValueTreeAllEventListener.h"
#include "core/storage/SettingsFileLock.h"
#include "core/storage/ValueTreeObject.h"

#include <atomic>
#include <memory>

namespace kelvora
{

// Keeps an object's tree and a file equal in both directions: every change of the tree writes the
// whole file at once, and every change of the file (seen by the folder watcher on the message
// thread) is read back into the tree. A machine-wide lock serialises the reads and writes of all
// instances. Build and destroy it on the message thread.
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
    // is not read until updateValueTreeIfNeeded.
    ValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file, const juce::String& lockName,
                              const juce::String& key);
    ~ValueTreeFileSynchronizer() override;

    // Not owned; a handler is held once. Called last registered first.
    void addErrorHandler(IErrorHandler* handler);
    void removeErrorHandler(IErrorHandler* handler);

    // Reads the file and replaces the tree when the file holds something else. Nothing is written
    // while the tree is replaced.
    void updateValueTreeIfNeeded();

private:
    void valueTreeChanged(juce::ValueTree& tree) override;
    void fileChanged(const juce::File& changed, FileSystemWatcher::FileSystemEvent event) override;

    template <typename Call> void callErrorHandlers(Call call);

    ValueTreeObject& object;
    const juce::File file;
    // True while a reload replaces the tree; set on the reloading thread, read by the writer.
    std::atomic<bool> updating{false};
    FileSystemWatcher watcher;
    std::unique_ptr<SettingsFileLock> lock;
    juce::Array<IErrorHandler*> errorHandlers; // in registration order; reached on the message thread
    const juce::String key;
};

} // namespace kelvora

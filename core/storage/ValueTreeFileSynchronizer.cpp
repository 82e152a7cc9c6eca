/*
 * Keeps a value tree and a settings file in step in both directions. A local change is first
 * recorded as pending, then saved under the settings lock by laying the pending changes over a
 * fresh load of the file. A change of the file is loaded under the same lock and replaces the
 * state in memory. While that happens the updating flag is set, so the resulting tree events are
 * neither recorded nor saved. Pending changes are dropped only after a successful save, so a
 * failed one is made good by the next.
 */
#include "core/storage/ValueTreeFileSynchronizer.h"

#include "core/storage/Logger.h"
#include "core/storage/ValueTreeUtils.h"

namespace kelvora
{
namespace
{

// Chosen afresh for every save and reload.
template <typename Translator> std::shared_ptr<Translator> translatorFor(const juce::String& key)
{
    // Saving and loading both choose by the same key, so what one writes the other can read back.
    if (key.isNotEmpty())
        return std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(key);
    return std::make_shared<FileIOUtils::NullTranslator>();
}

std::shared_ptr<spdlog::logger> log()
{
    return Logger::get_or_create("ValueTreeFileSynchronizer");
}

FileIOUtils::ErrorInfo lockTimedOut(FileIOUtils::ErrorCode code, std::chrono::milliseconds limit)
{
    return {code,
            "Another instance kept the settings file locked for more than " + juce::String(limit.count()) + " ms."};
}

// The nth child of each type along the path; with create, missing ones are added.
juce::ValueTree follow(juce::ValueTree tree, const std::vector<std::pair<juce::Identifier, int>>& path, bool create)
{
    // The rank counts only children of the same type: among A, B, A the step (A, 1) finds the
    // third child. An empty path returns the tree itself.
    for (const auto& [type, rank] : path)
    {
        juce::ValueTree next;
        int seen = 0;
        for (const auto& child : tree)
            if (child.hasType(type) && seen++ == rank)
            {
                next = child;
                break;
            }
        // A child is added only when it would land on the wanted rank. With one A present, (A, 1)
        // appends a second, but (A, 2) gives an invalid tree.
        if (!next.isValid() && create && seen == rank)
        {
            next = juce::ValueTree(type);
            tree.appendChild(next, nullptr);
        }
        if (!next.isValid())
            return {};
        tree = next;
    }
    return tree;
}

} // namespace

// Only hooks up the listeners and the lock; the first load waits for updateValueTreeIfNeeded. The
// object is held by reference and must outlive this one, as the destructor still uses its state.
ValueTreeFileSynchronizer::ValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file,
                                                     const juce::String& lockName, const juce::String& key,
                                                     std::chrono::milliseconds lockWaitLimit)
    : object(object), file(file), key(key), lockWaitLimit(lockWaitLimit)
{
    object.state.addListener(this);
    lock = std::make_unique<SettingsFileLock>(lockName, lockWaitLimit);
    (void)file.getParentDirectory().createDirectory(); // a failure shows at the first save
    watcher.addFolder(file.getParentDirectory());
    watcher.addListener(this);
}

ValueTreeFileSynchronizer::~ValueTreeFileSynchronizer()
{
    object.state.removeListener(this);
    watcher.removeListener(this);
}

void ValueTreeFileSynchronizer::addErrorHandler(IErrorHandler* handler)
{
    errorHandlers.addIfNotAlreadyThere(handler);
}

void ValueTreeFileSynchronizer::removeErrorHandler(IErrorHandler* handler)
{
    errorHandlers.removeFirstMatchingValue(handler);
}

// Calls the latest handler first. The copy is walked to its end, so a handler removed by another
// during the loop is still called and must stay alive until then.
template <typename Call> void ValueTreeFileSynchronizer::callErrorHandlers(Call call)
{
    const auto handlers = errorHandlers; // a handler may remove itself
    for (int i = handlers.size(); --i >= 0;)
        call(*handlers.getUnchecked(i));
}

// Recording comes first because the save inside valueTreeChanged reads the pending list.
void ValueTreeFileSynchronizer::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    if (!updating)
        recordChange(tree, property);
    valueTreeChanged(tree);
}

// A change of shape cannot be expressed as a property at a path, and it may shift the ranks that
// recorded paths rely on, so it marks the whole tree for writing. Removal and reordering do the
// same.
void ValueTreeFileSynchronizer::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&)
{
    if (!updating)
        recordWholeTree();
    valueTreeChanged(parent);
}

void ValueTreeFileSynchronizer::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (!updating)
        recordWholeTree();
    valueTreeChanged(parent);
}

void ValueTreeFileSynchronizer::valueTreeChildOrderChanged(juce::ValueTree& parent, int, int)
{
    if (!updating)
        recordWholeTree();
    valueTreeChanged(parent);
}

// Stores where the property is, not its value; the save reads the value current at that time. A
// change to the second Item under List gives the path (List, 0), (Item, 1), and a change on the
// root gives an empty path.
void ValueTreeFileSynchronizer::recordChange(const juce::ValueTree& tree, const juce::Identifier& property)
{
    Change change{{}, property};
    for (auto node = tree; node != object.state; node = node.getParent())
    {
        const auto parent = node.getParent();
        // The walk reached a top node without meeting the state, so no path from the state leads
        // here.
        if (!parent.isValid())
        {
            recordWholeTree();
            return;
        }
        int rank = 0;
        for (int i = 0; i < parent.indexOf(node); ++i)
            rank += parent.getChild(i).hasType(node.getType()) ? 1 : 0;
        // The walk goes upwards while follow reads from the top down, hence the insertion at the
        // front.
        change.path.insert(change.path.begin(), {node.getType(), rank});
    }
    std::lock_guard guard(pendingMutex);
    pending.push_back(std::move(change));
}

void ValueTreeFileSynchronizer::recordWholeTree()
{
    std::lock_guard guard(pendingMutex);
    pendingWholeTree = true;
}

void ValueTreeFileSynchronizer::valueTreeChanged(juce::ValueTree&)
{
    if (updating)
        return;

    FileIOUtils::ErrorInfo result;
    {
        // Held from the load inside mergedWithFile until the save ends; otherwise another instance
        // could write in between and its change would be lost.
        SettingsFileLock::ScopedHold hold(*lock);
        if (!hold.isHeld())
        {
            result = lockTimedOut(FileIOUtils::WriteFailed, lockWaitLimit);
        }
        else
        {
            removeStaleTemporaryFiles();
            // Only the length of this copy is used later. It is taken before mergedWithFile makes
            // its own, so a change arriving between the two is written again by the next save
            // rather than forgotten.
            std::vector<Change> written;
            {
                std::lock_guard guard(pendingMutex);
                written = pending;
            }
            result = ValueTreeUtils::saveValueTree(file, mergedWithFile(),
                                                   {translatorFor<FileIOUtils::ISaveTranslator>(key)});
            if (result.code == FileIOUtils::NoError)
            {
                // Changes recorded meanwhile (another thread) stay for the next save.
                std::lock_guard guard(pendingMutex);
                // New changes are appended at the back, so those covered by the copy are still the
                // first entries.
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written.size()));
                pendingWholeTree = false;
            }
        }
    }
    // Called after the lock is released: a handler that changes a setting starts another save,
    // which would otherwise wait for the lock its own thread holds.
    if (result.code != FileIOUtils::NoError)
        callErrorHandlers([&](IErrorHandler& h) { h.fileSaveError(result); });
}

// The caller must hold the settings lock, since this reads the file and may move it away. Returns
// either the state itself or a separate tree loaded from disk with the pending changes applied.
juce::ValueTree ValueTreeFileSynchronizer::mergedWithFile()
{
    std::vector<Change> changes;
    bool whole = false;
    {
        std::lock_guard guard(pendingMutex);
        changes = pending;
        // A change that was not recorded (the tree redirected) writes the whole tree, as does a
        // change of its shape.
        whole = pendingWholeTree || pending.empty();
    }

    const auto loaded = ValueTreeUtils::loadValueTree(file, {translatorFor<FileIOUtils::ILoadTranslator>(key)});
    if (isDamaged(loaded))
    {
        const auto backup = backupFile();
        // deleteFile also succeeds when there is no earlier backup. One backup is kept, so a newer
        // damaged file takes the place of an older one.
        if (backup.deleteFile() && file.moveFileTo(backup))
            log()->warn("the damaged settings file is kept as {} before it is replaced",
                        backup.getFullPathName().toStdString());
        else
            log()->warn("the damaged settings file could not be kept as {}; it is replaced",
                        backup.getFullPathName().toStdString());
        return object.state;
    }

    const auto* onDisk = std::get_if<juce::ValueTree>(&loaded);
    // Without a usable tree on disk there is nothing to merge into, so everything in memory is
    // written.
    if (whole || onDisk == nullptr || !onDisk->isValid() || !onDisk->hasType(object.state.getType()))
        return object.state;

    // What another instance wrote stays; only what this instance changed goes over it.
    auto merged = *onDisk;
    // If the file holds a=1, b=5 and this instance changed only a to 2, the result is a=2, b=5,
    // even when b is still older in memory.
    for (const auto& change : changes)
    {
        const auto from = follow(object.state, change.path, false);
        auto to = follow(merged, change.path, true);
        if (!to.isValid())
            return object.state;
        // A property that is gone from memory by now is removed from the file as well.
        if (from.isValid() && from.hasProperty(change.property))
            to.setProperty(change.property, from[change.property], nullptr);
        else
            to.removeProperty(change.property, nullptr);
    }
    return merged;
}

// A load that reported an error does not count as damage, nor does a missing or empty file, which
// has no content worth a backup.
bool ValueTreeFileSynchronizer::isDamaged(const FileIOUtils::FileIOResult<juce::ValueTree>& loaded) const
{
    const auto* tree = std::get_if<juce::ValueTree>(&loaded);
    return tree != nullptr && !(tree->isValid() && tree->hasType(object.state.getType())) && file.existsAsFile() &&
           file.getSize() > 0;
}

void ValueTreeFileSynchronizer::removeStaleTemporaryFiles() const
{
    // Every save holds the lock from making its temporary file until it has replaced the target, so
    // one found while holding the lock belongs to a writer that was killed.
    const auto prefix = file.getFileNameWithoutExtension() + "_temp";
    const auto extension = file.getFileExtension();
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(file.getParentDirectory(), false, prefix + "*" + extension,
                                                           juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getFileName();
        // For a target Vandrel.settings, "Vandrel_temp1a2b.settings" leaves "1a2b" and is deleted,
        // while "Vandrel_template.settings" leaves "late", which is not hexadecimal, and stays.
        const auto middle = name.substring(prefix.length(), name.length() - extension.length());
        if (middle.isNotEmpty() && middle.containsOnly("0123456789abcdef") && entry.getFile().deleteFile())
            ++removed;
    }
    if (removed > 0)
        log()->info("removed {} temporary files left by interrupted saves of {}", removed,
                    file.getFullPathName().toStdString());
}

void ValueTreeFileSynchronizer::fileChanged(const juce::File& changed, FileSystemWatcher::FileSystemEvent)
{
    // The folder also holds the temporary files of saves in progress.
    if (changed == file)
        updateValueTreeIfNeeded();
}

// Loads under the lock but reports and applies the result after releasing it, so handlers and tree
// listeners do not keep other instances waiting.
void ValueTreeFileSynchronizer::updateValueTreeIfNeeded()
{
    FileIOUtils::FileIOResult<juce::ValueTree> loaded;
    bool damaged = false;
    {
        SettingsFileLock::ScopedHold hold(*lock);
        if (!hold.isHeld())
        {
            loaded = lockTimedOut(FileIOUtils::ReadFailed, lockWaitLimit);
        }
        else
        {
            removeStaleTemporaryFiles();
            loaded = ValueTreeUtils::loadValueTree(file, {translatorFor<FileIOUtils::ILoadTranslator>(key)});
            damaged = isDamaged(loaded);
        }
    }
    if (damaged)
        log()->warn("the settings file {} is damaged or unreadable; the settings stay as they are until the next "
                    "save replaces it",
                    file.getFullPathName().toStdString());
    if (const auto* error = std::get_if<FileIOUtils::ErrorInfo>(&loaded))
    {
        callErrorHandlers([&](IErrorHandler& h) { h.fileLoadError(*error); });
        return;
    }

    const auto& tree = std::get<juce::ValueTree>(loaded);
    if (!tree.isValid() || tree == object.state)
        return;
    // Compares contents, so an event for a file that already matches memory does not disturb the
    // tree's listeners.
    if (object.state.isValid() && object.state.isEquivalentTo(tree))
        return;

    // The destructor clears the flag even if replaceState throws; a flag left set would stop all
    // later saves.
    struct UpdatingScope
    {
        std::atomic<bool>& flag;
        explicit UpdatingScope(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~UpdatingScope() { flag = false; }
    } scope(updating);
    object.replaceState(tree);
}

} // namespace kelvora

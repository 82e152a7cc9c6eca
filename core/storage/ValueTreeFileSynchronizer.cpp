#include "core/storage/ValueTreeFileSynchronizer.h"

#include "core/storage/ValueTreeUtils.h"

namespace kelvora
{
namespace
{

// Chosen afresh for every save and reload.
template <typename Translator> std::shared_ptr<Translator> translatorFor(const juce::String& key)
{
    if (key.isNotEmpty())
        return std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(key);
    return std::make_shared<FileIOUtils::NullTranslator>();
}

} // namespace

ValueTreeFileSynchronizer::ValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file,
                                                     const juce::String& lockName, const juce::String& key)
    : object(object), file(file), key(key)
{
    object.state.addListener(this);
    lock = std::make_unique<SettingsFileLock>(lockName);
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

template <typename Call> void ValueTreeFileSynchronizer::callErrorHandlers(Call call)
{
    const auto handlers = errorHandlers; // a handler may remove itself
    for (int i = handlers.size(); --i >= 0;)
        call(*handlers.getUnchecked(i));
}

void ValueTreeFileSynchronizer::valueTreeChanged(juce::ValueTree&)
{
    if (updating)
        return;

    FileIOUtils::ErrorInfo result;
    {
        SettingsFileLock::ScopedHold hold(*lock);
        result = ValueTreeUtils::saveValueTree(file, object.state, {translatorFor<FileIOUtils::ISaveTranslator>(key)});
    }
    if (result.code != FileIOUtils::NoError)
        callErrorHandlers([&](IErrorHandler& h) { h.fileSaveError(result); });
}

void ValueTreeFileSynchronizer::fileChanged(const juce::File& changed, FileSystemWatcher::FileSystemEvent)
{
    // The folder also holds the temporary files of saves in progress.
    if (changed == file)
        updateValueTreeIfNeeded();
}

void ValueTreeFileSynchronizer::updateValueTreeIfNeeded()
{
    FileIOUtils::FileIOResult<juce::ValueTree> loaded;
    {
        SettingsFileLock::ScopedHold hold(*lock);
        loaded = ValueTreeUtils::loadValueTree(file, {translatorFor<FileIOUtils::ILoadTranslator>(key)});
    }
    if (const auto* error = std::get_if<FileIOUtils::ErrorInfo>(&loaded))
    {
        callErrorHandlers([&](IErrorHandler& h) { h.fileLoadError(*error); });
        return;
    }

    const auto& tree = std::get<juce::ValueTree>(loaded);
    if (!tree.isValid() || tree == object.state)
        return;
    if (object.state.isValid() && object.state.isEquivalentTo(tree))
        return;

    struct UpdatingScope
    {
        std::atomic<bool>& flag;
        explicit UpdatingScope(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~UpdatingScope() { flag = false; }
    } scope(updating);
    object.replaceState(tree);
}

} // namespace kelvora

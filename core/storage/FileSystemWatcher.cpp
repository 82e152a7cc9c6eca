#include "core/storage/FileSystemWatcher.h"

#include "core/storage/Logger.h"

#include <algorithm>
#include <cstring>
#include <juce_events/juce_events.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace kelvora
{

namespace
{

std::shared_ptr<spdlog::logger> log()
{
    return Logger::get_or_create("FileSystemWatcher");
}

// What stands behind the errors that inotify reports in words that mislead ("No space left on
// device" for the watch limit).
std::string describe(int error)
{
    switch (error)
    {
    case ENOSPC:
        return "the user's limit of inotify watches is reached (fs.inotify.max_user_watches)";
    case EMFILE:
        return "the user's limit of inotify instances is reached (fs.inotify.max_user_instances)";
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "the path is not a folder";
    case EACCES:
        return "no permission to read the folder";
    default:
        return std::strerror(error);
    }
}

// Close-after-write and renames cover a save through a temporary file as well as an editor writing
// in place; creation and deletion cover a file that appears or goes; the last two tell that the
// folder itself went.
constexpr uint32_t folderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;
// While a watched folder is gone, its nearest existing ancestor is watched for it to come back.
constexpr uint32_t ancestorMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

} // namespace

struct FileSystemWatcher::Impl
{
    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // errno of the failure, or 0.
    int watch(const juce::File& folder)
    {
        const int wd = ::inotify_add_watch(fd, folder.getFullPathName().toRawUTF8(), folderMask);
        if (wd < 0)
            return errno;
        folders[wd] = folder;
        return 0;
    }

    bool isWatched(const juce::File& folder) const
    {
        return std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return f.second == folder; });
    }

    // Watches every wanted folder that exists again, and an ancestor of each one that does not.
    // The files already in a folder that is watched again are reported as created: they may have
    // been written before the watch was in place.
    void rewatch(std::vector<std::pair<juce::File, FileSystemEvent>>& changes)
    {
        std::map<int, juce::File> needed;
        for (const auto& folder : wanted)
        {
            if (isWatched(folder))
                continue;
            if (folder.isDirectory() && watch(folder) == 0)
            {
                log()->info("watching {} again", folder.getFullPathName().toStdString());
                for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
                    changes.emplace_back(entry.getFile(), fileCreated);
                continue;
            }
            auto ancestor = folder.getParentDirectory();
            while (!ancestor.isDirectory() && !ancestor.isRoot())
                ancestor = ancestor.getParentDirectory();
            // Watching an ancestor that is watched already gives its descriptor again.
            const int wd = ::inotify_add_watch(fd, ancestor.getFullPathName().toRawUTF8(), ancestorMask);
            if (wd < 0)
            {
                const int error = errno;
                log()->warn("cannot watch {} for {} to be made again: {}", ancestor.getFullPathName().toStdString(),
                            folder.getFullPathName().toStdString(), describe(error));
                continue;
            }
            needed[wd] = ancestor;
        }
        for (const auto& entry : ancestors)
            if (needed.count(entry.first) == 0 && folders.count(entry.first) == 0)
                ::inotify_rm_watch(fd, entry.first);
        ancestors = std::move(needed);
    }

    void readEvents()
    {
        // The descriptor is non-blocking: read until it is drained, then tell the listeners once per
        // file and kind, so that one save (create, write, rename) is not reported many times over.
        std::vector<std::pair<juce::File, FileSystemEvent>> changes;
        std::set<juce::String> changedFolders;
        bool folderWentOrCame = false;
        alignas(inotify_event) char buffer[16384];
        for (;;)
        {
            const auto length = ::read(fd, buffer, sizeof(buffer));
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

                if (ancestors.count(event->wd) != 0 && folders.count(event->wd) == 0)
                {
                    folderWentOrCame = true;
                    continue;
                }
                const auto folder = folders.find(event->wd);
                if (folder == folders.end())
                    continue;
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                {
                    log()->warn("the watched folder {} was removed or moved; watching for it to be made again",
                                folder->second.getFullPathName().toStdString());
                    if ((event->mask & IN_IGNORED) == 0)
                        ::inotify_rm_watch(fd, event->wd);
                    folders.erase(folder);
                    folderWentOrCame = true;
                    continue;
                }
                if (event->len == 0)
                    continue;
                const auto file = folder->second.getChildFile(juce::String::fromUTF8(event->name));
                const auto kind = kindOf(event->mask);
                changedFolders.insert(folder->second.getFullPathName());
                if (std::find(changes.begin(), changes.end(), std::make_pair(file, kind)) == changes.end())
                    changes.emplace_back(file, kind);
            }
        }
        if (folderWentOrCame)
            rewatch(changes);

        for (const auto& path : changedFolders)
        {
            if (closed)
                return;
            listeners.call([&](Listener& l) { l.folderChanged(juce::File(path)); });
        }
        for (const auto& [file, kind] : changes)
        {
            if (closed)
                return;
            listeners.call([&](Listener& l) { l.fileChanged(file, kind); });
        }
    }

    static FileSystemEvent kindOf(uint32_t mask)
    {
        if ((mask & IN_CREATE) != 0)
            return fileCreated;
        if ((mask & IN_DELETE) != 0)
            return fileDeleted;
        if ((mask & IN_MOVED_FROM) != 0)
            return fileRenamedOldName;
        if ((mask & IN_MOVED_TO) != 0)
            return fileRenamedNewName;
        return fileUpdated;
    }

    int fd = -1;
    bool closed = false;
    std::map<int, juce::File> folders;   // watch descriptor -> watched folder
    std::map<int, juce::File> ancestors; // watch descriptor -> ancestor of a wanted folder that is gone
    std::vector<juce::File> wanted;      // what addFolder asked for
    juce::ListenerList<Listener> listeners;
};

FileSystemWatcher::FileSystemWatcher() : impl(std::make_shared<Impl>())
{
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0)
    {
        const int error = errno; // before anything else can change it
        log()->error("cannot watch folders: {}", describe(error));
        return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        log()->warn("no message loop: folder changes will not be reported");

    std::weak_ptr<Impl> weak = impl;
    juce::LinuxEventLoop::registerFdCallback(
        impl->fd,
        [weak](int)
        {
            if (auto strong = weak.lock(); strong != nullptr && !strong->closed)
                strong->readEvents();
        },
        POLLIN);
}

FileSystemWatcher::~FileSystemWatcher()
{
    impl->closed = true;
    if (impl->fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(impl->fd);
}

bool FileSystemWatcher::addFolder(const juce::File& folder)
{
    if (impl->fd < 0)
        return false;
    if (std::find(impl->wanted.begin(), impl->wanted.end(), folder) == impl->wanted.end())
        impl->wanted.push_back(folder);
    if (impl->isWatched(folder))
        return true;
    if (const int error = impl->watch(folder); error != 0)
    {
        log()->warn("cannot watch {}: {}", folder.getFullPathName().toStdString(), describe(error));
        std::vector<std::pair<juce::File, FileSystemEvent>> ignored; // nothing is watched yet
        impl->rewatch(ignored);
        return false;
    }
    return true;
}

void FileSystemWatcher::removeFolder(const juce::File& folder)
{
    impl->wanted.erase(std::remove(impl->wanted.begin(), impl->wanted.end(), folder), impl->wanted.end());
    for (auto it = impl->folders.begin(); it != impl->folders.end();)
    {
        if (it->second == folder)
        {
            ::inotify_rm_watch(impl->fd, it->first);
            it = impl->folders.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void FileSystemWatcher::addListener(Listener* listener)
{
    impl->listeners.add(listener);
}

void FileSystemWatcher::removeListener(Listener* listener)
{
    impl->listeners.remove(listener);
}

} // namespace kelvora

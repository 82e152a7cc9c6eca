#include "core/storage/FileSystemWatcher.h"

#include "core/storage/Logger.h"

#include <juce_events/juce_events.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace kelvora
{

struct FileSystemWatcher::Impl
{
    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void readEvents()
    {
        // The descriptor is non-blocking: read until it is drained, then tell the listeners once per
        // file and kind, so that one save (create, write, rename) is not reported many times over.
        std::vector<std::pair<juce::File, FileSystemEvent>> changes;
        std::set<juce::String> changedFolders;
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

                const auto folder = folders.find(event->wd);
                if (folder == folders.end() || event->len == 0)
                    continue;
                const auto file = folder->second.getChildFile(juce::String::fromUTF8(event->name));
                const auto kind = kindOf(event->mask);
                changedFolders.insert(folder->second.getFullPathName());
                if (std::find(changes.begin(), changes.end(), std::make_pair(file, kind)) == changes.end())
                    changes.emplace_back(file, kind);
            }
        }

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
    std::map<int, juce::File> folders; // watch descriptor -> folder
    juce::ListenerList<Listener> listeners;
};

FileSystemWatcher::FileSystemWatcher() : impl(std::make_shared<Impl>())
{
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0)
    {
        Logger::get_or_create("FileSystemWatcher")->error("inotify_init1 failed: {}", std::strerror(errno));
        return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        Logger::get_or_create("FileSystemWatcher")->warn("no message loop: folder changes will not be reported");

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
    // Close-after-write and renames cover a save through a temporary file as well as an editor
    // writing in place; creation and deletion cover a file that appears or goes.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(impl->fd, folder.getFullPathName().toRawUTF8(), mask);
    if (wd < 0)
    {
        Logger::get_or_create("FileSystemWatcher")
            ->warn("cannot watch {}: {}", folder.getFullPathName().toStdString(), std::strerror(errno));
        return false;
    }
    impl->folders[wd] = folder;
    return true;
}

void FileSystemWatcher::removeFolder(const juce::File& folder)
{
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

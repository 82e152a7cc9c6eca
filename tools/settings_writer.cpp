// Drives one settings-file instance in its own process, for the tests of the shared settings file:
//   settings_writer set <file> <lockName> <key> <value>
//   settings_writer wait <file> <lockName> <key> <value> <timeoutMs>   (creates "helper.ready" beside
//                                                                      the file once it has loaded it)
//   settings_writer alternate <file> <lockName> <key> <parity> <last> <timeoutMs>
//   settings_writer setprop <file> <lockName> <key> <name> <value> <goFile>
//                                        (loads the file, creates "ready-<name>" beside it, waits
//                                        without serving the folder watcher until goFile exists,
//                                        then sets the preference property <name> to <value>)
//   settings_writer trylock <lockName>
//   settings_writer hold <lockName> <heldFile> <timeoutMs>
//                                        (holds the lock, creates heldFile, lets go once it is
//                                        deleted)
// An empty key is passed as "-". Exit code 0 on success, 1 on time-out, 2 when the lock is busy,
// 3 on bad arguments.
#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/IDs.h"
#include "core/storage/SettingsFileLock.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <juce_events/juce_events.h>
#include <thread>

namespace
{

using namespace kelvora;

struct PrintingNotifier : IMessageBoxNotifier
{
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        std::cerr << title << ": " << message << std::endl;
    }
};

// One plug-in instance's share of the settings: tree, storage, synchroniser and preferences.
struct Instance
{
    Instance(const juce::File& file, const juce::String& lockName, const juce::String& key)
        : tree(IDs::sharedStorage), storage(tree), synchronizer(storage, file, lockName, key, notifier)
    {
        preferences.bind(tree);
    }

    int multiplier() const { return static_cast<int>(preferences.getPreference(IDs::bufferSizeMultiplier)); }

    PrintingNotifier notifier;
    juce::ValueTree tree;
    ValueTreeSharedStorage storage;
    GenericValueTreeFileSynchronizer synchronizer;
    UserPreferenceRepository preferences;
};

// Runs the message loop (which serves the folder watcher) until done() holds or the time is up.
template <typename Done> bool pumpUntil(Done done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

juce::String keyArgument(const char* text)
{
    const auto key = juce::String::fromUTF8(text);
    return key == "-" ? juce::String() : key;
}

int run(int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";

    if (mode == "trylock" && argc == 3)
    {
        // With a wait limit of 0, enter gives up at once while another process holds it.
        SettingsFileLock lock(argv[2], std::chrono::milliseconds(0));
        if (!lock.enter())
            return 2;
        lock.exit();
        return 0;
    }

    if (mode == "hold" && argc == 5)
    {
        SettingsFileLock lock(argv[2], std::chrono::seconds(60));
        if (!lock.enter())
            return 2;
        const juce::File held(juce::String::fromUTF8(argv[3]));
        held.create();
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(juce::String(argv[4]).getIntValue());
        while (held.exists())
        {
            if (std::chrono::steady_clock::now() >= end)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling a file another process deletes
        }
        lock.exit();
        return 0;
    }

    if (argc < 5)
        return 3;
    const juce::File file(juce::String::fromUTF8(argv[2]));
    const juce::String lockName(argv[3]);
    const auto key = keyArgument(argv[4]);

    if (mode == "set" && argc == 6)
    {
        Instance instance(file, lockName, key);
        instance.preferences.setPreference(IDs::bufferSizeMultiplier, juce::String(argv[5]).getIntValue());
        return 0;
    }

    if (mode == "setprop" && argc == 8)
    {
        Instance instance(file, lockName, key);
        const juce::Identifier name(argv[5]);
        file.getSiblingFile("ready-" + name.toString()).create();
        // The message loop is not served meanwhile: the other writers' saves are not read back, so
        // this instance's tree is as stale as it can be when it writes.
        const juce::File go(juce::String::fromUTF8(argv[7]));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!go.exists())
        {
            if (std::chrono::steady_clock::now() >= end)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling a file another process makes
        }
        instance.tree.getChildWithName(IDs::userPreferences).setProperty(name, juce::String(argv[6]), nullptr);
        return 0;
    }

    if (mode == "wait" && argc == 7)
    {
        Instance instance(file, lockName, key);
        const int wanted = juce::String(argv[5]).getIntValue();
        // Tells the test that the first load is done: later changes arrive through the watcher.
        file.getSiblingFile("helper.ready").create();
        return pumpUntil([&] { return instance.multiplier() == wanted; }, juce::String(argv[6]).getIntValue()) ? 0 : 1;
    }

    if (mode == "alternate" && argc == 8)
    {
        // Writes v + 1 whenever the stored value v has the other parity, until the value is last.
        Instance instance(file, lockName, key);
        const int parity = juce::String(argv[5]).getIntValue();
        const int last = juce::String(argv[6]).getIntValue();
        const bool done = pumpUntil(
            [&]
            {
                const int value = instance.multiplier();
                if (value >= last)
                    return true;
                if ((value + 1) % 2 == parity)
                    instance.preferences.setPreference(IDs::bufferSizeMultiplier, value + 1);
                return false;
            },
            juce::String(argv[7]).getIntValue());
        if (!done)
            std::cerr << "stuck at " << instance.multiplier() << std::endl;
        return done ? 0 : 1;
    }

    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the folder watcher needs the message loop
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return 3;
    }
}

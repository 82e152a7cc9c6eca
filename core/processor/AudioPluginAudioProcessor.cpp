#include "core/processor/AudioPluginAudioProcessor.h"

#include "core/interop/InteropQo.h"
#include "core/link/CacheWorkerPluginsEffect.h"
#include "core/link/LogText.h"
#include "core/link/StateManager.h"
#include "core/link/UseCases.h"
#include "core/processor/AudioPluginAudioProcessorEditor.h"
#include "core/processor/ModulationParameter.h"
#include "core/processor/PlayHeadConversion.h"
#include "core/processor/SavedState.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/Logger.h"
#include "core/storage/MessageThreadHandover.h"
#include "core/storage/SettingsLocation.h"
#include "core/storage/UserPreferenceRepository.h"

#include <algorithm>
#include <array>
#include <exception>
#include <random>

namespace kelvora
{

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout modulationLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(createModulationParameterGroup());
    return layout;
}

// The transport of a piece that starts offset samples into the host's block: its own sample time
// and musical position, not the block's.
juce::AudioPlayHead::PositionInfo advancedBy(juce::AudioPlayHead::PositionInfo position, int offset, double sampleRate)
{
    if (offset == 0)
        return position;
    if (const auto samples = position.getTimeInSamples())
        position.setTimeInSamples(*samples + offset);
    if (sampleRate > 0.0)
    {
        const double seconds = offset / sampleRate;
        if (const auto time = position.getTimeInSeconds())
            position.setTimeInSeconds(*time + seconds);
        if (const auto ppq = position.getPpqPosition())
            if (const auto bpm = position.getBpm())
                position.setPpqPosition(*ppq + seconds * *bpm / 60.0);
    }
    return position;
}
} // namespace

juce::AudioProcessor::BusesProperties AudioPluginAudioProcessor::busesFor(const PluginVariant& variant)
{
    BusesProperties buses;
    if (variant.hasInputBus)
        buses = buses.withInput("Input", juce::AudioChannelSet::stereo(), true);
    return buses.withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

AudioPluginAudioProcessor::AudioPluginAudioProcessor(const PluginVariant& v, WorkerHostManager::Discovery* discovery)
    : juce::AudioProcessor(busesFor(v)), variant(v), logger(Logger::get_or_create("PluginProcessor")),
      audioThreadLog(std::make_unique<AudioThreadLog>(logger)),
      parameters(*this, nullptr, "parameters", modulationLayout()), sharedStorageTree(IDs::sharedStorage),
      storage(sharedStorageTree)
{
    buildServices(discovery);
    bufferThread.runFunction = [this](juce::Thread& thread) { bufferThreadLoop(thread); };
    setDefaultRackAppearance();
    logger->info("Created.");

    onMessageThread(
        [this]
        {
            fileSynchronizer = std::make_unique<GenericValueTreeFileSynchronizer>(storage, settingsFile(),
                                                                                  settingsLockName, settingsKey());
            storage.setPluginVersion(pluginVersion);
            application->userPreferenceRepository->bind(sharedStorageTree);
        });
}

void AudioPluginAudioProcessor::onMessageThread(const std::function<void()>& work)
{
    // A host may call from its own threads (on Linux the plug-in's message thread is its own until an
    // editor attaches to the host's run loop), while the settings tree belongs to the message thread.
    runOnMessageThread(work, *logger, messageThreadHandoverTimeout);
}

void AudioPluginAudioProcessor::buildServices(WorkerHostManager::Discovery* discovery)
{
    auto app = std::make_unique<QoApplication>();
    app->stateManager = std::make_shared<StateManager>();
    app->errorManager = std::make_shared<ErrorManager>();
    app->userPreferenceRepository = std::make_shared<UserPreferenceRepository>();
    app->workerHostManager = discovery != nullptr
                                 ? std::make_shared<WorkerHostManager>(app->stateManager, app->errorManager, *discovery)
                                 : std::make_shared<WorkerHostManager>(app->stateManager, app->errorManager);
    app->useCases = std::make_shared<UseCases>(app->workerHostManager, app->stateManager, app->errorManager,
                                               app->userPreferenceRepository);
    app->interop = std::make_shared<tamo::qo::interop::InteropQo>(app->useCases);
    app->cacheWorkerPluginsEffect =
        std::make_shared<CacheWorkerPluginsEffect>(app->workerHostManager, app->stateManager);
    application = std::move(app);

    auto manager = application->workerHostManager;
    blockProcessor = [manager](float* const* channels, int numSamples, int numChannels,
                               std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                               const IWorkerHost::ModulationData& modulation)
    { manager->processAudio(channels, numSamples, numChannels, midi, playHead, modulation); };
}

void AudioPluginAudioProcessor::setDefaultRackAppearance()
{
    // Each instance gets a hue of its own, so that racks of several instances tell apart at a glance.
    std::random_device device("/dev/urandom");
    const uint32_t r = device();
    const float hue = static_cast<float>(r) * 0x1p-32f;
    const auto colour = juce::Colour::fromHSV(hue, 0.5f, 1.0f, 1.0f);
    application->useCases->setRackAppearance.setRackAppearance(
        {PluginVariant::defaultRackNameFor(variant.typeKey), colour.getARGB()});
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    try
    {
        // First, so that an audio block hanging in the worker host is cancelled rather than waited for
        // until its deadline; blocks after it go out dry until the buffer thread stops.
        if (application != nullptr && application->workerHostManager != nullptr)
            application->workerHostManager->endSessions();
        stopBufferThread();
        onMessageThread([this] { fileSynchronizer.reset(); });
    }
    catch (...)
    {
        // A destructor called by the host must not throw; the thread has been asked to stop.
    }
}

void AudioPluginAudioProcessor::listError(const char* message) const
{
    try
    {
        application->errorManager->addError({message, 1, juce::Uuid()});
    }
    catch (...)
    {
        logger->error("{}", message);
    }
}

void AudioPluginAudioProcessor::setBlockProcessor(BlockProcessor processor)
{
    jassert(!bufferThread.isThreadRunning());
    blockProcessor = std::move(processor);
}

int AudioPluginAudioProcessor::getNumChannels() const
{
    const auto* input = getBus(true, 0);
    const auto* output = getBus(false, 0);
    const int inCh = input != nullptr ? input->getNumberOfChannels() : 0;
    const int outCh = output != nullptr ? output->getNumberOfChannels() : 0;

    if (output != nullptr && inCh == outCh)
        return inCh;
    if (output == nullptr && inCh == 0)
        return 0;
    if (inCh == 0 && outCh > 0)
        return outCh;
    logger->error("unexpected in/out channel count. in:{} out:{}", inCh, outCh);
    return 0;
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    if (!variant.hasInputBus)
        return true;
    return layouts.getMainInputChannelSet() == output;
}

void AudioPluginAudioProcessor::stopBufferThread()
{
    // Asked to exit before the exchange wakes it, so that it leaves at once; then waited for
    // without a time limit: it ends after the block in hand, and nothing here kills it.
    bufferThread.signalThreadShouldExit();
    if (exchange)
        exchange->abort();
    bufferThread.stopAndJoin();
}

std::chrono::microseconds AudioPluginAudioProcessor::resultWaitBound(double sampleRate, int blockSize)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    return std::chrono::microseconds(static_cast<int64_t>(0.25e6 * std::max(blockSize, 1) / rate));
}

int64_t AudioPluginAudioProcessor::getLatePieces() const
{
    return exchange ? exchange->getLatePieces() : 0;
}

void AudioPluginAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    try
    {
        logger->info("prepareToPlay");
        prepared = false;
        stopBufferThread();

        int multiplier = 0;
        onMessageThread([&] { multiplier = bufferSizeMultiplier(); });
        // A block size below 1 would make rings that can never take a sample.
        const int blockSize = std::max(samplesPerBlock, 1);
        const int latency = multiplier * blockSize;
        setLatencySamples(latency);

        exchange = std::make_unique<AudioExchange>(getNumChannels(), blockSize, latency);
        resultWait = resultWaitBound(sampleRate, blockSize);
        // Room for busy blocks, so that the host's events rarely grow it on the audio thread.
        hostMidi.ensureSize(16 * 1024);
        preparedBlockSize = blockSize;
        preparedSampleRate = sampleRate;
        pushAudioSetting(sampleRate, samplesPerBlock);

        bufferThread.startThread(juce::Thread::Priority::normal);
        prepared = bufferThread.isThreadRunning();
        if (!prepared)
            logger->error("bufferThread could not be started; blocks pass through untouched.");
    }
    catch (const std::exception& e)
    {
        // Left unprepared: processBlock passes the host's blocks through untouched.
        prepared = false;
        logger->error("prepareToPlay failed: {}", e.what());
    }
    catch (...)
    {
        prepared = false;
        logger->error("prepareToPlay failed.");
    }
}

int AudioPluginAudioProcessor::bufferSizeMultiplier() const
{
    // The repository reads anything stored outside 1 to 100 as the default, so the rings never
    // get a size of 0.
    return static_cast<int>(application->userPreferenceRepository->getPreference(IDs::bufferSizeMultiplier));
}

void AudioPluginAudioProcessor::pushAudioSetting(double sampleRate, int samplesPerBlock)
{
    try
    {
        IWorkerHost::AudioSetting setting;
        setting.sampleRate = static_cast<int32_t>(sampleRate);
        setting.blockSize = static_cast<uint32_t>(std::max(samplesPerBlock, 0));
        setting.numChannels = static_cast<uint32_t>(getNumChannels());
        application->useCases->setAudioSetting.setAudioSetting(setting);
    }
    catch (const std::exception&)
    {
        // The state manager keeps the setting; a worker host made active later is sent it then.
        logger->warn("setAudioSetting failed in prepareToPlay. It will be retried later.");
    }
}

juce::AudioPlayHead::PositionInfo AudioPluginAudioProcessor::currentPosition()
{
    if (auto* playHead = getPlayHead())
        if (auto position = playHead->getPosition())
            return *position;
    return {};
}

void AudioPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    if (variant.clearsAudioFirst)
        buffer.clear();
    if (!prepared)
        return;
    exchangeBlock(buffer, midiMessages, true);
}

void AudioPluginAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    if (variant.clearsAudioFirst)
        buffer.clear();
    if (!prepared)
        return;
    exchangeBlock(buffer, midiMessages, false);
}

void AudioPluginAudioProcessor::exchangeBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages,
                                              bool send)
{
    try
    {
        // The host's events move aside without a copy; its buffer then takes the output's events.
        hostMidi.clear();
        hostMidi.swapWith(midiMessages);

        // The exchange takes blocks of up to the prepared size; a longer host block goes through in
        // pieces of that size, each with its own transport position.
        const int n = buffer.getNumSamples();
        const auto position = currentPosition();
        // Rendering offline, the host waits for every block; it is not heard as it is made.
        const bool offline = isNonRealtime();
        const auto wait = offline ? offlineResultWait : resultWait;
        int start = 0;
        do
        {
            const int length = std::min(preparedBlockSize, n - start);
            exchange->process(buffer, start, length, hostMidi, midiMessages,
                              advancedBy(position, start, preparedSampleRate), send, wait, offline);
            start += length;
        } while (start < n);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::clip(buffer.getWritePointer(c), buffer.getReadPointer(c), -2.0f, 2.0f, n);

        if (variant.clearsMidiAfterwards)
            midiMessages.clear();
    }
    catch (const std::exception& e)
    {
        audioThreadLog->error("processBlock failed: {}", e.what());
    }
    catch (...)
    {
        audioThreadLog->error("processBlock failed.");
    }
}

void AudioPluginAudioProcessor::bufferThreadLoop(juce::Thread& thread)
{
    // The exchange was made before the thread started and stays until it has ended.
    auto& blocks = *exchange;
    const int channels = blocks.getNumChannels();
    const double sampleRate = preparedSampleRate;

    juce::AudioBuffer<float> work(channels, 512);
    IWorkerHost::ModulationData modulation;
    modulation.modulationValues.assign(numModulationParameters, 0.0f);
    std::array<juce::RangedAudioParameter*, numModulationParameters> modulationParameters{};
    for (int i = 0; i < numModulationParameters; ++i)
        modulationParameters[static_cast<size_t>(i)] = parameters.getParameter(ModulationParameter::idFor(i + 1));
    std::vector<IWorkerHost::MidiMessage> messages;

    while (!thread.threadShouldExit())
    {
        AudioExchange::Block block;
        if (!blocks.take(block, work, messages))
            continue; // aborted: the exit request follows

        const int n = block.numSamples;
        for (size_t i = 0; i < modulationParameters.size(); ++i)
            modulation.modulationValues[i] = modulationParameters[i]->getValue();
        auto playHead = toWorkerPlayHead(block.position, sampleRate);

        if (blockProcessor)
        {
            try
            {
                blockProcessor(work.getArrayOfWritePointers(), n, channels, messages, playHead, modulation);
            }
            catch (...)
            {
                // No worker host, or a failed call: the block goes back as it came.
            }
        }
        blocks.give(block, work, messages);
    }
}

void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    try
    {
        SavedState state;
        try
        {
            // A restored rack that its worker host has not taken yet is the project's only copy; the
            // worker host's own rack (empty, or another) would replace it in the project.
            if (application->stateManager->isRestoredRackPending())
                state.rack = application->useCases->getCachedRackState.getRackState();
            else
                state.rack = application->useCases->getRackState.getRackState();
        }
        catch (const std::exception&)
        {
            // No worker host to ask, or it did not answer: the rack cached last, with its host id.
            state.rack = application->useCases->getCachedRackState.getRackState();
        }
        state.rackAppearance = application->stateManager->getRackAppearance();
        if (const auto tree = parameters.copyState(); tree.isValid())
            state.parameters = tree.toXmlString().toStdString();

        const auto bytes = encodeSavedState(state);
        destData.replaceAll(bytes.data(), bytes.size());
    }
    catch (...)
    {
        listError("An unexpected error occurred during saving");
    }
}

void AudioPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    SavedState state;
    try
    {
        state = decodeSavedState(data, sizeInBytes);
    }
    catch (...)
    {
        listError("An unexpected error occurred during restore");
        return;
    }

    // Each part is applied on its own, in this order: a worker host that refuses the rack must not cost
    // the project its rack appearance, which the next save would otherwise write back as the defaults.
    bool failed = false;
    const auto restorePart = [&](const char* part, const auto& apply)
    {
        try
        {
            apply();
        }
        catch (const std::exception& e)
        {
            failed = true;
            logger->error("setStateInformation: restoring the {} failed: {}", part, escapeForLog(e.what()));
        }
        catch (...)
        {
            failed = true;
            logger->error("setStateInformation: restoring the {} failed.", part);
        }
    };

    restorePart("parameters",
                [&]
                {
                    // Only a well-formed parameter tree replaces the parameters: bytes that are not one (a
                    // damaged or foreign state) would otherwise leave an empty tree that later saves write back.
                    const auto tree = juce::ValueTree::fromXml(
                        juce::String::fromUTF8(state.parameters.data(), static_cast<int>(state.parameters.size())));
                    if (tree.isValid() && tree.hasType(parameters.state.getType()))
                        parameters.replaceState(mergedParameterTree(tree));
                    else
                        logger->warn("setStateInformation: no parameter tree in the state; the parameters stay.");
                });
    // The state manager keeps the rack and its last device before the worker host is asked to take it,
    // so a refused rack stays the project's until its worker host takes it.
    restorePart("rack", [&] { application->useCases->restoreRackState.setRackState(state.rack); });
    restorePart("rack appearance",
                [&] { application->useCases->setRackAppearance.setRackAppearance(state.rackAppearance); });

    if (failed)
        listError("An unexpected error occurred during restore");
}

juce::ValueTree AudioPluginAudioProcessor::mergedParameterTree(const juce::ValueTree& restored)
{
    // Handed to replaceState as it came, the restored tree would reset every parameter it lacks to its
    // default (the tree's adapters append an empty child for it, which reads as the default), and would
    // keep children of ids that are not ours, which every later save writes back. So the current tree
    // takes the restored values of our own parameters only; a child without "value" means the default.
    static const juce::Identifier paramType{"PARAM"}, idProperty{"id"}, valueProperty{"value"};
    auto merged = parameters.copyState();
    for (const auto& child : restored)
    {
        if (!child.hasType(paramType))
            continue;
        const auto id = child.getProperty(idProperty).toString();
        auto* parameter = parameters.getParameter(id);
        auto target = merged.getChildWithProperty(idProperty, id);
        if (parameter == nullptr || !target.isValid())
            continue;
        target.setProperty(valueProperty,
                           child.getProperty(valueProperty, parameter->convertFrom0to1(parameter->getDefaultValue())),
                           nullptr);
    }
    return merged;
}

void AudioPluginAudioProcessor::updateTrackProperties(const TrackProperties& properties)
{
    try
    {
        const auto name = properties.name.toStdString();
        const auto colour = properties.colour.getARGB();
        logger->info("updateTrackProperties {} {}", name, colour);

        auto appearance = application->stateManager->getTrackAppearance();
        if (!name.empty())
            appearance.name = name;
        // A transparent colour means the host does not know the track's colour.
        if (properties.colour.getAlpha() != 0)
            appearance.color = colour;
        if (appearance.name.empty())
            appearance.name = "No Name";
        appearance.color |= 0xff000000u;
        application->stateManager->setTrackAppearance(appearance);
    }
    catch (...)
    {
        listError("An unexpected error occurred during updating track properties");
    }
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    try
    {
        application->useCases->showMyRack.showMyRack(std::nullopt);
    }
    catch (const std::exception&)
    {
        // Without a worker host the window still opens; it shows how to connect one.
        logger->warn("showMyRack request failed");
    }
    return new AudioPluginAudioProcessorEditor(*this);
}

} // namespace kelvora

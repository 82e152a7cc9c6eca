/*
 * Tests how a DestructionBroadcaster tells its listeners that it is going: each one once, the last
 * added first, leaving out those removed while the round is under way. Recorders append their
 * names to one list, so the order of the calls can be compared, and a hook lets a recorder act on
 * the broadcaster in the middle of a round. Other tests reach the broadcaster from the JUCE types
 * of a real processor's objects, and check the answers of a minimal processor and the class test
 * made by cast. A recorder has to be alive when the broadcaster it is registered with ends, which
 * decides the scopes used here.
 */
#include "ui/bridge/DestructionBroadcaster.h"

#include "core/processor/ProcessorBase.h"
#include "core/storage/ErrorManager.h"
#include "tests/ui/bridge/BridgeTestKit.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvora::bridge
{
namespace
{

// Holds a reference to the test's list, so the list has to outlive the recorder.
struct Recorder : DestructionListener
{
    Recorder(std::string name, std::vector<std::string>& told) : name(std::move(name)), told(told) {}
    void callback() override
    {
        // The name is recorded before the hook runs, so a recorder that removes itself in onTold
        // still counts as told.
        told.push_back(name);
        if (onTold)
            onTold();
    }
    std::string name;
    std::vector<std::string>& told;
    std::function<void()> onTold;
};

TEST(DestructionBroadcaster, TellsEachListenerOnceFromTheLastAdded)
{
    std::vector<std::string> told;
    Recorder a("A", told), b("B", told), c("C", told);
    {
        DestructionBroadcaster broadcaster;
        broadcaster.addDestructionListener(&a);
        broadcaster.addDestructionListener(&b);
        broadcaster.addDestructionListener(&a); // already there: once
        broadcaster.addDestructionListener(nullptr);
        broadcaster.addDestructionListener(&c);
        // Five calls leave three entries: the second A and the null add nothing. A keeps its first
        // place, which is why it is told last.
        EXPECT_EQ(broadcaster.getNumDestructionListeners(), 3);
        broadcaster.removeDestructionListener(nullptr);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"C", "B", "A"}));

    told.clear();
    {
        DestructionBroadcaster quiet; // no listeners: nothing to tell
        DestructionBroadcaster other;
        other.addDestructionListener(&a);
        other.removeDestructionListener(&a);
        other.removeDestructionListener(&b); // never added
    }
    EXPECT_TRUE(told.empty());
}

TEST(DestructionBroadcaster, ListenersRemovedWhileTellingAreSkippedAndNoneIsToldTwice)
{
    struct Case
    {
        const char* name;
        // Sets the onTold hooks once all three recorders are registered. The hooks run later, when
        // the broadcaster ends.
        std::function<void(DestructionBroadcaster&, Recorder& a, Recorder& b, Recorder& c)> arrange;
        // The recorders are added as A, B, C, so a round with no removals would give C, B, A.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"C removes B, not yet told",
         [](auto& broadcaster, auto&, auto& b, auto& c)
         { c.onTold = [&] { broadcaster.removeDestructionListener(&b); }; },
         {"C", "A"}},
        {"C removes itself",
         [](auto& broadcaster, auto&, auto&, auto& c)
         { c.onTold = [&] { broadcaster.removeDestructionListener(&c); }; },
         {"C", "B", "A"}},
        {"B removes C, already told",
         [](auto& broadcaster, auto&, auto& b, auto& c)
         { b.onTold = [&] { broadcaster.removeDestructionListener(&c); }; },
         {"C", "B", "A"}},
        {"C removes A and B",
         [](auto& broadcaster, auto& a, auto& b, auto& c)
         {
             // The hook outlives this call, but what it refers to belongs to the loop body and
             // still exists when it runs. A and B are both waiting at that point, so C is the only
             // name recorded.
             c.onTold = [&]
             {
                 broadcaster.removeDestructionListener(&a);
                 broadcaster.removeDestructionListener(&b);
             };
         },
         {"C"}},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        std::vector<std::string> told;
        Recorder a("A", told), b("B", told), c("C", told);
        {
            // The inner block ends the broadcaster after the hooks are set and before the
            // recorders go, so the removals happen in the middle of its round.
            auto broadcaster = std::make_unique<DestructionBroadcaster>();
            broadcaster->addDestructionListener(&a);
            broadcaster->addDestructionListener(&b);
            broadcaster->addDestructionListener(&c);
            testCase.arrange(*broadcaster, a, b, c);
        }
        EXPECT_EQ(told, testCase.expected);
    }
}

TEST(DestructionBroadcaster, EveryBroadcastingCoreObjectOfTheProcessorCrossCastsToIt)
{
    test::RealProcessor processor;
    auto& p = *processor;

    // The static_cast hides the concrete class from the compiler, so the dynamic_cast has to find
    // the broadcaster at run time, as code holding just a JUCE pointer would.
    EXPECT_NE(dynamic_cast<DestructionBroadcaster*>(static_cast<juce::AudioProcessor*>(&p)), nullptr);
    const auto& parameters = p.getParameters();
    ASSERT_EQ(parameters.size(), 32);
    for (auto* parameter : parameters)
        EXPECT_NE(dynamic_cast<DestructionBroadcaster*>(parameter), nullptr) << parameter->getName(20);
    // Passing true makes JUCE collect the parameters of nested groups too, so this loop reaches
    // them through the tree instead of the flat list.
    for (auto* parameter : p.getParameterTree().getParameters(true))
        EXPECT_NE(dynamic_cast<DestructionBroadcaster*>(parameter), nullptr);

    auto& application = p.getApplication();
    // With a null manager the casts below would give null for the wrong reason, so the test stops
    // here.
    ASSERT_NE(application.errorManager, nullptr);
    ASSERT_NE(application.workerHostManager, nullptr);
    // The change broadcasters, seen as JUCE's class, as a wrapper meets them.
    EXPECT_NE(
        dynamic_cast<DestructionBroadcaster*>(static_cast<juce::ChangeBroadcaster*>(application.errorManager.get())),
        nullptr);
    EXPECT_NE(dynamic_cast<DestructionBroadcaster*>(
                  static_cast<juce::ChangeBroadcaster*>(application.workerHostManager.get())),
              nullptr);
    EXPECT_NE(
        dynamic_cast<DestructionBroadcaster*>(static_cast<ISharedStorageGeneratedInterface*>(&p.getSharedStorage())),
        nullptr);
}

TEST(DestructionBroadcaster, TheProcessorIsReportedGoneAfterItsParameters)
{
    test::RealProcessor processor;
    std::vector<std::string> told;
    Recorder processorListener("processor", told), first("mod-1", told), last("mod-32", told);
    auto& p = *processor;
    p.addDestructionListener(&processorListener);
    dynamic_cast<DestructionBroadcaster*>(p.getParameters().getFirst())->addDestructionListener(&first);
    dynamic_cast<DestructionBroadcaster*>(p.getParameters().getLast())->addDestructionListener(&last);

    // Called explicitly because the recorders are declared after the processor and would otherwise
    // be destroyed before it.
    processor.destroy();

    ASSERT_EQ(told.size(), 3u);
    // Just the processor's place at the end is fixed; the order of the two parameters is left
    // open.
    EXPECT_EQ(told.back(), "processor");
}

// Overrides little more than the name and the float processing, so the answers the test reads are
// inherited ones.
class NeutralProcessor final : public ProcessorBase
{
public:
    const juce::String getName() const override { return "neutral"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using ProcessorBase::processBlock;
    // This override would hide the inherited double version, which the test calls on this class;
    // the using declaration keeps it visible.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

TEST(ProcessorBase, AnswersNeutrallyAndReportsItsDestruction)
{
    std::vector<std::string> told;
    Recorder listener("base", told);
    {
        NeutralProcessor processor;
        EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
        EXPECT_FALSE(processor.acceptsMidi());
        EXPECT_FALSE(processor.producesMidi());
        EXPECT_FALSE(processor.hasEditor());
        EXPECT_EQ(processor.createEditor(), nullptr);
        EXPECT_EQ(processor.getNumPrograms(), 0);
        EXPECT_EQ(processor.getCurrentProgram(), 0);
        EXPECT_EQ(processor.getProgramName(3), "");
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        // A new MemoryBlock is empty, so a size of 0 shows that no state was written.
        EXPECT_EQ(state.getSize(), 0u);
        juce::AudioBuffer<double> doubles(1, 4);
        // JUCE does not zero the samples of a newly sized buffer, so they are cleared before use.
        doubles.clear();
        juce::MidiBuffer midi;
        processor.processBlock(doubles, midi);
        // Equal addresses show that the cast from JUCE's class lands on the broadcaster part of
        // this same processor.
        EXPECT_EQ(dynamic_cast<DestructionBroadcaster*>(static_cast<juce::AudioProcessor*>(&processor)),
                  static_cast<DestructionBroadcaster*>(&processor));
        processor.addDestructionListener(&listener);
    }
    EXPECT_EQ(told, std::vector<std::string>{"base"});
}

// A small hierarchy for the cast test: Derived is also a Base, while Unrelated shares just the
// BridgedObject root with them.
struct Base : BridgedObject
{
};
struct Derived : Base
{
};
struct Unrelated : BridgedObject
{
};

TEST(Cast, GivesTheObjectOnlyWhenItIsOfTheClassOrASubclass)
{
    std::shared_ptr<BridgedObject> derived = std::make_shared<Derived>();
    std::shared_ptr<BridgedObject> unrelated = std::make_shared<Unrelated>();
    // The comparison is between pointers, so a successful cast has to return the same object and
    // not a copy. An object of another class, or a null pointer, gives null.
    EXPECT_EQ(cast<Base>(derived), derived);
    EXPECT_EQ(cast<Derived>(derived), derived);
    EXPECT_EQ(cast<Base>(unrelated), nullptr);
    EXPECT_EQ(cast<Base>(std::shared_ptr<BridgedObject>()), nullptr);
}

} // namespace
} // namespace kelvora::bridge

/*
 * Checks the wrappers that put bridge interfaces around JUCE value trees, undo managers, vars,
 * identifiers, UUIDs, string arrays and times. Most arguments come from the shared factory, while
 * wrap() wraps a JUCE tree that the test holds itself, so a change can be made on one side and
 * read on the other. Several wrappers may stand for one tree node: they share its data, but a
 * listener belongs to the wrapper it was added to. Tree events run callbacks set on a bridged
 * listener, which append lines to an Events log that the tests compare.
 */
#include "tests/ui/bridge/BridgeTestKit.h"

#include <cmath>
#include <string>
#include <vector>

namespace kelvora::bridge
{
namespace
{

const CoreObjectWrappersNative_ObjectFactory factory;

std::shared_ptr<BridgedIdentifier> id(const std::string& name)
{
    return factory.makeBridgedIdentifier(name);
}

// A juce::ValueTree is a counted handle to a node, so wrappers made from the same tree share that
// node. Some tests pass a temporary, and so rely on the wrapper not needing the pointer after this
// call.
std::shared_ptr<BridgedValueTree> wrap(const juce::ValueTree& tree)
{
    return std::make_shared<JuceValueTreeWrapper>(&tree);
}

const juce::ValueTree& core(const std::shared_ptr<BridgedValueTree>& tree)
{
    return *cast<JuceValueTreeWrapper>(tree)->getInternalPtr();
}

TEST(ValueTreeWrapper, ReadsAndChangesTheCoreTreeAndWritesItAsXml)
{
    juce::ValueTree coreTree("SHARED_STORAGE");
    coreTree.setProperty("pluginVersion", "1.11.0", nullptr);
    auto tree = wrap(coreTree);

    EXPECT_TRUE(tree->isValid());
    EXPECT_EQ(tree->getType()->toString(), "SHARED_STORAGE");
    EXPECT_EQ(tree->getPropertyWithName(id("pluginVersion"))->toString(), "1.11.0");
    EXPECT_TRUE(tree->hasPropertyWithName(id("pluginVersion")));
    EXPECT_TRUE(tree->getPropertyWithName(id("missing"))->isVoid());

    auto same = tree->setPropertyWithName(id("bufferSizeMultiplier"), factory.makeBridgedVarFromInt(8), nullptr);
    // The setter answers with a new wrapper of the same node: the pointers differ, while
    // isIdenticalTo compares nodes and holds.
    EXPECT_NE(same, tree);
    EXPECT_TRUE(same->isIdenticalTo(tree));
    EXPECT_EQ(static_cast<int>(coreTree["bufferSizeMultiplier"]), 8); // the core sees the change
    // The other direction: the wrapper has to read the node afresh, since this property is set
    // after the wrapper was made.
    coreTree.setProperty("concreteType", "ValueTreeSharedStorage", nullptr);
    EXPECT_EQ(tree->getPropertyWithName(id("concreteType"))->toString(), "ValueTreeSharedStorage");

    auto child = factory.makeBridgedValueTree(id("USER_PREFERENCES"));
    // Set before the child joins the tree, so the property travels with it and is part of the XML
    // compared below.
    child->setPropertyWithName(id("ratio"), factory.makeBridgedVarFromDouble(0.25), nullptr);
    tree->appendChild(child, nullptr);
    EXPECT_EQ(coreTree.getChild(0).getType().toString(), "USER_PREFERENCES");

    const auto xml = tree->toXmlString();
    EXPECT_EQ(xml, coreTree.toXmlString().toStdString());
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    EXPECT_NE(xml.find("\r\n"), std::string::npos);
    // Parsing gives property values back as text, 8 as "8", and the trees still count as
    // equivalent. The parsed tree is a node of its own, so it is not identical.
    const auto parsed = juce::ValueTree::fromXml(juce::String(xml));
    EXPECT_TRUE(wrap(parsed)->isEquivalentTo(tree));
    EXPECT_FALSE(wrap(parsed)->isIdenticalTo(tree));
}

TEST(ValueTreeWrapper, IdentityAndEquivalence)
{
    juce::ValueTree a("NODE"), b("NODE");
    a.setProperty("x", 1, nullptr);
    b.setProperty("x", 1, nullptr);
    auto first = wrap(a);
    EXPECT_TRUE(first->isIdenticalTo(first));
    EXPECT_TRUE(first->isIdenticalTo(wrap(a)));
    EXPECT_FALSE(first->isIdenticalTo(wrap(b)));
    EXPECT_TRUE(first->isEquivalentTo(wrap(b)));
    // Two invalid trees both refer to no node, which makes them identical.
    EXPECT_TRUE(wrap(juce::ValueTree())->isIdenticalTo(wrap(juce::ValueTree())));
}

TEST(ValueTreeWrapper, InvalidTreesAndIndicesOutOfRangeGiveNeutralAnswers)
{
    auto invalid = wrap(juce::ValueTree());
    auto changed = invalid->setPropertyWithName(id("x"), factory.makeBridgedVarFromInt(1), nullptr);
    // Even when there is no node to change, the caller gets a new wrapper and not null, so chained
    // calls keep working.
    EXPECT_NE(changed, invalid);
    EXPECT_FALSE(changed->isValid());
    EXPECT_FALSE(invalid->hasPropertyWithName(id("x")));
    EXPECT_TRUE(invalid->getPropertyWithName(id("x"))->isVoid());
    EXPECT_EQ(invalid->getNumChildren(), 0);
    EXPECT_EQ(invalid->getType()->toString(), "");
    EXPECT_EQ(invalid->toXmlString(), "");
    invalid->appendChild(factory.makeBridgedValueTree(id("C")), nullptr);
    EXPECT_EQ(invalid->getNumChildren(), 0);

    juce::ValueTree parent("P");
    parent.appendChild(juce::ValueTree("C0"), nullptr);
    parent.appendChild(juce::ValueTree("C1"), nullptr);
    auto tree = wrap(parent);
    // -1 and 2 lie just outside the two children. The others catch a cast to 32 bits: 2^32 and the
    // minimum would become 0, and 2^32 + 1 would become 1, which are valid indices.
    for (std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 32, (std::int64_t{1} << 32) + 1,
                               std::numeric_limits<std::int64_t>::min()})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(tree->getChildWithIndex(index)->isValid());
        // Has to leave the order alone. With 2^32 + 1 cut down to 1, C1 would move to the front
        // and the check for C0 after the loop would fail.
        tree->moveChildWithCurrentIndex(index, 0, nullptr);
    }
    EXPECT_EQ(parent.getChild(0).getType().toString(), "C0");
    EXPECT_EQ(tree->getChildWithIndex(1)->getType()->toString(), "C1");
    EXPECT_FALSE(tree->getChildWithName(id("C9"))->isValid());
    // The two lookups may return different wrappers, so the nodes are compared and not the
    // pointers.
    EXPECT_TRUE(tree->getChildWithName(id("C1"))->isIdenticalTo(tree->getChildWithIndex(1)));

    // A tree cannot become its own child (JUCE refuses), nor take arguments that are no native objects.
    tree->appendChild(tree, nullptr);
    EXPECT_EQ(parent.getNumChildren(), 2);
    tree->setPropertyWithName(id(""), factory.makeBridgedVarFromInt(1), nullptr);
    EXPECT_EQ(parent.getNumProperties(), 0);
}

TEST(ValueTreeWrapper, ChildrenAreAddedMovedAndRemoved)
{
    juce::ValueTree parent("P");
    auto tree = wrap(parent);
    tree->appendChild(factory.makeBridgedValueTree(id("A")), nullptr);
    // Index 0 inserts before A, giving BA; the next call then makes it BAC.
    tree->addChild(factory.makeBridgedValueTree(id("B")), 0, nullptr);
    tree->addChild(factory.makeBridgedValueTree(id("C")), 99, nullptr); // past the end: appended
    // Reads the core tree, so the order is checked where the change has to arrive and not through
    // the wrapper that made it.
    const auto types = [&]
    {
        std::string text;
        for (const auto& child : parent)
            text += child.getType().toString().toStdString();
        return text;
    };
    EXPECT_EQ(types(), "BAC");
    // B leaves the front and lands last: BAC becomes ACB.
    tree->moveChildWithCurrentIndex(0, 5, nullptr); // beyond the end: to the end
    EXPECT_EQ(types(), "ACB");
    tree->removeChild(tree->getChildWithIndex(0), nullptr);
    EXPECT_EQ(types(), "CB");
    tree->removeChild(factory.makeBridgedValueTree(id("C")), nullptr); // an equal node that is no child
    EXPECT_EQ(types(), "CB");
}

TEST(ValueTreeWrapper, ChangesWithoutAnUndoManagerLeaveNoUndoStep)
{
    juce::ValueTree parent("P");
    juce::UndoManager undo;
    auto undoManager = std::make_shared<JuceUndoManagerWrapper>(&undo);
    auto tree = wrap(parent);

    tree->setPropertyWithName(id("kept"), factory.makeBridgedVarFromInt(2), nullptr);
    tree->setPropertyWithName(id("undone"), factory.makeBridgedVarFromInt(1), undoManager);
    tree->appendChild(factory.makeBridgedValueTree(id("A")), undoManager);
    EXPECT_EQ(parent.getNumChildren(), 1);

    // Both changes made with the undo manager belong to one transaction, as no new one was begun
    // between them. A single undo therefore takes back the property and the child, while "kept",
    // set without a manager, stays.
    EXPECT_TRUE(undo.undo());
    EXPECT_FALSE(parent.hasProperty("undone"));
    EXPECT_EQ(static_cast<int>(parent["kept"]), 2);
    EXPECT_EQ(parent.getNumChildren(), 0);
}

struct Events
{
    std::vector<std::string> log;
};

// Each callback holds its own reference to events, so the log lives as long as the listener does.
// Removal and move entries include the indices, which lets the tests check positions as well as
// order.
std::shared_ptr<BridgedValueTreeListener> recordingTreeListener(const std::shared_ptr<Events>& events)
{
    auto listener = factory.makeBridgedValueTreeListener();
    listener->setValueTreePropertyChanged(
        [events](auto tree, auto property)
        { events->log.push_back("property " + tree->getType()->toString() + "." + property->toString()); });
    listener->setValueTreeChildAdded(
        [events](auto parent, auto child)
        { events->log.push_back("added " + child->getType()->toString() + " to " + parent->getType()->toString()); });
    listener->setValueTreeChildRemoved(
        [events](auto, auto child, std::int64_t index)
        { events->log.push_back("removed " + child->getType()->toString() + " at " + std::to_string(index)); });
    listener->setValueTreeChildOrderChanged(
        [events](auto, std::int64_t from, std::int64_t to)
        { events->log.push_back("moved " + std::to_string(from) + "->" + std::to_string(to)); });
    listener->setValueTreeParentChanged([events](auto tree)
                                        { events->log.push_back("parent of " + tree->getType()->toString()); });
    listener->setValueTreeRedirected([events](auto tree)
                                     { events->log.push_back("redirected " + tree->getType()->toString()); });
    return listener;
}

TEST(ValueTreeWrapper, ListenersHearEveryEventThroughTheWrapperTheyWereAddedTo)
{
    juce::ValueTree parent("P");
    auto events = std::make_shared<Events>();
    auto tree = wrap(parent);
    tree->addListener(recordingTreeListener(events)); // the wrapper keeps the listener alive

    parent.setProperty("x", 1, nullptr); // a change made by the core
    juce::ValueTree child("C");
    auto childEvents = std::make_shared<Events>();
    auto childTree = wrap(child);
    auto childListener = recordingTreeListener(childEvents);
    childTree->addListener(childListener);
    // One append is told twice: the parent's listener hears that a child was added, and the
    // child's own listener hears that its parent changed.
    tree->appendChild(childTree, nullptr);
    parent.appendChild(juce::ValueTree("D"), nullptr);
    // C goes from 0 to 1, behind D, which is why its removal below is logged at index 1.
    tree->moveChildWithCurrentIndex(0, 1, nullptr);
    child.setProperty("y", 2, nullptr); // heard by the parent's listeners too
    parent.removeChild(child, nullptr);
    wrap(parent)->removeListener(recordingTreeListener(events)); // another wrapper, another listener: nothing
    // No step of this test redirects a tree, so the event is sent straight to the JUCE listener
    // inside the bridged one to check that it is passed on.
    cast<ValueTreeBridgingListenerWrapper>(childListener)->getInternalPtr()->valueTreeRedirected(child);

    EXPECT_EQ(events->log, (std::vector<std::string>{"property P.x", "added C to P", "added D to P", "moved 0->1",
                                                     "property C.y", "removed C at 1"}));
    // "parent of C" appears twice, once for the append and once for the removal.
    EXPECT_EQ(childEvents->log,
              (std::vector<std::string>{"parent of C", "property C.y", "parent of C", "redirected C"}));
}

TEST(ValueTreeWrapper, ListenersStayWithTheWrapperTheyWereAddedToAndMayLeaveWhileTold)
{
    juce::ValueTree node("N");
    auto events = std::make_shared<Events>();
    auto listener = recordingTreeListener(events);
    auto first = wrap(node);
    first->addListener(listener);
    wrap(node)->removeListener(listener); // through another wrapper of the node: still registered
    node.setProperty("a", 1, nullptr);
    EXPECT_EQ(events->log.size(), 1u);

    // A listener that removes itself while told, after the window dropped its own reference.
    auto leaving = factory.makeBridgedValueTreeListener();
    int told = 0;
    // The callback is stored in the listener itself, so capturing a shared_ptr there would be a
    // cycle that keeps the listener alive for good. The weak_ptr avoids it and also shows later
    // whether the listener was freed.
    std::weak_ptr<BridgedValueTreeListener> weakLeaving = leaving;
    leaving->setValueTreePropertyChanged(
        [&, weakLeaving](auto, auto)
        {
            ++told;
            // The lock succeeds because the wrapper still holds the listener at this point. This
            // call gives up that reference while the listener's own callback is running, so the
            // listener must survive until the callback returns.
            first->removeListener(weakLeaving.lock());
        });
    first->addListener(leaving);
    // From here on the wrapper alone keeps the listener alive.
    leaving.reset();
    node.setProperty("b", 2, nullptr);
    node.setProperty("c", 3, nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(weakLeaving.expired());
    // One entry each for a, b and c: the other listener's leaving during b did not make this one
    // miss an event.
    EXPECT_EQ(events->log.size(), 3u);

    // With its callback unset a listener makes nothing and calls nothing.
    listener->setValueTreePropertyChanged(nullptr);
    node.setProperty("d", 4, nullptr);
    EXPECT_EQ(events->log.size(), 3u);

    first->removeListener(listener);
    // The wrapper goes away but the node stays, held by the local variable. The last change has no
    // check after it; it only has to run without reaching the destroyed wrapper.
    first.reset();
    node.setProperty("e", 5, nullptr);
}

TEST(VarWrapper, ConvertsAsJuceDoes)
{
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
    EXPECT_EQ(factory.makeBridgedVarFromInt(4294967297)->toInt(), 1);
    EXPECT_EQ(factory.makeBridgedVarFromInt(-5)->toInt(), -5);
    auto yes = factory.makeBridgedVarFromBool(true);
    EXPECT_EQ(yes->toInt(), 1);
    EXPECT_EQ(yes->toString(), "1");
    EXPECT_TRUE(yes->toBool());
    EXPECT_EQ(factory.makeBridgedVarFromBool(false)->toString(), "0");
    EXPECT_EQ(factory.makeBridgedVarFromDouble(0.1)->toFloat(), 0.1f);
    // Widening keeps the rounding of the float, so the result is the double nearest to 0.1f and
    // not 0.1 itself.
    EXPECT_EQ(factory.makeBridgedVarFromFloat(0.1f)->toDouble(), static_cast<double>(0.1f));
    // Letters outside ASCII must survive the way from std::string to JUCE text and back as UTF-8.
    EXPECT_EQ(factory.makeBridgedVarFromString("grüß")->toString(), "grüß");
    EXPECT_FALSE(factory.makeBridgedVarFromString("")->isVoid());
    const juce::var none;
    EXPECT_TRUE(std::make_shared<JuceVarWrapper>(&none)->isVoid());
}

TEST(IdentifierAndUuidWrappers, CompareByValue)
{
    EXPECT_TRUE(id("rack")->equals(id("rack")));
    EXPECT_FALSE(id("rack")->equals(id("track")));
    EXPECT_EQ(id("")->toString(), "");

    auto made = factory.makeBridgedUuid();
    const auto text = made->toString();
    // 32 lowercase hexadecimal digits are the 128 bits without dashes.
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The text form carries the whole value: a UUID built from it equals the original, whereas one
    // made without text is new and differs.
    EXPECT_TRUE(made->equals(factory.makeBridgedUuid(text)));
    EXPECT_TRUE(made->equals(made));
    EXPECT_FALSE(made->equals(factory.makeBridgedUuid()));
}

TEST(StringArrayWrapper, AnswersEmptyTextOutOfRange)
{
    const juce::StringArray strings{"Off", "On"};
    JuceStringArrayWrapper array(&strings);
    EXPECT_EQ(array.size(), 2);
    EXPECT_EQ(array.at(1), "On");
    // 2^32 cut down to 32 bits would be 0 and wrongly answer "Off".
    for (std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 32})
        EXPECT_EQ(array.at(index), "");
}

TEST(TimeWrapper, ForwardsToJuceTime)
{
    // JUCE counts months from 0 and days of the month from 1, so 11 and 17 mean 17 December.
    const juce::Time time(2026, 11, 17, 7, 27, 5, 123); // local time
    JuceTimeWrapper wrapper(&time);
    EXPECT_EQ(wrapper.toMilliseconds(), time.toMilliseconds());
    EXPECT_EQ(wrapper.getYear(), 2026);
    EXPECT_EQ(wrapper.getMonth(), 11);
    EXPECT_EQ(wrapper.getMonthNameWithThreeLetterVersion(true), "Dec");
    EXPECT_EQ(wrapper.getDayOfMonth(), 17);
    // Weekdays count from Sunday as 0, so Thursday is 4.
    EXPECT_EQ(wrapper.getDayOfWeek(), 4);
    EXPECT_EQ(wrapper.getWeekdayNameWithThreeLetterVersion(false), "Thursday");
    EXPECT_EQ(wrapper.getHours(), 7);
    EXPECT_FALSE(wrapper.isAfternoon());
    EXPECT_EQ(wrapper.getHoursInAmPmFormat(), 7);
    EXPECT_EQ(wrapper.getMinutes(), 27);
    EXPECT_EQ(wrapper.getSeconds(), 5);
    EXPECT_EQ(wrapper.getMilliseconds(), 123);
    // Taken from JUCE and not written as a number. The same is done for the offset below, which
    // depends on the time zone of the machine running the test.
    EXPECT_EQ(wrapper.getDayOfYear(), time.getDayOfYear());
    EXPECT_EQ(wrapper.getUTCOffsetSeconds(), time.getUTCOffsetSeconds());
    // The format's month counts from 1, so this gives 12 where getMonth() gives 11.
    EXPECT_EQ(wrapper.formattedWithFormat("%Y-%m-%d"), "2026-12-17");
    EXPECT_EQ(wrapper.toISO8601WithIncludeDividerCharacters(true), time.toISO8601(true).toStdString());
    EXPECT_EQ(wrapper.toStringWithIncludeDate(true, true, true, true),
              time.toString(true, true, true, true).toStdString());
}

} // namespace
} // namespace kelvora::bridge

/*
 * Implements the value side of the bridge: each method unwraps its arguments to JUCE objects,
 * calls JUCE, and wraps the result in a new object. Arguments that are null or not native wrappers
 * turn into null pointers or null identifiers, which the methods test before they reach JUCE. Tree
 * wrappers hold a handle, so several wrappers can refer to one node and a change through one shows
 * in the others. Listeners are different: they belong to the wrapper they were added through,
 * which also keeps them alive.
 */
#include "ui/bridge/ValueWrappers.h"

#include "ui/bridge/AudioObjectWrappers.h"
#include "ui/bridge/BridgingListeners.h"

#include <algorithm>
#include <limits>

namespace kelvora::bridge
{

juce::String toJuce(const std::string& text)
{
    // JUCE takes the length as an int and reads a negative one as "up to the terminator". A size
    // of 2147483648 would wrap to such a value, so text that long gives an empty string.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string fromJuce(const juce::String& text)
{
    return text.toStdString();
}

// Maps an index that int cannot hold to -1 instead of truncating it, as 4294967296 would become 0
// and address the first element. JUCE reads -1 as no element in lookups and as the end when adding
// or moving a child.
int toJuceIndex(std::int64_t index)
{
    if (index < 0 || index > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(index);
}

juce::Identifier identifierFrom(const juce::String& name)
{
    // JUCE asserts when an Identifier is built from an empty string, so the null one is made by
    // the default constructor.
    return name.isEmpty() ? juce::Identifier() : juce::Identifier(name);
}

namespace
{

// The core objects behind arguments; an argument that is not a native wrapper (a mock, none) has none.
const juce::ValueTree* treeOf(const std::shared_ptr<BridgedValueTree>& tree)
{
    auto native = cast<JuceValueTreeWrapper>(tree);
    return native ? native->getInternalPtr() : nullptr;
}

juce::Identifier identifierOf(const std::shared_ptr<BridgedIdentifier>& identifier)
{
    auto native = cast<JuceIdentifierWrapper>(identifier);
    return native ? *native->getInternalPtr() : juce::Identifier();
}

juce::UndoManager* undoManagerOf(const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    auto native = cast<JuceUndoManagerWrapper>(undoManager);
    return native ? native->getInternalPtr() : nullptr;
}

// Gives a new wrapper on the same node, not a copy of its contents. Its listener list starts
// empty.
std::shared_ptr<BridgedValueTree> wrap(const juce::ValueTree& tree)
{
    return std::make_shared<JuceValueTreeWrapper>(&tree);
}

} // namespace

// A null pointer gives an invalid tree, so the other methods can use _internal without a null
// test.
JuceValueTreeWrapper::JuceValueTreeWrapper(const juce::ValueTree* valueTree)
    : _internal(std::make_unique<juce::ValueTree>(valueTree != nullptr ? *valueTree : juce::ValueTree()))
{
}

JuceValueTreeWrapper::~JuceValueTreeWrapper()
{
    // The tree goes before the listeners it may still call.
    _internal.reset();
}

bool JuceValueTreeWrapper::isIdenticalTo(const std::shared_ptr<BridgedValueTree>& other)
{
    const auto* otherTree = treeOf(other);
    // Compares nodes, not contents: two separately built trees with equal properties differ here
    // but pass isEquivalentTo. Two invalid trees count as identical, since neither has a node.
    return otherTree != nullptr && *_internal == *otherTree;
}

bool JuceValueTreeWrapper::isEquivalentTo(const std::shared_ptr<BridgedValueTree>& other)
{
    const auto* otherTree = treeOf(other);
    return otherTree != nullptr && _internal->isEquivalentTo(*otherTree);
}

bool JuceValueTreeWrapper::isValid()
{
    return _internal->isValid();
}

std::shared_ptr<BridgedIdentifier> JuceValueTreeWrapper::getType()
{
    const auto type = _internal->getType();
    return std::make_shared<JuceIdentifierWrapper>(&type);
}

std::shared_ptr<BridgedVar> JuceValueTreeWrapper::getPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name)
{
    const auto id = identifierOf(name);
    // A null name or an absent property both give a void var inside a wrapper, never a null
    // pointer.
    const juce::var value = id.isValid() ? _internal->getProperty(id) : juce::var();
    return std::make_shared<JuceVarWrapper>(&value);
}

std::shared_ptr<BridgedValueTree>
JuceValueTreeWrapper::setPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name,
                                          const std::shared_ptr<BridgedVar>& newValue,
                                          const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    const auto id = identifierOf(name);
    auto value = cast<JuceVarWrapper>(newValue);
    // JUCE refuses a property without a name; a value that is no native var has nothing to store.
    if (_internal->isValid() && id.isValid() && value != nullptr)
        _internal->setProperty(id, *value->getInternalPtr(), undoManagerOf(undoManager));
    // Returned even when nothing was stored, so calls can be chained; hasPropertyWithName tells
    // whether the property exists.
    return wrap(*_internal);
}

bool JuceValueTreeWrapper::hasPropertyWithName(const std::shared_ptr<BridgedIdentifier>& name)
{
    const auto id = identifierOf(name);
    return id.isValid() && _internal->hasProperty(id);
}

std::int64_t JuceValueTreeWrapper::getNumChildren()
{
    return _internal->getNumChildren();
}

std::shared_ptr<BridgedValueTree> JuceValueTreeWrapper::getChildWithIndex(std::int64_t index)
{
    // An index out of range gives a wrapper around an invalid tree, so callers test isValid, not
    // the pointer.
    return wrap(_internal->getChild(toJuceIndex(index)));
}

std::shared_ptr<BridgedValueTree> JuceValueTreeWrapper::getChildWithName(const std::shared_ptr<BridgedIdentifier>& type)
{
    const auto id = identifierOf(type);
    return wrap(id.isValid() ? _internal->getChildWithName(id) : juce::ValueTree());
}

void JuceValueTreeWrapper::addChild(const std::shared_ptr<BridgedValueTree>& child, std::int64_t index,
                                    const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    const auto* childTree = treeOf(child);
    // JUCE itself refuses a child that is this node or one of its ancestors.
    if (_internal->isValid() && childTree != nullptr && childTree->isValid())
        _internal->addChild(*childTree, toJuceIndex(index), undoManagerOf(undoManager));
}

void JuceValueTreeWrapper::appendChild(const std::shared_ptr<BridgedValueTree>& child,
                                       const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    // JUCE appends for a negative index, and addChild passes -1 through unchanged.
    addChild(child, -1, undoManager);
}

void JuceValueTreeWrapper::removeChild(const std::shared_ptr<BridgedValueTree>& child,
                                       const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    const auto* childTree = treeOf(child);
    if (_internal->isValid() && childTree != nullptr)
        _internal->removeChild(*childTree, undoManagerOf(undoManager));
}

void JuceValueTreeWrapper::moveChildWithCurrentIndex(std::int64_t currentIndex, std::int64_t newIndex,
                                                     const std::shared_ptr<BridgedUndoManager>& undoManager)
{
    const int from = toJuceIndex(currentIndex);
    // An invalid tree has 0 children, so this also returns for it. The new index needs no such
    // test, because JUCE takes one out of range as the last place: with 3 children, moving 0 to 7
    // puts the child at 2.
    if (from < 0 || from >= _internal->getNumChildren())
        return;
    _internal->moveChild(from, toJuceIndex(newIndex), undoManagerOf(undoManager));
}

std::string JuceValueTreeWrapper::toXmlString()
{
    return fromJuce(_internal->toXmlString());
}

void JuceValueTreeWrapper::addListener(const std::shared_ptr<BridgedValueTreeListener>& listener)
{
    auto native = cast<ValueTreeBridgingListenerWrapper>(listener);
    // A second registration is dropped here, so one removeListener call is enough to undo any
    // number of adds.
    if (native == nullptr || std::find(registered.begin(), registered.end(), native) != registered.end())
        return;
    // Ownership is taken before JUCE gets the raw pointer. If push_back throws, the tree has not
    // yet been given a listener that nobody keeps alive.
    registered.push_back(native);
    _internal->addListener(native->getInternalPtr());
}

// Works only on the wrapper the listener was added through; another wrapper of the same node has
// its own list and ignores the call.
void JuceValueTreeWrapper::removeListener(const std::shared_ptr<BridgedValueTreeListener>& listener)
{
    auto native = cast<ValueTreeBridgingListenerWrapper>(listener);
    auto found = std::find(registered.begin(), registered.end(), native);
    if (native == nullptr || found == registered.end())
        return;
    // JUCE must forget the raw pointer before the erase, which may release the last reference to
    // the listener.
    _internal->removeListener(native->getInternalPtr());
    registered.erase(found); // a listener removing itself while told is kept alive by its forwarder
}

bool JuceIdentifierWrapper::equals(const std::shared_ptr<BridgedIdentifier>& other)
{
    auto native = cast<JuceIdentifierWrapper>(other);
    // Null or foreign arguments are unequal to everything, even to a null identifier, while two
    // native null identifiers are equal.
    return native != nullptr && *_internal == *native->getInternalPtr();
}

bool JuceUuidWrapper::equals(const std::shared_ptr<BridgedUuid>& other)
{
    auto native = cast<JuceUuidWrapper>(other);
    return native != nullptr && *_internal == *native->getInternalPtr();
}

std::string JuceStringArrayWrapper::at(std::int64_t index)
{
    // JUCE returns an empty string for an index out of range, so a missing entry and an empty one
    // look the same to the caller.
    return fromJuce((*_internal)[toJuceIndex(index)]);
}

} // namespace kelvora::bridge

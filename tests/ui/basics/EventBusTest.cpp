/*
 * Runs scripted cases against an event bus and compares the log of calls and the number of
 * observations still stored. Each case gets a new Harness, whose map owns the observers by name;
 * the bus does not keep them alive, so erasing a map entry releases one. A dispatch works with the
 * observers present when it starts, so what a block adds, removes or releases shows from the next
 * dispatch on. Entries of released observers stay stored until some removal sweeps them out.
 */
#include "ui/basics/EventBus.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kelvora::ui;

namespace
{

struct Tapped : Event
{
    int row = 0;
};
struct Renamed : Event
{
    std::string name;
};
// Derives from another event to show that the bus goes by the exact type and not by the base.
struct TappedTwice : Tapped
{
};

// Has no behaviour: it serves as the identity and lifetime that a registration is tied to.
struct Observer
{
};

// Registers from its constructor, before any shared pointer to it exists.
class SelfRegistering
{
public:
    // The block keeps a reference to log and nothing of this object, so log must outlive the
    // registration.
    SelfRegistering(EventBus& bus, std::vector<std::string>& log)
    {
        bus.addObserver<Tapped>(lifetime, [&log](const Tapped& e) { log.push_back("self" + std::to_string(e.row)); });
    }

private:
    // Ties the registration to this object: once it is destroyed, the bus no longer calls the
    // block. As a member it is already constructed when the constructor body uses it.
    ObserverLifetime lifetime;
};

// The registered blocks keep the address of the harness, so it must not be moved or copied after
// the first registration.
struct Harness
{
    EventBus bus;
    std::vector<std::string> log;
    std::map<std::string, std::shared_ptr<Observer>> observers;

    std::shared_ptr<Observer>& observer(const std::string& name)
    {
        // An unknown name gets a null entry first, which is then filled. Asking for a name again
        // after erasing it yields a new observer, not the one registered before.
        auto& o = observers[name];
        if (o == nullptr)
            o = std::make_shared<Observer>();
        return o;
    }
    // Registers a block that logs "<name><row>".
    void onTapped(const std::string& name, std::function<void(const Tapped&)> extra = nullptr)
    {
        bus.addObserver<Tapped>(observer(name),
                                [this, name, extra](const Tapped& e)
                                {
                                    // Logs before running extra, so a block's own entry comes
                                    // ahead of whatever extra causes, as in "a1", "r-inner".
                                    log.push_back(name + std::to_string(e.row));
                                    if (extra)
                                        extra(e);
                                });
    }
    // The empty braces initialise the Event base, which comes before row in aggregate
    // initialisation.
    void tap(int row) { bus.dispatch(Tapped{{}, row}); }
};

struct Case
{
    const char* name;
    std::function<void(Harness&)> run;
    std::vector<std::string> expected;
    // Counts registrations, not observers: one registered twice counts as two, and released ones
    // count until they are swept.
    std::size_t storedAfterwards;
};

} // namespace

TEST(EventBus, DeliveryReentrancyAndWeakObservers)
{
    const std::vector<Case> cases = {
        {"a new bus dispatches into nothing and stays empty after a removal",
         [](Harness& h)
         {
             h.tap(1);
             h.bus.removeObserver(h.observer("a"));
         },
         {},
         0},
        {"blocks run in registration order; another type's block is not called",
         [](Harness& h)
         {
             h.onTapped("a");
             h.onTapped("b");
             h.bus.addObserver<Renamed>(h.observer("c"), [&](const Renamed&) { h.log.push_back("c"); });
             h.tap(1);
         },
         {"a1", "b1"},
         3},
        {"types match exactly: a derived event does not reach the base type's block",
         [](Harness& h)
         {
             h.onTapped("a");
             h.bus.addObserver<TappedTwice>(h.observer("b"), [&](const TappedTwice&) { h.log.push_back("twice"); });
             h.bus.dispatch(TappedTwice{});
         },
         {"twice"},
         2},
        {"one observer twice for a type gets two calls; its removal drops all its entries, other types too",
         [](Harness& h)
         {
             h.onTapped("a");
             h.onTapped("a");
             h.bus.addObserver<Renamed>(h.observer("a"), [&](const Renamed& e) { h.log.push_back("a" + e.name); });
             h.onTapped("b");
             h.tap(1);
             // Drops three of the four entries, two for Tapped and one for Renamed, so the Renamed
             // event below reaches nobody.
             h.bus.removeObserver(h.observer("a"));
             h.tap(2);
             h.bus.dispatch(Renamed{{}, "x"});
         },
         {"a1", "a1", "b1", "b2"},
         1},
        {"a released observer falls silent but stays stored until any removal",
         [](Harness& h)
         {
             h.onTapped("a");
             h.onTapped("b");
             // The map held the only owning pointer, so this destroys the observer.
             h.observers.erase("a");
             h.tap(1);
             EXPECT_EQ(h.bus.storedObservationCount(), 2u);
             // This observer was never registered; its removal is used here for the sweep, which
             // takes the stored count from 2 to 1.
             h.bus.removeObserver(h.observer("unrelated"));
         },
         {"b1"},
         1},
        {"a block that removes a later observer: called in this dispatch, not in the next",
         [](Harness& h)
         {
             // The removal happens while row 1 is being delivered. Since b was already part of
             // that dispatch, "b1" is still logged and "b2" is not.
             h.onTapped("a", [&](const Tapped&) { h.bus.removeObserver(h.observer("b")); });
             h.onTapped("b");
             h.tap(1);
             h.tap(2);
         },
         {"a1", "b1", "a2"},
         1},
        {"an observer released by an earlier block is still called in that dispatch",
         [](Harness& h)
         {
             // Destroying b halfway does not silence it, so its liveness is not checked again just
             // before its block is called. No removal follows, which leaves both entries stored.
             h.onTapped("a", [&](const Tapped&) { h.observers.erase("b"); });
             h.onTapped("b");
             h.tap(1);
             h.tap(2);
         },
         {"a1", "b1", "a2"},
         2},
        {"a block that adds an observer: the new block is called from the next dispatch on",
         [](Harness& h)
         {
             h.onTapped("a",
                        [&](const Tapped& e)
                        {
                            // Without this check the second tap would register the observer again
                            // and leave three entries instead of two.
                            if (e.row == 1)
                                h.onTapped("new");
                        });
             h.tap(1);
             h.tap(2);
         },
         {"a1", "a2", "new2"},
         2},
        {"a nested dispatch reaches all its observers before the outer one goes on",
         [](Harness& h)
         {
             h.onTapped("a",
                        [&](const Tapped& e)
                        {
                            // The inner dispatch runs to its end within this call, which is why
                            // both Renamed entries stand between "a1" and "b1".
                            if (e.row == 1)
                                h.bus.dispatch(Renamed{{}, "inner"});
                        });
             h.bus.addObserver<Renamed>(h.observer("r"), [&](const Renamed& e) { h.log.push_back("r-" + e.name); });
             h.bus.addObserver<Renamed>(h.observer("s"), [&](const Renamed& e) { h.log.push_back("s-" + e.name); });
             h.onTapped("b");
             h.tap(1);
         },
         {"a1", "r-inner", "s-inner", "b1"},
         4},
        {"an observer that registers from its constructor hears events until it is destroyed",
         [](Harness& h)
         {
             auto self = std::make_unique<SelfRegistering>(h.bus, h.log);
             h.onTapped("b");
             h.tap(1);
             // Destroys the object without telling the bus, so its entry stays behind until the
             // removal below clears it along with b's, leaving zero.
             self.reset();
             h.tap(2);
             h.bus.removeObserver(h.observer("b"));
         },
         {"self1", "b1", "b2"},
         0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no log entry or registration carries over from the one
        // before.
        Harness h;
        c.run(h);
        EXPECT_THAT(h.log, ::testing::ElementsAreArray(c.expected));
        EXPECT_EQ(h.bus.storedObservationCount(), c.storedAfterwards);
    }
}

TEST(EventBus, DefaultBusIsOnePerProcess)
{
    // Both calls must return the same bus, so whatever is registered on it is shared by all its
    // users in the process.
    EXPECT_EQ(EventBus::defaultBus(), EventBus::defaultBus());
    EXPECT_NE(EventBus::defaultBus(), nullptr);
}

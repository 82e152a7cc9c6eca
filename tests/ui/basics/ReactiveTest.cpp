/*
 * Exercises the path of a value from a source (a subject, Just, Empty or a Published property)
 * through operators such as map and receiveOn to a sink or a hand-written subscriber. Delivery
 * happens inside the sending call unless receiveOn or an explicit post puts a queue in between,
 * and ManualMainQueue lets a test choose when that queued work runs. A sink lasts as long as its
 * cancellable, so the tests keep cancellables in locals even where they are not read again.
 * Released subscribers are detected through weak pointers and subscriberCount().
 */
#include "ui/basics/reactive/Reactive.h"

#include "tests/support/ManualMainQueue.h"
#include "tests/support/MessagePump.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace kelvora::ui;
using kelvora::test::ManualMainQueue;
using ::testing::ElementsAre;

namespace
{

// A subscriber that asks for a fixed number of values up front and records what it gets.
class RecordingSubscriber final : public Subscriber<int>
{
public:
    explicit RecordingSubscriber(Demand initial, Demand perValue = Demand::none())
        : initialDemand(initial), demandPerValue(perValue)
    {
    }
    void receive(std::shared_ptr<Subscription> s) override
    {
        // Stored before the request, because a source such as Just delivers its value and
        // completion inside request().
        subscription = s;
        s->request(initialDemand);
    }
    Demand receive(const int& value) override
    {
        values.push_back(value);
        // The returned demand is added to what is still outstanding, so returning max(1) keeps
        // values coming one at a time.
        return demandPerValue;
    }
    void receiveCompletion() override { ++completions; }

    std::shared_ptr<Subscription> subscription;
    std::vector<int> values;
    int completions = 0;

private:
    const Demand initialDemand;
    const Demand demandPerValue;
};

} // namespace

TEST(Reactive, SubjectDeliversSynchronouslyInSubscriptionOrder)
{
    PassthroughSubject<int> subject;
    std::vector<std::string> log;
    // a, b and c must stay in scope: destroying a cancellable ends its subscription. b sits behind
    // a map and still keeps its place between the other two.
    auto a = subject.sink([&](int v) { log.push_back("a" + std::to_string(v)); });
    auto b = subject.eraseToAnyPublisher()
                 .map([](int v) { return v * 10; })
                 .sink([&](int v) { log.push_back("b" + std::to_string(v)); });
    auto c = sink(subject, [&](int v) { log.push_back("c" + std::to_string(v)); });

    subject.send(1);
    EXPECT_THAT(log, ElementsAre("a1", "b10", "c1")); // all delivered before send returned
    subject.send(2);
    EXPECT_THAT(log, ElementsAre("a1", "b10", "c1", "a2", "b20", "c2"));
}

TEST(Reactive, CompletionReachesCurrentAndLaterSubscribersAndEndsSending)
{
    PassthroughSubject<int> subject;
    std::vector<int> values;
    int completions = 0;
    auto early = subject.sink([&](int v) { values.push_back(v); }, [&] { ++completions; });
    subject.send(1);
    subject.sendCompletion();
    // Sending after completion is ignored, and so is a second completion.
    subject.send(2);
    subject.sendCompletion();
    // Subscribing after the end brings the completion straight away and no value. The expected
    // count of 2 is therefore one for early and one for late, and neither stays registered with
    // the subject.
    auto late = subject.sink([&](int v) { values.push_back(v); }, [&] { ++completions; });

    EXPECT_THAT(values, ElementsAre(1));
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Reactive, ResettingTheCancellableReleasesTheSubscriberAndStopsTheSource)
{
    PassthroughSubject<int> subject;
    auto owner = std::make_shared<int>(0); // stands for a view model captured by the closure
    std::weak_ptr<int> watched = owner;
    int received = 0;
    auto cancellable =
        subject.eraseToAnyPublisher().map([](int v) { return v + 1; }).sink([owner, &received](int) { ++received; });
    // From here only the closure owns the int, so watched tells whether the closure still exists.
    owner.reset();
    subject.send(1);
    ASSERT_EQ(received, 1);
    ASSERT_FALSE(watched.expired());
    ASSERT_EQ(subject.subscriberCount(), 1u);

    // The cancel has to travel back through the map to the subject, which is why both the closure
    // and the subscriber count are checked.
    cancellable.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(subject.subscriberCount(), 0u);
    subject.send(2);
    EXPECT_EQ(received, 1);

    // The same for a subscriber of our own: cancelling its subscription lets the subject drop it.
    auto own = std::make_shared<RecordingSubscriber>(Demand::unlimited());
    std::weak_ptr<RecordingSubscriber> ownWatched = own;
    subject.subscribe(own);
    // Takes the subscription out of the subscriber, which would otherwise own it while being owned
    // in return. After own.reset() the subscriber lives only through the subscription side, until
    // cancel() lets go of it.
    auto subscription = std::move(own->subscription);
    own.reset();
    ASSERT_FALSE(ownWatched.expired());
    subscription->cancel();
    // Cancelling again must do nothing, although the subscriber has been released by now.
    subscription->cancel();
    EXPECT_TRUE(ownWatched.expired());
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Reactive, CancellableOwnershipMovesAndCancelsOnce)
{
    int cancels = 0;
    {
        AnyCancellable first([&] { ++cancels; });
        AnyCancellable moved(std::move(first));
        EXPECT_FALSE(first.isActive());
        // At the end of the block the bag cancels its entry. The two moved-from objects are
        // destroyed there as well but hold nothing any more, so the count is 1 and not 3.
        std::vector<AnyCancellable> bag;
        std::move(moved).store(bag);
        EXPECT_EQ(cancels, 0);
    }
    EXPECT_EQ(cancels, 1);

    AnyCancellable held([&] { ++cancels; });
    held = AnyCancellable([&] { cancels += 10; }); // assigning cancels what it held
    EXPECT_EQ(cancels, 2);
    // The count goes from 2 to 12 on the first cancel, and the second adds nothing.
    held.cancel();
    held.cancel();
    EXPECT_EQ(cancels, 12);
}

TEST(Reactive, SinkMayCancelOrSubscribeFromInsideItsDelivery)
{
    PassthroughSubject<int> subject;
    std::vector<std::string> log;
    // Both are declared ahead of the sink so that its closure can reset one and assign the other
    // while it runs.
    AnyCancellable self;
    AnyCancellable added;
    self = subject.sink(
        [&](int v)
        {
            log.push_back("self" + std::to_string(v));
            // The closure goes on using its captures after this reset, so the subject has to keep
            // it alive until the call returns.
            self.reset(); // ends itself: no second value
            added = subject.sink([&](int w) { log.push_back("added" + std::to_string(w)); });
        });
    subject.send(1); // the subscriber added during this send gets later values only
    subject.send(2);
    EXPECT_THAT(log, ElementsAre("self1", "added2"));
}

TEST(Reactive, SubjectHonoursTheSubscribersDemand)
{
    PassthroughSubject<int> subject;
    auto one = std::make_shared<RecordingSubscriber>(Demand::max(1));
    auto none = std::make_shared<RecordingSubscriber>(Demand::none());
    auto topsUp = std::make_shared<RecordingSubscriber>(Demand::max(1), Demand::max(1));
    subject.subscribe(one);
    subject.subscribe(none);
    subject.subscribe(topsUp);
    // "one" spends its single demand on 1, misses 2, and gets 3 after asking again: a value sent
    // without demand is dropped, not saved up. "topsUp" regains one demand with each value and
    // misses none.
    subject.send(1);
    subject.send(2);
    one->subscription->request(Demand::max(1));
    subject.send(3);

    EXPECT_THAT(one->values, ElementsAre(1, 3));
    EXPECT_TRUE(none->values.empty());
    EXPECT_THAT(topsUp->values, ElementsAre(1, 2, 3));
    EXPECT_EQ(Demand::max(2) + Demand::unlimited(), Demand::unlimited());
    // A subscriber that holds its subscription is held by it in turn until it cancels.
    for (const auto& s : {one, none, topsUp})
        s->subscription->cancel();
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Reactive, JustWaitsForDemandAndEmptyFinishesAtOnce)
{
    // Subscribing alone brings nothing, as this subscriber asks for no values. The first request
    // brings 7 and the completion, and the second must repeat neither.
    auto waiting = std::make_shared<RecordingSubscriber>(Demand::none());
    Just<int> just(7);
    just.subscribe(waiting);
    EXPECT_TRUE(waiting->values.empty());
    waiting->subscription->request(Demand::max(1));
    waiting->subscription->request(Demand::max(1));
    EXPECT_THAT(waiting->values, ElementsAre(7));
    EXPECT_EQ(waiting->completions, 1);

    // No queue is involved, so both chains have to finish inside their sink() calls, which fixes
    // the order of the log.
    std::vector<std::string> log;
    auto mapped = Just<int>::make(4)
                      .map([](int v) { return std::to_string(v * 2); })
                      .sink([&](const std::string& s) { log.push_back(s); }, [&] { log.push_back("done"); });
    auto empty = Empty<int>::make().sink([&](int) { log.push_back("value"); }, [&] { log.push_back("empty done"); });
    EXPECT_THAT(log, ElementsAre("8", "done", "empty done"));
}

TEST(Reactive, ReceiveOnTheMainQueueDeliversLaterAndNotAfterCancel)
{
    auto queue = std::make_shared<ManualMainQueue>();
    PassthroughSubject<int> subject;
    std::vector<int> received;
    int completions = 0;
    auto cancellable = subject.eraseToAnyPublisher().receiveOn(queue).sink([&](int v) { received.push_back(v); },
                                                                           [&] { ++completions; });

    subject.send(1);
    subject.send(2);
    EXPECT_TRUE(received.empty()); // never inline
    // Each value is posted as its own item, which keeps the order in which the values were sent.
    EXPECT_EQ(queue->pending(), 2u);
    EXPECT_EQ(queue->drain(), 2u);
    EXPECT_THAT(received, ElementsAre(1, 2));

    subject.send(3);
    // Cancelling cannot take back the posted item, so the item itself has to find out that its
    // subscriber is gone when it runs.
    cancellable.reset(); // the hop is already posted
    queue->drain();
    EXPECT_THAT(received, ElementsAre(1, 2));
    EXPECT_EQ(subject.subscriberCount(), 0u);

    auto again = subject.eraseToAnyPublisher().receiveOn(queue).sink([&](int v) { received.push_back(v); },
                                                                     [&] { ++completions; });
    // Completion goes through the queue just as values do. The count ends at 1, not 2, because the
    // first subscriber was cancelled.
    subject.sendCompletion();
    EXPECT_EQ(completions, 0);
    queue->drain();
    EXPECT_EQ(completions, 1);
}

TEST(Reactive, PostedWorkRunsOnlyWhileItsTargetLives)
{
    ManualMainQueue queue;
    auto target = std::make_shared<std::vector<int>>();
    std::weak_ptr<std::vector<int>> watched = target;
    // The target is passed next to the closure, which gets it back as a reference. The closure
    // should not capture the shared pointer itself, since that would keep the target alive.
    queue.post(target, [](std::vector<int>& t) { t.push_back(1); });
    queue.post(target, [](std::vector<int>& t) { t.push_back(2); });
    EXPECT_TRUE(target->empty());
    queue.runOne();
    EXPECT_THAT(*target, ElementsAre(1));
    target.reset();
    EXPECT_TRUE(watched.expired()); // the pending work does not keep it alive
    EXPECT_EQ(queue.drain(), 1u);   // and runs as a no-op
}

TEST(Reactive, MessageThreadQueueRunsLaterAlsoWhenPostedFromTheMessageThread)
{
    // Posting from the message thread is the case where running the work at once would be
    // possible, so the test first makes sure that it is on that thread.
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    auto queue = MainQueue::messageThread();
    auto target = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    queue->post(target, [&](int& t) { t = ++ran; });
    EXPECT_EQ(ran.load(), 0);
    ASSERT_TRUE(kelvora::test::pumpUntil([&] { return ran.load() == 1; }));
    EXPECT_EQ(*target, 1);

    auto gone = std::make_shared<int>(0);
    bool goneRan = false;
    queue->post(gone, [&](int&) { goneRan = true; });
    gone.reset();
    // Reaching 2 proves that the guarded item's turn has passed. Without this marker, goneRan
    // could be false merely because the item had not run yet.
    queue->post([&] { ran = 2; }); // posted after, so it runs after the guarded item
    ASSERT_TRUE(kelvora::test::pumpUntil([&] { return ran.load() == 2; }));
    EXPECT_FALSE(goneRan);
}

namespace
{

// Each property is given the object that owns it, so that a change to either one is announced
// through the same objectWillChange.
struct Model final : ObservableObject
{
    Published<int> count{*this, 1};
    Published<std::vector<int>> list{*this};
};

} // namespace

TEST(Reactive, PublishedAnnouncesBeforeItStoresAlsoForEqualValues)
{
    Model model;
    std::vector<std::string> log;
    auto willChange = model.objectWillChange.sink([&] { log.push_back("will " + std::to_string(model.count.get())); });
    auto dollar = model.count.sink(
        [&](int v) { log.push_back("$" + std::to_string(v) + " stored " + std::to_string(model.count.get())); });
    ASSERT_THAT(log, ElementsAre("$1 stored 1")); // the current value on subscribing

    // An assignment first fires objectWillChange, then sends the new value to the property's own
    // subscribers, and stores it last, so both observers still read 1 during the first assignment.
    // The second assigns an equal value and is announced in full, with 2 already stored from
    // before.
    model.count = 2;
    model.count = 2;
    EXPECT_THAT(log, ElementsAre("$1 stored 1", "will 1", "$2 stored 1", "will 2", "$2 stored 2"));
    EXPECT_EQ(model.count.get(), 2);

    log.clear();
    // An in-place change of the list is announced once. The log says "will 2" because the observer
    // prints count, whose own subscriber stays silent.
    model.list.modify([](std::vector<int>& l) { l.push_back(5); });
    EXPECT_THAT(log, ElementsAre("will 2"));
    EXPECT_THAT(model.list.get(), ElementsAre(5));
}

TEST(Reactive, WillChangeObserversThatReadAfterTheHopSeeTheNewValue)
{
    auto queue = std::make_shared<ManualMainQueue>();
    auto model = std::make_shared<Model>();
    std::vector<int> shown;
    // The way a view refreshes: on will-change it schedules a read, and reads the object when that runs.
    auto observer = model->objectWillChange.sink(
        [&, weakModel = std::weak_ptr<Model>(model)]
        {
            // The closure holds the model only weakly, and the queued item does not keep it alive
            // either. The read must wait for the queue, as count still has its old value while
            // this runs.
            if (auto m = weakModel.lock())
                queue->post(m, [&](Model& later) { shown.push_back(later.count.get()); });
        });
    model->count = 5;
    EXPECT_TRUE(shown.empty());
    queue->drain();
    EXPECT_THAT(shown, ElementsAre(5));

    model->count = 6;
    model.reset(); // gone before the hop: the read does not happen
    queue->drain();
    EXPECT_THAT(shown, ElementsAre(5));
}

TEST(Reactive, SubjectsTakeSendsSubscribesAndCancelsFromSeveralThreads)
{
    PassthroughSubject<int> subject;
    // Atomic because the sender threads run this closure at the same time.
    std::atomic<int> keptCount{0};
    auto kept = subject.sink([&](int) { ++keptCount; });

    constexpr int senders = 3;
    constexpr int perSender = 2000;
    // Each sender counts itself out after its last send, so the loop below keeps subscribing and
    // cancelling for as long as values are being sent, and for at least 200 rounds.
    std::atomic<int> running{senders};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < perSender; ++i)
                    subject.send(i);
                --running;
            });
    // Subscribe and cancel churn while the senders run, and beyond until they are done.
    int churned = 0;
    while (running.load() > 0 || churned < 200)
    {
        // A value a sender is delivering at that moment may still arrive after reset: the closure owns its state.
        auto seen = std::make_shared<std::atomic<int>>(0);
        auto transient = subject.sink([seen](int) { ++*seen; });
        auto cancelledOnOtherThread = subject.sink([seen](int) { ++*seen; });
        // Moves the cancellable into a second thread, so that subscribing and cancelling happen on
        // different threads.
        std::thread([c = std::move(cancelledOnOtherThread)]() mutable { c.reset(); }).join();
        transient.reset();
        ++churned;
    }
    for (auto& t : threads)
        t.join();
    // The steady subscriber must get 3 * 2000 = 6000 values, none lost or doubled by the churn,
    // and it must be the only one left.
    EXPECT_EQ(keptCount.load(), senders * perSender);
    EXPECT_EQ(subject.subscriberCount(), 1u);
}

#include "tests/support/MessagePump.h"
#include "ui/kit/previews/PreviewProviders.h"
#include "ui/kit/visualisers/DisplayLink.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// The product's tick sources run on JUCE's message loop; the test runs that loop until enough ticks came.
TEST(KitTimers, TheMessageThreadDisplayLinkTicksUntilItsManagerGoes)
{
    int ticks = 0;
    auto manager = std::make_unique<CVDisplayLinkManager>([&] { ++ticks; });
    ASSERT_TRUE(manager->hasDisplayLink());
    ASSERT_TRUE(test::pumpUntil([&] { return ticks >= 3; }));
    manager.reset();
    const int stopped = ticks;
    test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks, stopped);
}

TEST(KitTimers, TheMessageThreadSchedulerTicksUntilCancelled)
{
    int ticks = 0;
    auto cancellable = messageThreadScheduler()(0.01, [&] { ++ticks; });
    ASSERT_TRUE(test::pumpUntil([&] { return ticks >= 2; }));
    cancellable.cancel();
    const int stopped = ticks;
    test::pumpFor(std::chrono::milliseconds(40));
    EXPECT_EQ(ticks, stopped);
}

} // namespace
} // namespace kelvora::ui

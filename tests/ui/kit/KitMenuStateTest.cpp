/*
 * Checks the order in which a menu state reports a change: the will-change sink runs while the old
 * value is still readable, and the value sink then gets the new one.
 */
#include "ui/kit/style/MenuState.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

TEST(MenuStateTest, AnnouncesBeforeItStores)
{
    EXPECT_TRUE(MenuState().isMenuOpen.get());
    MenuState state(false);
    EXPECT_FALSE(state.isMenuOpen.get());

    std::vector<bool> seenAtAnnouncement;
    auto willChange = state.objectWillChange.sink([&](auto) { seenAtAnnouncement.push_back(state.isMenuOpen.get()); });
    std::vector<bool> values;
    auto published = state.isMenuOpen.sink([&](bool v) { values.push_back(v); });
    state.isMenuOpen = true;
    EXPECT_EQ(seenAtAnnouncement, std::vector<bool>{false});
    // The leading false was delivered on subscribing, before the assignment.
    EXPECT_EQ(values, (std::vector<bool>{false, true}));
    EXPECT_TRUE(state.isMenuOpen.get());
}

} // namespace
} // namespace kelvora::ui

/*
 * Pins the wording of the user-visible errors and notices, then drives one AlertHandler through
 * errors, a notice and dismissals. The handler shows a single alert at a time in currentAlert: a
 * new error or notice takes the place of the one shown and gets its own id, and dismiss works only
 * with the id of the alert shown now. The second test is one continuous story whose ids and
 * counters are checked again further down, so its steps depend on their order.
 */
#include "ui/window/shared/AlertHandler.h"

#include "ui/window/interop/QoInterop.h"
#include "ui/window/shared/QoErrors.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvora::ui
{
namespace
{

TEST(QoErrorsTest, TextsAreTheWindowsOwnByteForByte)
{
    struct Case
    {
        QoErrors error;
        const char* text;
    };
    const Case cases[]{
        {QoErrors::processorError(""), "Internal error occurred:  "},
        {QoErrors::processorError("Failed to load the plugin data."),
         "Internal error occurred:  Failed to load the plugin data."},
        {QoErrors::noPluginShown(), "No plugin selected."},
        {QoErrors::noRackShown(), "No rack selected."},
        {QoErrors::badDeviceConnectivity(),
         "Unable to communicate with the device.\n\n1. Physically disconnect and reconnect the USB cable.\n2. Start "
         "the Tamo app if it is not already running"},
        {QoErrors::unknown(), "Unknown error occurred."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error.errorDescription(), std::string(c.text));
        EXPECT_STREQ(c.error.what(), c.text);
    }
    EXPECT_EQ(QoInfo::restartRequiredInfo().title, "Restart Required");
    EXPECT_EQ(QoInfo::restartRequiredInfo().description,
              "To apply changes to User Preferences, you need to restart the DAW.");
}

TEST(AlertHandlerTest, ErrorsAndNoticesReplaceTheShownAlertWithANewOne)
{
    AlertHandler handler;
    EXPECT_FALSE(handler.currentAlert->has_value());
    int announcements = 0;
    auto counting = handler.objectWillChange.sink([&] { ++announcements; });

    int firstDismissed = 0, secondDismissed = 0;
    handler.handleError(InteropError({"domain", -1, "worker host is busy"}), [&] { ++firstDismissed; });
    // Kept as a copy, because the next handleError replaces the alert this id is read from.
    const auto first = handler.currentAlert.get()->id();
    handler.handleError(QoErrors::badDeviceConnectivity(), [&] { ++secondDismissed; });
    ASSERT_TRUE(handler.currentAlert->has_value());
    const auto* shown = handler.currentAlert.get()->error();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->message, QoErrors::badDeviceConnectivity().what());
    EXPECT_NE(shown->id, first);
    EXPECT_EQ(announcements, 2);

    // The replaced alert is no longer shown: its Ok does nothing, and its dismiss action never runs.
    EXPECT_FALSE(handler.dismiss(first));
    EXPECT_TRUE(handler.dismiss(shown->id));
    EXPECT_FALSE(handler.currentAlert->has_value());
    EXPECT_EQ(firstDismissed, 0);
    EXPECT_EQ(secondDismissed, 1);

    // The same error twice gives two alerts; one without an action just closes.
    const std::runtime_error same("");
    handler.handleError(same);
    const auto once = handler.currentAlert.get()->id();
    EXPECT_EQ(handler.currentAlert.get()->error()->message, "");
    handler.handleError(same);
    EXPECT_NE(handler.currentAlert.get()->id(), once);
    EXPECT_TRUE(handler.dismiss(handler.currentAlert.get()->id()));
    EXPECT_FALSE(handler.dismiss(once));

    handler.handleInfo(QoInfo::restartRequiredInfo());
    const auto* info = handler.currentAlert.get()->info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, "Restart Required");
    EXPECT_EQ(info->description, QoInfo::restartRequiredInfo().description);
    // An alert is either an error or a notice, and asking for the other kind gives null, so a
    // caller has to test the pointer.
    EXPECT_EQ(handler.currentAlert.get()->error(), nullptr);
    EXPECT_TRUE(handler.dismiss(info->id));
    // Closing the notice does not run the action of the error dismissed earlier again.
    EXPECT_EQ(secondDismissed, 1);
}

} // namespace
} // namespace kelvora::ui

/*
 * Checks how errors held by the core reach the user and are cleared again. A check asks ListErrors
 * and shows the first entry as an alert, whose dismiss action sends ClearError with that entry's
 * id; followErrors does this at once and at each SubscribeErrors ping, onErrorsChanged a single
 * time. Pressing Ok does not list the errors again, so the next one waits for a ping.
 */
#include "ui/window/plugin_view/ErrorCheck.h"

#include "tests/ui/window/WindowPresenterFixture.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// Keeps the given order, which matters because the first entry is the one shown.
interop::ErrorList errorList(const std::vector<std::pair<std::string, std::string>>& entries)
{
    interop::ErrorList list;
    for (const auto& [id, description] : entries)
    {
        auto* error = list.add_errors();
        error->set_id(id);
        error->set_description(description);
    }
    return list;
}

// Adds the one user step these tests need. An alert must be shown when pressOk is called, since
// the id to dismiss is read from it.
class ErrorCheckTest : public test::WindowPresenterTest
{
protected:
    // Presses "Ok" on the alert shown.
    void pressOk() { ASSERT_TRUE(alertHandler->dismiss(alertHandler->currentAlert.get()->id())); }
};

TEST_F(ErrorCheckTest, CoreErrorsAreShownOneAtATimeAndOkClearsEachInTheCore)
{
    bridge->answer("ListErrors", errorList({{"id-1", "Failed to load the plugin data."}, {"id-2", ""}}));
    auto following = followErrors(client, alertHandler); // shown at once, without a ping
    EXPECT_EQ(alertMessages, std::vector<std::string>{"Internal error occurred:  Failed to load the plugin data."});

    // A ping while it is shown replaces it with a new alert for the same first error.
    const auto firstAlert = alertHandler->currentAlert.get()->id();
    EXPECT_EQ(bridge->ping("SubscribeErrors"), 1); // no hop: checked on the delivering thread
    EXPECT_NE(alertHandler->currentAlert.get()->id(), firstAlert);
    EXPECT_EQ(alertMessages.size(), 2u);
    EXPECT_EQ(alertMessages[1], alertMessages[0]);

    // The scripted answer does not change by itself when ClearError arrives, so the list as it is
    // after the clear is put in place beforehand.
    bridge->answer("ListErrors", errorList({{"id-2", ""}}));
    pressOk();
    auto clears = bridge->requestsOf<interop::ClearErrorRequest>("ClearError");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].error_id(), "id-1");
    EXPECT_FALSE(alertHandler->currentAlert->has_value());

    bridge->ping("SubscribeErrors");
    EXPECT_EQ(alertMessages.back(), "Internal error occurred:  "); // an empty text keeps both blanks
    bridge->answer("ListErrors", errorList({}));
    pressOk();
    bridge->ping("SubscribeErrors");
    EXPECT_FALSE(alertHandler->currentAlert->has_value());
    // Requests add up over the test, so id-1 is still at index 0 and the new clear is at index 1.
    clears = bridge->requestsOf<interop::ClearErrorRequest>("ClearError");
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[1].error_id(), "id-2");
    EXPECT_EQ(queue->pending(), 0u);

    // Assigning an empty AnyCancellable drops the one held, and that ends the stream.
    following = AnyCancellable();
    EXPECT_EQ(bridge->running("SubscribeErrors"), 0);
}

TEST_F(ErrorCheckTest, FailuresAreShownAsTheyAreWithoutADismissAction)
{
    bridge->fail("ListErrors", "interop service is gone");
    onErrorsChanged(client, alertHandler);
    EXPECT_EQ(alertMessages, std::vector<std::string>{"interop service is gone"});
    EXPECT_FALSE(alertHandler->currentAlert.get()->error()->dismissAction);
    pressOk();
    EXPECT_TRUE(bridge->requestsOf<interop::ClearErrorRequest>("ClearError").empty());

    // A failed clear leaves the error in the core and says why.
    bridge->answer("ListErrors", errorList({{"id-1", "Failed to save the plugin data."}}));
    bridge->fail("ClearError", "no such error");
    onErrorsChanged(client, alertHandler);
    // Ok runs the dismiss action, and the failing clear raises its own alert from inside it. That
    // new alert must survive the closing of the first one.
    pressOk();
    EXPECT_EQ(alertMessages.back(), "no such error");
    EXPECT_FALSE(alertHandler->currentAlert.get()->error()->dismissAction);
}

// Works without the fixture, whose own client and alertHandler members would keep further
// references.
TEST(ErrorCheckLifetimeTest, AShownErrorKeepsNeitherTheHandlerNorTheClientAlive)
{
    auto bridge = std::make_shared<test::ScriptedBridge>();
    bridge->answer("ListErrors", errorList({{"id-1", "Failed to load the plugin data."}}));
    auto client = std::make_shared<InteropQoInterop>(bridge);
    auto alerts = std::make_shared<AlertHandler>();
    const std::weak_ptr<AlertHandler> alertsGone = alerts;
    const std::weak_ptr<InteropQoInterop> clientGone = client;
    {
        // The stream ends with this scope while the alert stays shown, so the alert's dismiss
        // action is what could still hold the two objects. If it owned the handler, the handler
        // would own itself through its alert and never be freed.
        auto following = followErrors(client, alerts);
        ASSERT_TRUE(alerts->currentAlert->has_value());
    }
    client.reset();
    alerts.reset();
    EXPECT_TRUE(alertsGone.expired());
    EXPECT_TRUE(clientGone.expired());
}

} // namespace
} // namespace kelvora::ui

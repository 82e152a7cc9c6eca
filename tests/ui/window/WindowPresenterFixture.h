/*
 * Scripts the RPC bridge for window tests and wires one window's shared objects to it. A test sets
 * answers by method name, lets the code under test call through the client, then asks the bridge
 * what was requested and which streams still run. Answers come from two stores: the one-shot queue
 * of ScriptedBridge, looked at first, and the lasting answers of its base class. The fixture also
 * turns the alerts of its handler into plain strings, so a test can compare them as a list.
 */
#pragma once

#include "tests/support/ManualMainQueue.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "ui/basics/EventBus.h"
#include "ui/window/interop/InteropQoInterop.h"
#include "ui/window/shared/AlertHandler.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test
{

// The fake bridge with answers queued per call: a queued answer is taken by the next call of its method, the
// fixed answer of FakeRpcBridge serves the calls after that.
class ScriptedBridge : public FakeRpcBridge
{
public:
    using FakeRpcBridge::call;

    ui::RpcBridgeResult<std::string> call(const std::string& methodName, const std::string& message) override
    {
        // The base call runs before the queue is looked at and outside the lock, so whatever it
        // does for a call also happens when its answer is then dropped for a queued one.
        auto answer = FakeRpcBridge::call(methodName, message);
        std::lock_guard lock(queueMutex);
        auto it = queued.find(methodName);
        // A deque emptied by earlier calls stays in the map, so it counts the same as no entry.
        // With two queued answers and a fixed one, calls one and two take the queue and call three
        // gets the fixed answer.
        if (it == queued.end() || it->second.empty())
            return answer;
        auto next = std::move(it->second.front());
        it->second.pop_front();
        return next;
    }

    void answer(const std::string& method, const google::protobuf::Message& response)
    {
        // answer() and fail() write the same slot, so the later of the two wins for a method.
        answers.insert_or_assign(method, ui::RpcBridgeResult<std::string>(response.SerializeAsString()));
    }
    void fail(const std::string& method, const std::string& text)
    {
        answers.insert_or_assign(method, ui::RpcBridgeResult<std::string>(coreError(text)));
    }
    void answerOnce(const std::string& method, const google::protobuf::Message& response)
    {
        std::lock_guard lock(queueMutex);
        // The message is serialized here, so changing it afterwards does not alter the queued
        // answer.
        queued[method].emplace_back(response.SerializeAsString());
    }
    void failOnce(const std::string& method, const std::string& text)
    {
        std::lock_guard lock(queueMutex);
        queued[method].emplace_back(coreError(text));
    }

    static ui::RpcBridgeError coreError(const std::string& text) { return {"InteropRpcBridge", -1, text}; }

    std::vector<std::string> methodsCalled()
    {
        std::vector<std::string> names;
        for (const auto& sent : sentCalls())
            names.push_back(sent.methodName);
        return names;
    }

    // The requests of one method, in order.
    template <class Request> std::vector<Request> requestsOf(const std::string& method)
    {
        std::vector<Request> requests;
        for (const auto& sent : sentCalls())
            if (sent.methodName == method)
            {
                Request request;
                // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void.
                // A request that fails to parse is still added, which keeps the positions in line
                // with the calls.
                EXPECT_TRUE(request.ParseFromString(sent.message)) << method;
                requests.push_back(request);
            }
        return requests;
    }

    // Sends an empty "changed" message on every running stream of the method; how many got it.
    int ping(const std::string& method)
    {
        int delivered = 0;
        for (const auto& stream : startedStreams())
            if (stream->methodName == method && stream->deliver(std::string()))
                ++delivered;
        return delivered;
    }

    // Streams started and not cancelled, by method.
    int running(const std::string& method)
    {
        int count = 0;
        // Cancelled streams remain in the list of started ones, so a stream cancelled once and
        // started again counts as 1, not 2.
        for (const auto& stream : startedStreams())
            if (stream->methodName == method && stream->cancels.load() == 0)
                ++count;
        return count;
    }

private:
    std::mutex queueMutex; // guards queued
    std::map<std::string, std::deque<ui::RpcBridgeResult<std::string>>> queued;
};

struct HostRow
{
    std::string id;
    std::string label;
    int state = 0;
    bool isActive = false;
    bool isConnectedOnce = true;
};

inline ui::interop::ListWorkerHostStateResult hostList(const std::vector<HostRow>& rows)
{
    ui::interop::ListWorkerHostStateResult result;
    for (const auto& row : rows)
    {
        auto* host = result.add_list();
        host->set_id(row.id);
        host->set_label(row.label);
        host->set_state(static_cast<ui::interop::ConnectivityState>(row.state));
        host->set_isactive(row.isActive);
        host->set_isconnectedonce(row.isConnectedOnce);
    }
    return result;
}

// One window's shared objects over the scripted bridge and a queue the test drains.
class WindowPresenterTest : public testing::Test
{
protected:
    WindowPresenterTest()
    {
        shownAlerts = alertHandler->currentAlert.sink(
            [this](const std::optional<ui::AlertType>& alert)
            {
                if (alert && alert->error())
                    alertMessages.push_back(alert->error()->message);
                else if (alert && alert->info())
                    alertMessages.push_back(alert->info()->title);
            });
    }

    const std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
    const std::shared_ptr<ui::InteropQoInterop> client = std::make_shared<ui::InteropQoInterop>(bridge);
    const std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    const std::shared_ptr<ui::AlertHandler> alertHandler = std::make_shared<ui::AlertHandler>();
    const std::shared_ptr<ui::EventBus> eventBus = std::make_shared<ui::EventBus>();
    // Every alert shown, by its message (errors) or title (notices).
    std::vector<std::string> alertMessages;
    // Declared last and so destroyed first, before the vector its callback writes to.
    ui::AnyCancellable shownAlerts;
};

} // namespace kelvora::test

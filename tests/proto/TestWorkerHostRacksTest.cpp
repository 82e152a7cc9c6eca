// The test worker host keeps a rack per session, as the worker host keeps one per plug-in instance.
#include "proto/qo.grpc.pb.h"
#include "tests/support/TestWorkerHost.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::test
{
namespace
{

using namespace std::chrono_literals;
namespace qo = kelvora::tamo::qo;

// One client with its own session.
struct Session
{
    // Members are initialized in declaration order. The channel must stay declared before the id
    // and the stub, since both are made from it. If no session could be opened the id is empty,
    // which tests can assert.
    explicit Session(const TestWorkerHost& host)
        : channel(host.connectChannel()), id(TestWorkerHost::openSession(channel)), stub(qo::Qo::NewStub(channel))
    {
    }

    // Each call needs a context of its own, and a ClientContext cannot be copied, hence the
    // unique_ptr. Callers pass context().get() directly: the temporary lives until the end of the
    // full expression, which is after the blocking call has returned.
    std::unique_ptr<grpc::ClientContext> context() const
    {
        auto c = std::make_unique<grpc::ClientContext>();
        c->set_deadline(std::chrono::system_clock::now() + 5s);
        c->AddMetadata("session_id", id);
        return c;
    }

    grpc::Status createRack() const
    {
        qo::Empty empty;
        return stub->CreateRack(context().get(), empty, &empty);
    }
    grpc::Status deleteRack() const
    {
        qo::Empty empty;
        return stub->DeleteRack(context().get(), empty, &empty);
    }
    // The index is a position in the default plug-in list, not in the rack. As the first test
    // shows, 0, 1 and 2 stand for "Test Delay", "Test Reverb" and "Test Synth".
    grpc::Status insert(int index) const
    {
        qo::InsertPluginRequest request;
        *request.mutable_id() = TestWorkerHost::defaultPluginList().pluginlist(index).id();
        qo::Empty reply;
        return stub->InsertPlugin(context().get(), request, &reply);
    }
    // The entries get an instance id but no name, which is why read() needs its fallback.
    grpc::Status setRack(const std::vector<std::string>& ids) const
    {
        qo::RackState rack;
        for (const auto& instance : ids)
            rack.add_workerplugins()->set_instanceid(instance);
        qo::Empty reply;
        return stub->SetWorkerPlugins(context().get(), rack, &reply);
    }
    // Fills names in rack order. An entry without a name is shown by its instance id, so a rack
    // set with "x" and "y" reads back as exactly that.
    grpc::Status read(std::vector<std::string>& names) const
    {
        qo::RackState rack;
        const auto status = stub->GetWorkerPlugins(context().get(), qo::Empty(), &rack);
        // Cleared whatever the status, so a failed call does not leave the names of an earlier one
        // behind.
        names.clear();
        for (const auto& plugin : rack.workerplugins())
            names.push_back(plugin.name().empty() ? plugin.instanceid() : plugin.name());
        return status;
    }
    int hosted() const
    {
        qo::WorkerPluginHostingStateList list;
        // A function that returns a value cannot use ASSERT, so a failed call is reported here and
        // the empty list then counts as 0.
        EXPECT_TRUE(stub->GetWorkerPluginHostingState(context().get(), qo::Empty(), &list).ok());
        return list.states_size();
    }

    std::shared_ptr<grpc::Channel> channel;
    std::string id;
    std::unique_ptr<qo::Qo::Stub> stub;
};

// Interleaves edits from two sessions on one host, then compares what each client reads with what
// the host reports for it.
TEST(TestWorkerHostRacks, EachSessionEditsAndReadsItsOwnRack)
{
    TestWorkerHost host;
    Session first(host), second(host);
    ASSERT_FALSE(first.id.empty());
    ASSERT_FALSE(second.id.empty());

    ASSERT_TRUE(first.insert(0).ok());
    ASSERT_TRUE(first.insert(1).ok());
    ASSERT_TRUE(second.setRack({"saved-1"}).ok());
    // Replaces the rack holding "saved-1". The insert that follows therefore leaves "Test Synth"
    // alone in it, while the first session keeps its two entries.
    ASSERT_TRUE(second.createRack().ok()) << "a new rack for the second session only";
    ASSERT_TRUE(second.insert(2).ok());

    std::vector<std::string> names;
    ASSERT_TRUE(first.read(names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"Test Delay", "Test Reverb"}));
    ASSERT_TRUE(second.read(names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"Test Synth"}));
    EXPECT_EQ(first.hosted(), 2);
    EXPECT_EQ(second.hosted(), 1);

    // Seen from the test: by session, the newest by default; instance ids never repeat across sessions.
    EXPECT_EQ(host.racks().size(), 2u);
    // The second session was opened last, so the call without an id returns its rack, with one
    // entry.
    EXPECT_EQ(host.rack().workerplugins_size(), 1);
    EXPECT_EQ(host.rack(first.id).workerplugins_size(), 2);
    EXPECT_NE(host.rack(first.id).workerplugins(0).instanceid(), host.rack(second.id).workerplugins(0).instanceid());

    ASSERT_TRUE(first.deleteRack().ok());
    // With default options a deleted rack reads as empty and the call succeeds; the next test
    // covers the option that turns this into an error.
    ASSERT_TRUE(first.read(names).ok());
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(host.rack(second.id).workerplugins_size(), 1) << "the other session's rack stays";
}

TEST(TestWorkerHostRacks, AHostThatRequiresCreateRackRefusesRackCallsUntilThenAndAfterDeleteRack)
{
    TestWorkerHost::Options options;
    // The options are handed over in the constructor, so this has to be set before the host is
    // made.
    options.requireCreateRack = true;
    TestWorkerHost host(options);
    Session session(host);
    std::vector<std::string> names;

    auto expectRefused = [&](const char* when)
    {
        SCOPED_TRACE(when);
        // The braces run the three calls in order and copy their statuses before the loop body
        // checks the first one.
        for (const auto& status : {session.insert(0), session.setRack({"x"}), session.read(names)})
        {
            EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
            EXPECT_EQ(status.error_message(), "no rack for this session");
        }
        EXPECT_EQ(session.hosted(), 0) << "polled by every client, so answered without a rack";
    };
    expectRefused("before CreateRack");

    ASSERT_TRUE(session.createRack().ok());
    ASSERT_TRUE(session.setRack({"x", "y"}).ok());
    ASSERT_TRUE(session.read(names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));

    ASSERT_TRUE(session.deleteRack().ok());
    // The same checks as at the start, so deleting the rack must bring the session back to its
    // state before CreateRack.
    expectRefused("after DeleteRack");
}

} // namespace
} // namespace kelvora::test

/*
 * Runs an interop service over real state, error and preference objects and a mocked worker-host
 * manager, and lets tests call it by method name through the RPC bridge. A request is serialized
 * to bytes and sent through the bridge, and the outcome is either bytes to parse or an error. One
 * helper expects success and returns the parsed reply; another expects failure and returns the
 * description. Tests hold the same shared objects as the service, so they can prepare or inspect
 * them around a call. Work posted to the message thread is flushed separately, by pumping until a
 * marker callback has run.
 */
#pragma once

#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/StateManager.h"
#include "core/link/UseCases.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kelvora::test
{

namespace interop = kelvora::tamo::qo::interop;

// Delivers every message posted before it, so a change message that was (not) sent has (not) arrived.
inline void settle()
{
    bool done = false;
    juce::MessageManager::callAsync([&done] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }, std::chrono::seconds(10)));
}

// The instance's services around an interop service, with a mocked worker-host manager, and a bridge over it.
class InteropFixture : public testing::Test
{
protected:
    InteropFixture()
    {
        // The preferences child goes in first, so that bind() gets a tree that already holds it.
        // The nullptr means that no undo manager records the change.
        storage.appendChild(juce::ValueTree(IDs::userPreferences), nullptr);
        preferences->bind(storage);
        useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        service = std::make_shared<interop::InteropQo>(useCases);
        bridge = std::make_unique<InteropRpcBridge>(service);
    }

    RpcResult<std::string> call(const std::string& method, const google::protobuf::Message& request)
    {
        return bridge->call(method, request.SerializeAsString());
    }

    // Failures here are non-fatal because the ASSERT macros need a function that returns void.
    // After a failed call the test goes on with a default-constructed Response, so later checks on
    // its fields may fail too.
    template <class Response> Response callOk(const std::string& method, const google::protobuf::Message& request)
    {
        const auto result = call(method, request);
        Response response;
        if (!result.ok())
            ADD_FAILURE() << method << " failed: " << result.error().description;
        else
            EXPECT_TRUE(response.ParseFromString(result.value())) << method;
        return response;
    }

    // The error's text, after checking its domain and code.
    std::string callFails(const std::string& method, const google::protobuf::Message& request)
    {
        const auto result = call(method, request);
        if (result.ok())
        {
            ADD_FAILURE() << method << " succeeded";
            return {};
        }
        EXPECT_EQ(result.error().domain, InteropRpcBridge::errorDomain);
        EXPECT_EQ(result.error().code, -1);
        return result.error().description;
    }

    std::shared_ptr<testing::NiceMock<MockWorkerHostManager>> manager =
        std::make_shared<testing::NiceMock<MockWorkerHostManager>>();
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    juce::ValueTree storage{IDs::sharedStorage};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<UseCases> useCases;
    std::shared_ptr<interop::InteropQo> service;
    std::unique_ptr<InteropRpcBridge> bridge;
};

} // namespace kelvora::test

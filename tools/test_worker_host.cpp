// The test worker host as a program: serves on a loopback port until SIGINT or SIGTERM, or checks itself
// with --selftest.

#include "proto/qo.grpc.pb.h"
#include "tests/support/TestWorkerHost.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <grpcpp/client_context.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace
{

using kelvora::test::TestWorkerHost;
namespace qo = kelvora::tamo::qo;

void usage(std::ostream& out)
{
    out << "usage: test_worker_host [--port N] [--server-id ID] [--server-name NAME]\n"
           "       test_worker_host --selftest\n";
}

// Hello, then one short block through ProcessAudio; true when the block comes back at the host's gain.
bool selftest()
{
    try
    {
        TestWorkerHost host;
        auto channel = host.connectChannel();
        const auto sessionId = TestWorkerHost::openSession(channel);
        if (sessionId.empty())
        {
            std::cout << "selftest failed: no session from the test worker host on " << host.address() << std::endl;
            return false;
        }

        constexpr int channels = 2;
        constexpr int length = 64;
        qo::ProcessData request;
        auto& audio = *request.mutable_audiodata();
        audio.set_numchannels(channels);
        audio.set_length(length);
        for (int c = 0; c < channels; ++c)
        {
            auto& samples = *audio.add_channels();
            for (int i = 0; i < length; ++i)
                samples.add_samples(std::sin(float(i + c) * 0.1f));
        }

        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        context.AddMetadata("session_id", sessionId);
        context.AddMetadata("client_id", "selftest");
        qo::ProcessData reply;
        const auto status = qo::Qo::NewStub(channel)->ProcessAudio(&context, request, &reply);
        if (!status.ok())
        {
            std::cout << "selftest failed: ProcessAudio answered code " << status.error_code() << " "
                      << status.error_message() << std::endl;
            return false;
        }

        bool same = reply.audiodata().channels_size() == channels;
        for (int c = 0; same && c < channels; ++c)
        {
            const auto& in = audio.channels(c).samples();
            const auto& out = reply.audiodata().channels(c).samples();
            same = out.size() == in.size();
            for (int i = 0; same && i < in.size(); ++i)
                same = out[i] == in[i] * TestWorkerHost::kProcessGain;
        }
        if (!same)
        {
            std::cout << "selftest failed: ProcessAudio returned other audio than expected" << std::endl;
            return false;
        }
        std::cout << "selftest ok: session " << sessionId << " on " << host.address() << ", ProcessAudio returned "
                  << channels << " x " << length << " samples at gain " << TestWorkerHost::kProcessGain << std::endl;
        return true;
    }
    catch (const std::exception& e)
    {
        std::cout << "selftest failed: " << e.what() << std::endl;
        return false;
    }
}

std::optional<int> parsePort(const std::string& text)
{
    try
    {
        std::size_t used = 0;
        const int port = std::stoi(text, &used);
        if (used == text.size() && port >= 0 && port <= 65535)
            return port;
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    TestWorkerHost::Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--selftest")
            return selftest() ? EXIT_SUCCESS : EXIT_FAILURE;
        if (arg == "--help" || arg == "-h")
        {
            usage(std::cout);
            return EXIT_SUCCESS;
        }
        if (arg == "--port" && hasValue)
        {
            const auto port = parsePort(argv[++i]);
            if (!port)
            {
                std::cerr << "test_worker_host: not a port: " << argv[i] << "\n";
                return EXIT_FAILURE;
            }
            options.port = *port;
        }
        else if (arg == "--server-id" && hasValue)
            options.serverId = argv[++i];
        else if (arg == "--server-name" && hasValue)
            options.serverName = argv[++i];
        else
        {
            usage(std::cerr);
            return EXIT_FAILURE;
        }
    }

    // Blocked before gRPC starts its threads, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::optional<TestWorkerHost> host;
    try
    {
        host.emplace(options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "test_worker_host: " << e.what() << "\n";
        return EXIT_FAILURE;
    }

    // Serving threads log concurrently.
    std::mutex outputMutex;
    host->setCallObserver(
        [&](const TestWorkerHost::Call& call)
        {
            std::lock_guard lock(outputMutex);
            std::cout << call.path << " session " << (call.sessionId.empty() ? "(none)" : call.sessionId) << std::endl;
        });
    {
        std::lock_guard lock(outputMutex);
        std::cout << "listening on " << host->address() << std::endl;
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    host.reset();
    return EXIT_SUCCESS;
}

// The test worker host as a program: serves on a loopback port until SIGINT, SIGTERM or "quit", or checks
// itself with --selftest. Prints one line per call it receives (path and session; SetWorkerPlugins and
// SetRackAppearance also show what they carry). Commands on standard input, one per line, each answered
// with one line, so that a script or a test can drive faults (with --require-create-rack, a session's rack
// calls fail until it has asked for a rack with CreateRack, as a worker host that insists on one does):
//   drop      every session is forgotten: the client's next call (its health check) fails and it reconnects
//   hang MS   ProcessAudio waits MS milliseconds before answering ("hang 0" clears)
//   reply nan|inf|midi N|normal
//             ProcessAudio answers with a NaN or an infinite sample in every block, or with N MIDI events
//             (note ons) besides the echoed ones, or as by default again
//   reply stamps S...
//             ProcessAudio answers with one note on per stamp, note 60 at the first, 61 at the second and
//             so on; a stamp is a number or n, n+K, n-K for the block's length, sent as 32 unsigned bits
//   stop      the server goes down (running calls end, connections close, sessions are forgotten)
//   start     the server listens again on the same port
//   rack [SESSION]  the rack of that session, or of the newest one (each session has its own)
//   quit      ends the program

#include "proto/qo.grpc.pb.h"
#include "tests/support/TestWorkerHost.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <grpcpp/client_context.h>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using kelvora::test::TestWorkerHost;
namespace qo = kelvora::tamo::qo;

void usage(std::ostream& out)
{
    out << "usage: test_worker_host [--port N] [--server-id ID] [--server-name NAME] [--require-create-rack]\n"
           "       test_worker_host --selftest\n"
           "commands on standard input: drop, hang MS, reply nan|inf|midi N|normal|stamps S..., stop, start, rack "
           "[SESSION], quit\n";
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

std::string describeRack(const qo::RackState& rack)
{
    std::ostringstream out;
    out << rack.workerplugins_size() << " plug-in(s)";
    for (int i = 0; i < rack.workerplugins_size(); ++i)
    {
        const auto& plugin = rack.workerplugins(i);
        out << (i == 0 ? ": " : ", ") << plugin.name() << " (" << plugin.instanceid() << ")";
    }
    return out.str();
}

std::string describeCall(const TestWorkerHost::Call& call)
{
    std::string line = call.path + " session " + (call.sessionId.empty() ? "(none)" : call.sessionId);
    if (call.method == "SetWorkerPlugins")
        line += " rack " + describeRack(call.requestAs<qo::RackState>());
    else if (call.method == "SetRackAppearance")
    {
        const auto appearance = call.requestAs<qo::RackAppearance>();
        line += " name \"" + appearance.rackname() + "\" colour " + std::to_string(appearance.rackcolor());
    }
    return line;
}

// A stamp of "reply stamps": an offset from the start of the block (base 0) or from its length (base 1).
struct Stamp
{
    int base;
    long long offset;
};

std::optional<Stamp> parseStamp(const std::string& text)
{
    try
    {
        if (text == "n")
            return Stamp{1, 0};
        if (text.size() > 2 && text[0] == 'n' && (text[1] == '+' || text[1] == '-'))
        {
            std::size_t used = 0;
            const long long k = std::stoll(text.substr(2), &used);
            if (used == text.size() - 2)
                return Stamp{1, text[1] == '+' ? k : -k};
            return std::nullopt;
        }
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size())
            return Stamp{0, value};
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt;
}

std::string replyWithStamps(TestWorkerHost& host, std::istringstream& words)
{
    std::vector<Stamp> stamps;
    std::string text;
    std::string listed;
    while (words >> text)
    {
        const auto stamp = parseStamp(text);
        if (!stamp || stamps.size() == 68)
            return "error: usage: reply stamps S... (at most 68; S a number, n, n+K or n-K)";
        stamps.push_back(*stamp);
        listed += " " + text;
    }
    if (stamps.empty())
        return "error: usage: reply stamps S... (at most 68; S a number, n, n+K or n-K)";
    host.setHandler<qo::ProcessData, qo::ProcessData>(
        "ProcessAudio",
        [stamps](const qo::ProcessData& request, qo::ProcessData& reply)
        {
            *reply.mutable_audiodata() = request.audiodata();
            for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                for (auto& value : *channel.mutable_samples())
                    value *= TestWorkerHost::kProcessGain;
            const long long length = request.audiodata().length();
            for (std::size_t i = 0; i < stamps.size(); ++i)
            {
                auto& message = *reply.mutable_mididata()->add_messages();
                const char bytes[] = {'\x90', static_cast<char>(60 + i), '\x40'};
                message.set_message(std::string(bytes, 3));
                message.set_length(3);
                message.set_timestamp(static_cast<uint32_t>(stamps[i].base * length + stamps[i].offset));
            }
            return grpc::Status::OK;
        });
    return "ProcessAudio answers with notes stamped at" + listed;
}

// Runs one command line; returns the answer, and sets quit for "quit".
std::string runCommand(TestWorkerHost& host, const std::string& line, bool& quit)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "drop")
    {
        const auto count = host.sessions().size();
        host.dropAllSessions();
        return "dropped " + std::to_string(count) + " session(s)";
    }
    if (command == "hang")
    {
        long long ms = -1;
        if (!(words >> ms) || ms < 0)
            return "error: usage: hang MS";
        host.setDelay("ProcessAudio", std::chrono::milliseconds(ms));
        return ms == 0 ? "ProcessAudio answers at once" : "ProcessAudio waits " + std::to_string(ms) + " ms";
    }
    if (command == "reply")
    {
        std::string mode;
        words >> mode;
        if (mode == "normal")
        {
            host.clearScript("ProcessAudio");
            return "ProcessAudio answers normally";
        }
        if (mode == "stamps")
            return replyWithStamps(host, words);
        float bad = 0.0f;
        long long events = 0;
        if (mode == "nan")
            bad = std::numeric_limits<float>::quiet_NaN();
        else if (mode == "inf")
            bad = std::numeric_limits<float>::infinity();
        else if (mode != "midi" || !(words >> events) || events < 0)
            return "error: usage: reply nan|inf|midi N|normal|stamps S...";
        host.setHandler<qo::ProcessData, qo::ProcessData>(
            "ProcessAudio",
            [bad, events](const qo::ProcessData& request, qo::ProcessData& reply)
            {
                reply = request;
                for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                    for (auto& value : *channel.mutable_samples())
                        value *= TestWorkerHost::kProcessGain;
                if (bad != 0.0f && reply.audiodata().channels_size() > 0 &&
                    reply.audiodata().channels(0).samples_size() > 0)
                    reply.mutable_audiodata()->mutable_channels(0)->set_samples(0, bad);
                const auto length = std::max<uint32_t>(request.audiodata().length(), 1);
                auto& messages = *reply.mutable_mididata()->mutable_messages();
                for (long long i = 0; i < events; ++i)
                {
                    auto& message = *messages.Add();
                    const char bytes[] = {'\x90', static_cast<char>(i % 128), '\x40'};
                    message.set_message(std::string(bytes, 3));
                    message.set_length(3);
                    message.set_timestamp(static_cast<uint32_t>(i % length));
                }
                return grpc::Status::OK;
            });
        return events > 0 ? "ProcessAudio answers with " + std::to_string(events) + " MIDI events"
                          : "ProcessAudio answers with a " + mode + " sample";
    }
    if (command == "stop")
    {
        host.stop();
        return "stopped";
    }
    if (command == "start")
    {
        try
        {
            host.start();
        }
        catch (const std::exception& e)
        {
            return std::string("error: ") + e.what();
        }
        return "listening on " + host.address();
    }
    if (command == "rack")
    {
        std::string session;
        words >> session;
        return "rack " + describeRack(session.empty() ? host.rack() : host.rack(session));
    }
    if (command == "quit")
    {
        quit = true;
        return "quitting";
    }
    return "error: commands: drop, hang MS, reply nan|inf|midi N|normal|stamps S..., stop, start, rack [SESSION], "
           "quit";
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
        else if (arg == "--require-create-rack")
            options.requireCreateRack = true;
        else
        {
            usage(std::cerr);
            return EXIT_FAILURE;
        }
    }

    // Blocked before gRPC starts its threads, so that only this thread takes them (sigtimedwait below).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader that went away must not end the server mid-call.
    std::signal(SIGPIPE, SIG_IGN);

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

    // Serving threads and the command loop print concurrently; each line is written whole.
    std::mutex outputMutex;
    auto say = [&](const std::string& line)
    {
        std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };
    host->setCallObserver([&](const TestWorkerHost::Call& call) { say(describeCall(call)); });
    say("listening on " + host->address());

    bool quit = false;
    bool inputOpen = true;
    std::string pending; // input read but not yet a whole line
    const timespec noWait{0, 0};
    while (!quit)
    {
        if (sigtimedwait(&stopSignals, nullptr, &noWait) > 0)
            break;
        // With standard input closed (run in the background) it serves until a signal.
        pollfd input{inputOpen ? STDIN_FILENO : -1, POLLIN, 0};
        if (::poll(&input, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
        {
            inputOpen = false;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos && !quit; end = pending.find('\n'))
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                say(runCommand(*host, line, quit));
        }
    }
    host->setCallObserver({});
    host.reset();
    return EXIT_SUCCESS;
}

#pragma once

#include <memory>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace kelvora
{

// Named spdlog loggers over the process-wide sinks that the plug-in entry point sets up once.
//
// Every bundle loaded into a host process carries its own copy of this code, statics included, so a
// static alone would give each bundle its own rotating sink on the one log file: several handles that
// rotate the file under each other. spdlog's registry, though, lives in the one shared libspdlog of
// the process, so the installed sinks are also kept there, by a logger named sinkHolderName, and a
// copy whose own list is unset takes the sinks of that logger.
class Logger
{
public:
    // This copy's view of the process-wide sink list; set once and never freed.
    static std::vector<spdlog::sink_ptr>* _logger;

    // The registered logger that holds the process-wide sinks.
    static constexpr const char* sinkHolderName = "Vandrel";

    // Points _logger at the process-wide sinks when another copy of this code installed them.
    // True when _logger is set.
    static bool adopt_process_sinks();

    // Installs the process-wide sink list when none is installed yet in the process. Returns false
    // (and leaves sinks to the caller) when one was installed before; _logger then holds that one.
    static bool install_sinks(std::vector<spdlog::sink_ptr>* sinks);

    // The registered logger of that name, created at level debug on first use. It flushes its sinks
    // on every warning or error, so that they reach the file at once; the host's audio thread hands its
    // lines to it through an AudioThreadLog, whose own thread writes and flushes them. Asked for before
    // the sinks exist, it writes to standard output. Look-up and registration are one step, so two
    // threads asking for a new name at once get the same logger.
    static std::shared_ptr<spdlog::logger> get_or_create(const std::string& name);
};

} // namespace kelvora

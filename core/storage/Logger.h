#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvora
{

// Named spdlog loggers over the process-wide sinks that the plug-in entry point sets up once.
class Logger
{
public:
    // The process-wide sink list; set once per process by the plug-in entry point and never freed.
    static std::vector<spdlog::sink_ptr>* _logger;

    // Installs the process-wide sink list when none is installed yet. Returns false (and leaves
    // the list alone) when one was installed before.
    static bool install_sinks(std::vector<spdlog::sink_ptr>* sinks);

    // The registered logger of that name, created at level debug on first use. Asked for before
    // the sinks exist, it writes to standard output. Look-up and registration are one step, so
    // two threads asking for a new name at once get the same logger.
    static std::shared_ptr<spdlog::logger> get_or_create(const std::string& name);
};

} // namespace kelvora

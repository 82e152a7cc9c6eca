#include "core/storage/Logger.h"

#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>

namespace kelvora
{

std::vector<spdlog::sink_ptr>* Logger::_logger = nullptr;

namespace
{
std::mutex& registryMutex() // guards Logger::_logger and the look-up-then-register step
{
    static std::mutex m;
    return m;
}

const std::vector<spdlog::sink_ptr>& fallbackSinks()
{
    static const std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    return sinks;
}

// Adopts the sinks that another copy of this code installed for the process, when there are any.
bool adoptProcessSinksLocked()
{
    if (Logger::_logger != nullptr)
        return true;
    const auto holder = spdlog::get(Logger::sinkHolderName);
    if (holder == nullptr)
        return false;
    Logger::_logger = new std::vector<spdlog::sink_ptr>(holder->sinks()); // lives until the process ends
    return true;
}
} // namespace

bool Logger::adopt_process_sinks()
{
    std::lock_guard lock(registryMutex());
    return adoptProcessSinksLocked();
}

bool Logger::install_sinks(std::vector<spdlog::sink_ptr>* sinks)
{
    std::lock_guard lock(registryMutex());
    if (adoptProcessSinksLocked())
        return false;
    // spdlog's registration is the one step that every copy of this code in the process shares: the
    // first copy to register the holder wins, and a copy that loses the race takes the winner's sinks.
    try
    {
        auto holder = std::make_shared<spdlog::logger>(sinkHolderName, sinks->begin(), sinks->end());
        holder->set_level(spdlog::level::debug);
        spdlog::register_logger(holder);
    }
    catch (const spdlog::spdlog_ex&)
    {
        adoptProcessSinksLocked();
        return false;
    }
    _logger = sinks;
    return true;
}

std::shared_ptr<spdlog::logger> Logger::get_or_create(const std::string& name)
{
    std::lock_guard lock(registryMutex());
    if (auto existing = spdlog::get(name))
        return existing;

    adoptProcessSinksLocked();
    const auto& sinks = _logger != nullptr ? *_logger : fallbackSinks();
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    // The file sink writes only when its buffer fills; a host killed or hung would lose the lines that
    // explain it.
    logger->flush_on(spdlog::level::warn);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace kelvora

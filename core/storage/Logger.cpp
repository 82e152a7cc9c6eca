#include "core/storage/Logger.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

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
    static const std::vector<spdlog::sink_ptr> sinks { std::make_shared<spdlog::sinks::stdout_sink_mt>() };
    return sinks;
}
} // namespace

bool Logger::install_sinks(std::vector<spdlog::sink_ptr>* sinks)
{
    std::lock_guard lock(registryMutex());
    if (_logger != nullptr)
        return false;
    _logger = sinks;
    return true;
}

std::shared_ptr<spdlog::logger> Logger::get_or_create(const std::string& name)
{
    std::lock_guard lock(registryMutex());
    if (auto existing = spdlog::get(name))
        return existing;

    const auto& sinks = _logger != nullptr ? *_logger : fallbackSinks();
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace kelvora

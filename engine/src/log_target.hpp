#pragma once

// Loggers under the engine's target names, writing wherever the default
// logger writes and at its level.

#include <spdlog/spdlog.h>

#include <memory>

namespace engine {

inline std::shared_ptr<spdlog::logger> make_target_logger(const char* target) {
    const auto& base = spdlog::default_logger();
    auto logger =
        std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    return logger;
}

}  // namespace engine

#pragma once

// Short ways to write the parties and roles of a show setup in tests.

#include <optional>
#include <utility>

#include "show/show_config.hpp"

namespace talvane::testing {

// A party named after its id in capitals.
inline ShowConfig::Party party(const QString& id, const QString& color = "blue",
                               std::optional<QString> group = std::nullopt) {
    return ShowConfig::Party{id, id.toUpper(), color, false, std::move(group)};
}

inline ShowConfig::Role role(const QString& name, QStringList listen = {},
                             std::optional<QStringList> talk = std::nullopt) {
    ShowConfig::Role r;
    r.name = name;
    r.listen = std::move(listen);
    r.talk = std::move(talk);
    return r;
}

}  // namespace talvane::testing

#pragma once

// A test-only program that renders any view from a JSON fixture to PNG, light and dark, at a
// chosen size, so that views can be looked at without running the application. Each view group
// registers its builders here.

#include <QJsonObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace talvane::gallery {

// Builds the view for a fixture. `keepAlive` holds whatever models the view reads.
using Builder = std::function<QWidget*(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive)>;

std::map<QString, Builder>& builders();

struct Registration {
    Registration(const QString& name, Builder builder) { builders().emplace(name, std::move(builder)); }
};

}  // namespace talvane::gallery

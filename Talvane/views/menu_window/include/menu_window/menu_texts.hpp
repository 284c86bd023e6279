#pragma once

// The menu-bar window's texts and decisions as pure functions over model values, so that they are
// tested by tables without any widget.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"

namespace talvane::menu_view {

QString crewNames(const QStringList& names, const QLocale& locale);
struct StatTileTexts {
    QString value;
    std::optional<QString> unit;
    QString label;
    bool operator==(const StatTileTexts&) const = default;
};
StatTileTexts crewTile(const std::optional<TalvaneStatus>& status);
StatTileTexts feedsTile(const std::optional<TalvaneStatus>& status);
StatTileTexts delayTile(const std::optional<TalvaneStatus>& status);
bool showsLiveChip(const ServerController::State& state, const std::optional<TalvaneStatus>& status);
QString crewLineText(bool running, const QString& talvaneName);
QString updateReadyText(const QString& version);

}  // namespace talvane::menu_view

#pragma once

// The contents of the application's three scenes. Each is made by one function so that the real
// views (`TalvaneWindow`, `DirectorPanel`, `MenuView`) take the place of today's placeholders
// without touching the tray or the window registry.

#include <QString>
#include <QWidget>
#include <functional>

namespace talvane {

class TalvaneModel;

// Opens a scene by its id ("talvane", "director").
using OpenWindow = std::function<void(const QString& id)>;

struct SceneContents {
    // The main window; `section` is the stored "talvaneSection" ("overview" by default).
    std::function<QWidget*(TalvaneModel& model, const QString& section)> talvaneWindow;
    std::function<QWidget*(TalvaneModel& model)> directorPanel;
    // The tray popup's content.
    std::function<QWidget*(TalvaneModel& model, OpenWindow openWindow)> menuView;
};

// Placeholders: the station's status and a way to the windows, until the views are built.
SceneContents placeholderSceneContents();

}  // namespace talvane

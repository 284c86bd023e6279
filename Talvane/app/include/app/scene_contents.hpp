#pragma once

// The contents of the application's three scenes. Each is made by one function, so the tray and
// the window registry know nothing of the views (`TalvaneWindow`, `DirectorPanel`, `MenuView`)
// that the application's entry point gives them.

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

// Plain contents (the station's status and a way to the windows), for running the tray and the
// windows without the full views, as the application's own tests do.
SceneContents placeholderSceneContents();

}  // namespace talvane

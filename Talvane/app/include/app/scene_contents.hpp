#pragma once

// The contents of the application's three scenes. Each is made by one function, so the tray and
// the window registry know nothing of the views (`TalvaneWindow`, `DirectorPanel`, `MenuView`)
// that the application's entry point gives them.

#include <QString>
#include <QWidget>
#include <functional>

namespace talvane {

// Opens a scene by its id ("talvane", "director").
using OpenWindow = std::function<void(const QString& id)>;

struct SceneContents {
    // The main window; it opens at the section the settings store names.
    std::function<QWidget*()> talvaneWindow;
    std::function<QWidget*()> directorPanel;
    // The tray popup's content.
    std::function<QWidget*(OpenWindow openWindow)> menuView;
};

}  // namespace talvane

#pragma once

// A test-only program that renders any view from a JSON fixture to PNG, light and dark, at the
// window's minimum or default size, so that views can be looked at without running the
// application, and that checks each picture for anything cut off. Each view group registers its
// builders here.

#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace talvane::gallery {

// Builds the view for a fixture. `keepAlive` holds whatever models the view reads.
using Builder = std::function<QWidget*(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive)>;

// The sizes a view is looked at: the window's minimum, its default and, for a window that may
// fill a large screen, that screen's size (none when empty). A width or height of 0 means the
// view's own: its size hint, or its height for the width it is given.
struct Sizes {
    QSize minimum;
    QSize standard;
    QSize large;
};

// The screen every picture is taken on: a common large desktop. A fixture that places its window
// on it ("windowAt") is shown as the whole screen, with the popovers and menus it opens.
inline constexpr QSize screenSize{1920, 1200};

struct Entry {
    Builder build;
    Sizes sizes;
};

std::map<QString, Entry>& builders();

struct Registration {
    Registration(const QString& name, Builder builder, Sizes sizes = {}) {
        builders().emplace(name, Entry{std::move(builder), sizes});
    }
};

// The main window's detail area at the window's minimum and default sizes, less its sidebar.
inline const Sizes detailAreaSizes{{980 - 241, 680}, {1180 - 241, 820}, {}};

}  // namespace talvane::gallery

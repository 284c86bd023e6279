#pragma once

// What the windows' tests share: a fixture from JSON text, the busy show, whether a text shows, a
// click that fails the test when the button is not there, and a person menu's "Move to" entry.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>

namespace talvane::testing {

inline QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

inline const char* kBusy = R"({
  "talvaneName": "Main Campus", "server": "running",
  "roles": ["Director", "Camera", "Audio"],
  "status": {"version": "1.4.2", "uptimeSecs": 3900, "addresses": ["192.168.1.20:7700", "10.0.0.5:7700"],
    "parties": [{"id": "prod", "name": "Production"}, {"id": "pgm", "name": "Program", "program": true}],
    "stations": [
      {"id": 1, "name": "Sam", "role": "Director", "local": true, "listening": ["prod"]},
      {"id": 2, "name": "Riley", "role": "camera", "listening": ["prod", "pgm"], "report": {"rttMs": 33, "jitterMs": 12.5, "route": "Wired"}},
      {"id": 3, "name": "Jo", "role": "Audio", "guest": true, "remote": true, "audioConnected": false, "report": {"rttMs": 31, "jitterMs": 0, "route": ""}},
      {"id": 90, "name": "Program", "role": "Program", "feed": true}],
    "requests": [{"id": 501, "name": "Hannah", "verified": true}, {"id": 502, "name": "Luis", "verified": false}]}
})";

// Whether a person sees exactly `text` in `view` (once it is shown): in a label not hidden on
// the way up.
inline bool showsText(const QWidget& view, const QString& text) {
    for (const QLabel* label : view.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&view)) return true;
    return false;
}

inline void click(QAbstractButton* button) {
    ASSERT_TRUE(button);
    button->click();
}

// The entry for `role` in a person menu's "Move to" submenu, if there is one.
inline QAction* moveTo(QMenu* menu, const QString& role) {
    for (QAction* entry : menu->actions())
        if (entry->menu())
            for (QAction* action : entry->menu()->actions())
                if (action->text() == role) return action;
    return nullptr;
}

}  // namespace talvane::testing

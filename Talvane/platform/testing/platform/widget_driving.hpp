#pragma once

// Driving widgets as a person does, for view tests.

#include <QCoreApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>

namespace talvane::testing {

// Lets queued refreshes run, as they would between a person's actions: one pass over what is
// already queued, with no wait for anything to come.
inline void runPendingEvents() {
    QCoreApplication::processEvents();
}

// Types one key at a time: the view redraws between keystrokes.
inline void typeInto(QLineEdit* field, const QString& text) {
    for (const QChar c : text) {
        QTest::keyClicks(field, QString(c));
        runPendingEvents();
    }
}

}  // namespace talvane::testing

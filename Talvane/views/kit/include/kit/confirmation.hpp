#pragma once

// A question asked before something that can't be taken back ("Remove … from the intercom?",
// "Quit Talvane?"): the question, what follows from it, one button that does it and Cancel.
// Opened with `open()`, so nothing waits in a nested loop and a test can find and answer it.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace talvane {

// Opens the question over `parent` (window-modal), or as a window of its own without one. Every
// text is shown as plain text. `confirm` runs once, only when the action's button is chosen; the
// box deletes itself when answered either way.
QMessageBox* openConfirmation(QWidget* parent, const QString& question, const QString& detail,
                              const QString& action, std::function<void()> confirm);

// The action's button of a box that `openConfirmation` opened.
QAbstractButton* confirmationAction(const QMessageBox* box);

}  // namespace talvane

#pragma once

// The updater's windows: the relaunch question and the announcements of a check's result.

#include <QString>

#include "platform/updates.hpp"

namespace talvane {

// The real alert: brings the application to the front and runs a modal message box.
class ModalRelaunchAlert final : public RelaunchAlert {
  public:
    Choice ask(const QString& message, const QString& informativeText) override;
};

// A message and a detail line in a message box of its own that closes itself when answered;
// it does not wait for the answer.
void showUpdateMessage(const QString& message, const QString& detail);

}  // namespace talvane

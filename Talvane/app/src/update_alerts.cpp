/*
 * Shows update messages in two ways: ModalRelaunchAlert waits for an answer and returns it, while
 * showUpdateMessage returns at once and leaves its box to delete itself on closing.
 */
#include "app/update_alerts.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace talvane {

RelaunchAlert::Choice ModalRelaunchAlert::ask(const QString& message,
                                              const QString& informativeText) {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(message);
    box.setInformativeText(informativeText);
    QPushButton* wait =
        box.addButton(QStringLiteral("When Everyone Leaves"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Restart Now"), QMessageBox::DestructiveRole);
    box.setDefaultButton(wait);
    // Escape, like Enter, picks waiting, so a restart needs a deliberate click.
    box.setEscapeButton(wait);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    // A box dismissed without any button leaves no clicked button, which counts as waiting.
    return box.clickedButton() == wait || box.clickedButton() == nullptr
               ? Choice::whenEveryoneLeaves
               : Choice::restartNow;
}

void showUpdateMessage(const QString& message, const QString& detail) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Talvane"), message,
                                QMessageBox::Ok);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace talvane

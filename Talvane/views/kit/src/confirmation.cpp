#include "kit/confirmation.hpp"

#include <QPushButton>

namespace talvane {

QMessageBox* openConfirmation(QWidget* parent, const QString& question, const QString& detail,
                              const QString& action, std::function<void()> confirm) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(question);
    box->setInformativeText(detail);
    QPushButton* act = box->addButton(action, QMessageBox::DestructiveRole);
    // Some desktops' styles put an icon on Cancel alone; the kit's buttons carry words only.
    box->addButton(QMessageBox::Cancel)->setIcon(QIcon());
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(act, &QPushButton::clicked, box, [confirm = std::move(confirm)] {
        if (confirm) confirm();
    });
    // Window-modal: over its parent it blocks only that window.
    box->open();
    return box;
}

QAbstractButton* confirmationAction(const QMessageBox* box) {
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) return button;
    return nullptr;
}

}  // namespace talvane

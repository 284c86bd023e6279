#pragma once

// The "…" button beside a person: move them to another role, or remove them from the intercom
// after a confirmation.

#include <QPointer>
#include <QStringList>
#include <functional>

#include "kit/styled_button.hpp"

class QMenu;

namespace talvane {

class ConfirmDialog;

// The "Move to" entry that shows as current: the role of `roles` that the role lookup finds for
// `role` (white space trimmed, ASCII letter case ignored), else `role` itself, so that a station
// on a role the show lacks can still be moved onto the role it only resembles.
QString currentRoleEntry(const QString& role, const QStringList& roles);

class PersonMenu : public StyledButton {
    Q_OBJECT
  public:
    PersonMenu(QString name, QString role, QStringList roles, qreal height, std::function<void(const QString&)> move,
               std::function<void()> remove, QWidget* parent = nullptr);
    void set(const QString& name, const QString& role, const QStringList& roles);
    // The button's size at `height`: rows that show it on some lines and not on others keep this
    // room free where it is absent.
    static QSize sizeFor(qreal height);

    // Built afresh on each open; exposed for tests.
    QMenu* buildMenu();
    bool confirming() const { return !confirmation_.isNull(); }
    ConfirmDialog* confirmation() const;
    void askToRemove();

  private:
    QString name_;
    QString role_;
    QStringList roles_;
    std::function<void(const QString&)> move_;
    std::function<void()> remove_;
    // Cleared by Qt when the dialog goes, also while this button is itself being destroyed.
    QPointer<ConfirmDialog> confirmation_;
};

}  // namespace talvane

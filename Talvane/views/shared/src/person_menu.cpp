/*
 * A small button that opens a menu for moving a person to another role or removing them from the
 * intercom. The menu is built afresh at each click from the stored name, role and role list, so
 * set() only has to replace those values. The results leave through the two callbacks given at
 * construction, removal only after a confirmation dialog.
 */
#include "shared/person_menu.hpp"

#include <QActionGroup>
#include <QMenu>

#include "kit/confirm_dialog.hpp"
#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "show/show_rules.hpp"

namespace talvane {

// Returns the list's own spelling of the role, so that later comparisons by plain equality work. A
// role that matches no entry comes back unchanged.
QString currentRoleEntry(const QString& role, const QStringList& roles) {
    for (const QString& entry : roles)
        if (roleNameMatches(entry, role)) return entry;
    return role;
}

PersonMenu::PersonMenu(QString name, QString role, QStringList roles, qreal height,
                       std::function<void(const QString&)> move, std::function<void()> remove, QWidget* parent)
    : StyledButton(QString(), SecondaryButtonStyle(height), parent),
      name_(std::move(name)),
      role_(std::move(role)),
      roles_(std::move(roles)),
      move_(std::move(move)),
      remove_(std::move(remove)) {
    setIcon(symbolIcon(QStringLiteral("ellipsis"), Palette::ink));
    setIconSize(QSize(16, 16));
    setFixedSize(sizeFor(height));
    setAccessibleName(QStringLiteral("More for ") + name_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        // The menu is a child of the button, so without this each click would leave another one
        // behind until the button is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(QPoint(0, this->height())));
    });
}

// The width is always 48; only the height varies, rounded to whole pixels, so 31.5 becomes 32.
QSize PersonMenu::sizeFor(qreal height) { return {20 + 28, qRound(height)}; }

void PersonMenu::set(const QString& name, const QString& role, const QStringList& roles) {
    // The comparison needs the old name, so it comes before the assignment.
    if (name != name_) setAccessibleName(QStringLiteral("More for ") + name);
    name_ = name;
    role_ = role;
    roles_ = roles;
}

// Without roles the menu holds only the removal entry. The caller decides how to show and when to
// free it.
QMenu* PersonMenu::buildMenu() {
    auto* menu = new QMenu(this);
    if (!roles_.isEmpty()) {
        QMenu* moveTo = menu->addMenu(QStringLiteral("Move to"));
        // An action group is exclusive by default, so one role at most is checked.
        auto* group = new QActionGroup(moveTo);
        const QString current = currentRoleEntry(role_, roles_);
        QStringList entries = roles_;
        // A current role outside the list is put first so that it still shows as checked: "Guest"
        // with "Audio" and "Camera" gives Guest, Audio, Camera.
        if (!entries.contains(current)) entries.prepend(current);
        for (const QString& entry : entries) {
            QAction* action = moveTo->addAction(entry);
            action->setCheckable(true);
            action->setChecked(entry == current);
            group->addAction(action);
            // entry and current are captured by value because the action outlives the loop.
            // Picking the current role again calls nothing.
            connect(action, &QAction::triggered, this, [this, entry, current] {
                if (entry != current) move_(entry);
            });
        }
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Remove from intercom…")), &QAction::triggered, this,
            &PersonMenu::askToRemove);
    return menu;
}

ConfirmDialog* PersonMenu::confirmation() const { return confirmation_; }

void PersonMenu::askToRemove() {
    // While a confirmation is present, asking again opens no second dialog.
    if (confirmation_) return;
    confirmation_ = new ConfirmDialog({QStringLiteral("Remove ") + name_ + QStringLiteral(" from the intercom?"),
                                       QStringLiteral("They'll have to ask to be let in again today."),
                                       QStringLiteral("Remove"), QStringLiteral("Cancel"), true},
                                      this);
    connect(confirmation_, &ConfirmDialog::confirmed, this, [this] { remove_(); });
    confirmation_->open();
}

}  // namespace talvane

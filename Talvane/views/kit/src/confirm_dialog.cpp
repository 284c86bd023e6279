#include "kit/confirm_dialog.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

// Wide enough for a one-line question with a name in it; a longer one wraps.
constexpr int kMinimumWidth = 380;
constexpr int kMaximumWidth = 560;
constexpr int kSideMargin = 24;

QLabel* wrapped(const QString& text, const QFont& font, const Shade& colour, QWidget* parent) {
    QLabel* label = plainLabel(text, font, colour, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

ConfirmDialog::ConfirmDialog(const Texts& texts, QWidget* parent) : QDialog(parent), texts_(texts) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts_.title);
    // As wide as the question on one line, within bounds; a longer one wraps.
    const QFont titleFont = Typeface::sans(16, QFont::Bold);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(texts_.title) + 2 * kSideMargin + 4;
    setMinimumWidth(std::clamp(titleWidth, kMinimumWidth, kMaximumWidth));
    setMaximumWidth(kMaximumWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 22, kSideMargin, 20);
    column->setSpacing(8);
    QLabel* title = wrapped(texts_.title, titleFont, Palette::ink, this);
    title->setObjectName(QStringLiteral("confirmTitle"));
    column->addWidget(title);
    if (!texts_.body.isEmpty()) {
        QLabel* body = wrapped(texts_.body, Typeface::sans(14, QFont::Normal), Palette::inkSecondary, this);
        body->setObjectName(QStringLiteral("confirmBody"));
        column->addWidget(body);
    }
    column->addSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new StyledButton(texts_.cancel, SecondaryButtonStyle(36), this);
    confirm_ = new StyledButton(texts_.confirm, texts_.destructive ? DangerButtonStyle(36) : PrimaryButtonStyle(36),
                                this);
    // The primary look stretches in a form; here both buttons keep their own width.
    confirm_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    confirm_->setMinimumWidth(std::max(96, confirm_->sizeHint().width()));
    cancel_->setMinimumWidth(std::max(96, cancel_->sizeHint().width()));
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    // Tab reaches both buttons; an action that destroys something is not the first one in reach.
    cancel_->setFocusPolicy(Qt::StrongFocus);
    confirm_->setFocusPolicy(Qt::StrongFocus);
    (texts_.destructive ? cancel_ : confirm_)->setFocus(Qt::OtherFocusReason);

    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        emit confirmed();
        accept();
    });
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event) {
    // The kit's buttons are not push buttons, so the dialog's default-button handling does not
    // reach them: Return presses the focused button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (confirm_->hasFocus()) confirm_->click();
        else if (cancel_->hasFocus()) cancel_->click();
        else if (!texts_.destructive) confirm_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace talvane

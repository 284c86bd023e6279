#pragma once

// A question that needs a yes before something happens ("Replace your parties…?", "Remove Ana from
// the intercom?"), in the kit's look: its title in full (it wraps, never cut short), an
// explanation, and two kit buttons, the confirming one red when the action destroys something.
// It opens with `open()`, never a nested event loop, and deletes itself once closed.

#include <QDialog>
#include <QString>

class QLabel;

namespace talvane {

class StyledButton;

class ConfirmDialog : public QDialog {
    Q_OBJECT
  public:
    struct Texts {
        QString title;
        // Empty: no explanation line.
        QString body;
        QString confirm;
        QString cancel = QStringLiteral("Cancel");
        // The confirming button in the danger look, and Return does not confirm by itself.
        bool destructive = false;
    };

    // Names in the texts come from outside: they are shown as plain text.
    explicit ConfirmDialog(const Texts& texts, QWidget* parent = nullptr);

    const Texts& texts() const { return texts_; }
    StyledButton* confirmButton() const { return confirm_; }
    StyledButton* cancelButton() const { return cancel_; }

  signals:
    // The confirming button was chosen. Closing the dialog any other way (its cancel button,
    // Escape, the window's close button) only emits `rejected`.
    void confirmed();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Texts texts_;
    StyledButton* confirm_;
    StyledButton* cancel_;
};

}  // namespace talvane

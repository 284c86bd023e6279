#pragma once

// When a kit control draws its focus ring: only while it holds the focus that the keyboard gave
// it (Tab, Backtab, a shortcut). A window opening or a click also gives focus, without the ring,
// as desktop controls do; the control still answers keys.

#include <QFocusEvent>

namespace talvane {

// A kit control on `Base` (a button, a check box) that knows whether to draw its focus ring.
template <typename Base>
class WithFocusRing : public Base {
  public:
    using Base::Base;

  protected:
    bool showsFocusRing() const { return this->hasFocus() && keyboardFocus_; }
    void focusInEvent(QFocusEvent* event) override {
        const Qt::FocusReason reason = event->reason();
        keyboardFocus_ =
            reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        Base::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        keyboardFocus_ = false;
        Base::focusOutEvent(event);
    }

  private:
    bool keyboardFocus_ = false;
};

}  // namespace talvane

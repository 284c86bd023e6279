#pragma once

// When a kit control draws its focus ring: only while it holds the focus that the keyboard gave
// it (Tab, Backtab, a shortcut). A window opening or a click also gives focus, without the ring,
// as desktop controls do; the control still answers keys.

#include <QFocusEvent>

namespace talvane {

class FocusRing {
  public:
    void focusIn(const QFocusEvent* event) {
        const Qt::FocusReason reason = event->reason();
        shown_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    }
    void focusOut() { shown_ = false; }
    bool shown() const { return shown_; }

  private:
    bool shown_ = false;
};

}  // namespace talvane

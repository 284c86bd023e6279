#pragma once

// Space as hold-to-talk in the director window, whichever control has the focus: a button, switch
// or picker that Tab has reached would otherwise take Space as its own click. Only a text field
// being typed in keeps Space as a blank. The window's popups (the mix popover, menus, a picker's
// list) count as the window; a dialog it opens is a window of its own and keeps its keys.

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace talvane {

// Whether `focused` takes Space as typed text: an editable text field or number box.
bool typesSpace(const QWidget* focused);

class SpaceTalk : public QObject {
    Q_OBJECT
  public:
    // `held` is told true when Space goes down and false when it comes up, once each however long
    // the key is held. Watches the application's key events from construction on.
    SpaceTalk(QWidget* window, std::function<void(bool)> held, QObject* parent = nullptr);
    ~SpaceTalk() override;

    bool talking() const { return talking_; }
    // Ends a hold whose key-up will never come here (the window closed or lost the keyboard).
    void release();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool inWindow(const QWidget* widget) const;
    QPointer<QWidget> window_;
    std::function<void(bool)> held_;
    bool talking_ = false;
};

}  // namespace talvane

#pragma once

// The director's calls: one card per incoming call, open private line and ping, then a strip for
// the director's own outgoing call. Shows nothing at all when there is nothing to show. The
// window that shows the panel says how far apart its cards stand, as it does for its own blocks.

#include <QStringList>
#include <QWidget>

#include "kit/keyed_widgets.hpp"

namespace talvane {

class DirectorStation;

class CallsPanel : public QWidget {
    Q_OBJECT
  public:
    CallsPanel(DirectorStation& station, int spacing, QWidget* parent = nullptr);
    void refresh();
    // The cards' keys in order ("call-7", "line-pl-3", "ping-9", "outgoing"), for tests.
    QStringList itemKeys() const;
    // The card or strip of a key of `itemKeys`, or null.
    QWidget* item(const QString& key) const { return items_.find(key); }
    // The keys of the incoming calls, in order.
    QStringList callKeys() const;
    // What of an incoming call's card must be in view to answer it: the caller's name, Decline
    // and Answer. Empty for any other key.
    QWidgetList answerParts(const QString& key) const;
    // How tall the panel stands from its top to the end of the last incoming call's card, with
    // every card at its own height; 0 without a call.
    int heightThroughCalls() const;

  private:
    DirectorStation& station_;
    KeyedWidgets<QString> items_;
};

}  // namespace talvane

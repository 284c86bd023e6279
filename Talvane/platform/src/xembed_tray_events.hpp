#pragma once

// The X11 events that say an XEmbed tray went or came: the window that owns the selection
// `_NET_SYSTEM_TRAY_S<screen>` is destroyed (its panel closed or restarting), or a new owner
// announces itself with a MANAGER message to the root window. Read on the toolkit's own X
// connection, before the toolkit's tray tracker sees the same events.

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace talvane {

class XEmbedTrayEvents final : public QAbstractNativeEventFilter {
  public:
    // Null unless the application runs on X11. `changed` runs on the main thread.
    static std::unique_ptr<XEmbedTrayEvents> follow(std::function<void()> changed);
    ~XEmbedTrayEvents() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    XEmbedTrayEvents(xcb_connection_t* connection, std::function<void()> changed);
    // Notes the selections' current owners and asks for their destruction to be reported.
    void watchOwners();

    xcb_connection_t* connection_;
    std::function<void()> changed_;
    std::uint32_t manager_ = 0;
    std::vector<std::uint32_t> selections_;  // one per X screen
    // Every window that owned a selection, until its destruction is seen: a new owner's MANAGER
    // message can be handled before the old owner's DestroyNotify, which must still count.
    std::vector<std::uint32_t> owners_;
};

}  // namespace talvane

// The tray watch on a real X server: a stand-in XEmbed tray (an X client that owns the tray
// selection, as a panel's tray does) goes and comes back, and the application's own probe, the
// toolkit's, follows it.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt_wait.hpp"
#include "platform/tray_watch.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// An XEmbed tray on its own connection: a window that owns `_NET_SYSTEM_TRAY_S<screen>` and has
// announced itself to the root window with a MANAGER message. It docks nothing. Destroying it is
// what a panel that closes or restarts does.
class StandInTray {
  public:
    StandInTray() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
        const xcb_window_t root = screens.data->root;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
        xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);

        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = root;
        announce.type = atom("MANAGER");
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection;
        announce.data.data32[2] = window_;
        xcb_send_event(connection_, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        sync();
    }
    ~StandInTray() {
        xcb_destroy_window(connection_, window_);
        sync();
        xcb_disconnect(connection_);
    }
    StandInTray(const StandInTray&) = delete;
    StandInTray& operator=(const StandInTray&) = delete;

  private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }
    // Returns once the server has handled every request so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
};

TEST(TrayWatchOnX11, FollowsAnXEmbedTrayGoingAndComingBack) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto tray = std::make_unique<StandInTray>();
    TrayWatch watch([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    ASSERT_TRUE(watch.available());
    std::vector<bool> changes;
    QObject::connect(&watch, &TrayWatch::availabilityChanged,
                     [&](bool available) { changes.push_back(available); });

    // The panel closes.
    tray.reset();
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 1; }));
    EXPECT_EQ(changes, std::vector<bool>{false});
    // It comes back, and goes again: its new window is followed as well.
    tray = std::make_unique<StandInTray>();
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    tray.reset();
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 3; }));
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(watch.available());
}

}  // namespace
}  // namespace talvane

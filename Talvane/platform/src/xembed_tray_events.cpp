/*
 * Reports changes of the tray owner through a callback. follow() builds the object only where
 * there is an X connection; the constructor interns the atoms, records the present owners and then
 * installs the event filter. Each matching event updates owners_ through another look at the
 * selections before changed_ runs, and is still passed on.
 */
#include "xembed_tray_events.hpp"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>

namespace talvane {

namespace {

// Waits for the X server's answer. The 0 asks for the atom to be created if it doesn't exist, so
// this works before any tray has run. The reply belongs to the caller and must be freed.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

bool holds(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::unique_ptr<XEmbedTrayEvents> XEmbedTrayEvents::follow(std::function<void()> changed) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 =
        application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<XEmbedTrayEvents>(
        new XEmbedTrayEvents(x11->connection(), std::move(changed)));
}

XEmbedTrayEvents::XEmbedTrayEvents(xcb_connection_t* connection, std::function<void()> changed)
    : connection_(connection), changed_(std::move(changed)) {
    manager_ = internAtom(connection_, "MANAGER");
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection_));
    for (int screen = 0; screen < screens; ++screen)
        selections_.push_back(
            internAtom(connection_, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen)));
    watchOwners();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEmbedTrayEvents::~XEmbedTrayEvents() {
    // The application object may already be gone when this is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void XEmbedTrayEvents::watchOwners() {
    for (const xcb_atom_t selection : selections_) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection), nullptr);
        if (!reply) continue;
        const xcb_window_t owner = reply->owner;
        std::free(reply);
        // Owners already in the list have had their events requested.
        if (owner == XCB_WINDOW_NONE || holds(owners_, owner)) continue;
        // The same events the toolkit's tray tracker asks for on that window, so asking again
        // changes nothing for it.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, owner, XCB_CW_EVENT_MASK, &mask);
        owners_.push_back(owner);
    }
    // Requests wait in xcb's buffer; without the flush the server might learn of the mask too late
    // to report a destruction.
    xcb_flush(connection_);
}

bool XEmbedTrayEvents::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as MANAGER messages are: 161 becomes 33,
    // XCB_CLIENT_MESSAGE.
    switch (event->response_type & ~0x80) {
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (!holds(owners_, destroyed->window)) return false;
            // X can reuse window ids, and a stale entry would make watchOwners() skip a new owner
            // with the same id.
            std::erase(owners_, destroyed->window);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* announced = static_cast<const xcb_client_message_event_t*>(message);
            // In a MANAGER message the second 32-bit value names the selection that was taken.
            if (announced->type != manager_ || announced->format != 32 ||
                !holds(selections_, announced->data.data32[1]))
                return false;
            break;
        }
        default:
            return false;
    }
    watchOwners();
    changed_();
    // The toolkit's own tray tracker needs the event as well.
    return false;
}

}  // namespace talvane

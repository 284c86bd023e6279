/*
 * Connects the setup views to the application by relaying the server's status changes and
 * forwarding each apply to the function handed in.
 */
#include "setup/show_setup_host.hpp"

namespace talvane {

ModelShowSetupHost::ModelShowSetupHost(ShowConfigStore& show, QuorvelLink& quorvel,
                                       ServerController& server, Apply apply, QObject* parent)
    : ShowSetupHost(parent),
      show_(show),
      quorvel_(quorvel),
      server_(server),
      apply_(std::move(apply)) {
    connect(&server_, &ServerController::statusChanged, this, &ShowSetupHost::statusChanged);
}

const std::optional<TalvaneStatus>& ModelShowSetupHost::status() const {
    return server_.status();
}

void ModelShowSetupHost::applyShow(const ShowConfig& config) {
    // Calling an empty std::function would throw, so without one an apply does nothing.
    if (apply_) apply_(config);
}

}  // namespace talvane

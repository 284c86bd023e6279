#pragma once

// Whether the application shows itself as a regular application or lives in the tray only, as
// windows come and go. A pure decision over the windows' facts; the application applies it.

#include <optional>
#include <vector>

namespace talvane {

enum class ActivationPolicy { Regular, Accessory };

struct WindowFacts {
    bool panel = false;  // popups and tool windows never count
    bool titled = true;  // has a title bar
    bool visible = false;
    bool minimized = false;

    bool operator==(const WindowFacts&) const = default;
};

struct ActivationStep {
    std::optional<ActivationPolicy> setPolicy;  // nothing when the policy is right already
    bool activate = false;                      // bring the application to the front

    bool operator==(const ActivationStep&) const = default;
};

// Regular while a titled, non-panel window is visible or minimised; else accessory.
ActivationPolicy wantedActivationPolicy(const std::vector<WindowFacts>& windows);

ActivationStep decideActivation(const std::vector<WindowFacts>& windows, ActivationPolicy current);

}  // namespace talvane

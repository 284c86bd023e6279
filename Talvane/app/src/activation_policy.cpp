/*
 * Judges from plain window facts whether the application should be Regular or Accessory, and
 * returns the change needed without applying it.
 */
#include "app/activation_policy.hpp"

#include <algorithm>

namespace talvane {

ActivationPolicy wantedActivationPolicy(const std::vector<WindowFacts>& windows) {
    const bool anyCounts = std::any_of(windows.begin(), windows.end(), [](const WindowFacts& w) {
        // Minimized counts as well as visible, so minimizing the last titled window keeps Regular.
        return !w.panel && w.titled && (w.visible || w.minimized);
    });
    return anyCounts ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
}

ActivationStep decideActivation(const std::vector<WindowFacts>& windows, ActivationPolicy current) {
    const ActivationPolicy wanted = wantedActivationPolicy(windows);
    if (wanted == current) return {};
    return {wanted, wanted == ActivationPolicy::Regular};
}

}  // namespace talvane

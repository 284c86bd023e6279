/*
 * Centres a window, frame included, in the area holding a given point, or in the first area if
 * none does.
 */
#include "app/window_placement.hpp"

#include <algorithm>

namespace talvane {

QRect placeWindow(const WindowPlacement& window, const std::vector<QRect>& areas, QPoint near) {
    if (areas.empty()) return QRect(QPoint(0, 0), window.size);
    const auto holding =
        std::find_if(areas.begin(), areas.end(), [&](const QRect& a) { return a.contains(near); });
    const QRect area = holding == areas.end() ? areas.front() : *holding;
    // The room for the window itself once its frame is inside the area.
    const QRect room = area.marginsRemoved(window.frame);
    // The minimum is applied last, so it wins even when the room is smaller.
    const QSize size =
        window.size.boundedTo(room.size()).expandedTo(window.minimum).expandedTo(QSize(1, 1));
    // A window wider than the room starts at its left edge instead of spilling over both sides.
    const int x = std::max(room.left(), room.left() + (room.width() - size.width()) / 2);
    const int y = std::max(room.top(), room.top() + (room.height() - size.height()) / 2);
    return QRect(QPoint(x, y), size);
}

}  // namespace talvane

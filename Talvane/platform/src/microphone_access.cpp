/*
 * Answers every request for microphone access with yes, later from the event loop rather than
 * inside the call.
 */
#include "platform/microphone_access.hpp"

#include <QTimer>
#include <utility>

namespace talvane {

void GrantedMicrophoneAccess::requestAccess(QObject* owner,
                                            std::function<void(bool granted)> answer) {
    QTimer::singleShot(0, owner, [answer = std::move(answer)] { answer(true); });
}

}  // namespace talvane

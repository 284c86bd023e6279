#pragma once

// Permission to record from the microphone. Linux desktops ask nothing of an application outside
// a sandbox, so the real one always grants; the seam stays so that the model's start-up can be
// tested with an answer that comes late or says no.

#include <QObject>
#include <functional>

namespace talvane {

class MicrophoneAccess {
  public:
    virtual ~MicrophoneAccess() = default;

    virtual bool isAuthorized() const = 0;
    // Asks for access. `answer` runs later on the main thread, never if `owner` died first.
    virtual void requestAccess(QObject* owner, std::function<void(bool granted)> answer) = 0;
};

class GrantedMicrophoneAccess final : public MicrophoneAccess {
  public:
    bool isAuthorized() const override { return true; }
    void requestAccess(QObject* owner, std::function<void(bool granted)> answer) override;
};

}  // namespace talvane

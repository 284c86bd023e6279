#pragma once

// The login item and the microphone permission as the test sets them; the microphone holds its
// answer until the test gives it.

#include <QObject>
#include <functional>
#include <optional>

#include "platform/journal.hpp"
#include "platform/login_item.hpp"
#include "platform/microphone_access.hpp"

namespace talvane::testing {

class FakeLoginItem final : public LoginItem {
  public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool on) override {
        if (failure) return failure;
        enabled = on;
        return std::nullopt;
    }
    bool enabled = false;
    std::optional<QString> failure;
};

class FakeMicrophoneAccess final : public MicrophoneAccess {
  public:
    explicit FakeMicrophoneAccess(Journal* journal = nullptr) : journal_(journal) {}
    bool isAuthorized() const override { return authorized; }
    void requestAccess(QObject*, std::function<void(bool)> reply) override {
        note(journal_, QStringLiteral("microphone.request"));
        answer = std::move(reply);
    }
    bool authorized = false;
    std::function<void(bool)> answer;

  private:
    Journal* journal_;
};

}  // namespace talvane::testing

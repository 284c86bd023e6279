#pragma once

// The program feeds: their runners in the order they were added, and the saved list under the
// user default "feeds". Created with the application model; none runs until a server is given.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_input.hpp"
#include "feeds/feed_runner.hpp"

namespace talvane {

class UserDefaults;

class FeedStore : public QObject {
    Q_OBJECT
  public:
    static inline const QString feedsKey = QStringLiteral("feeds");

    // Loads the saved feeds (an unreadable list loads as none); starts nothing.
    FeedStore(UserDefaults& defaults, FeedEnvironment environment, QObject* parent = nullptr);
    ~FeedStore() override;

    std::vector<FeedRunner*> runners() const;
    const std::optional<QString>& server() const { return server_; }

    // A feed on `input`, or on the first input there is; none when the computer has no input.
    FeedRunner* add(const std::optional<AudioInput>& input = std::nullopt);
    void save();
    // Stops the runner, lets it go and saves the list without it.
    void remove(FeedRunner* runner);
    // Records the server and restarts every runner with it.
    void setServer(const QString& server);
    // The runners whose engine gave up join the recorded server again; the others go on.
    void rejoin();
    // Forgets the server without touching the runners (when the application quits).
    void clearServer();
    // Stops every runner; the server stays recorded.
    void stop();
    // The feeds' join holds, for the application's word once the server holds its port.
    void addHeldJoins(HeldJoins& holds);

  signals:
    void runnersChanged();
    void serverChanged();

  private:
    UserDefaults& defaults_;
    FeedEnvironment environment_;
    std::vector<std::unique_ptr<FeedRunner>> runners_;
    std::optional<QString> server_;
};

}  // namespace talvane

#pragma once

// One running copy of the application per user. Two copies would each end the other's media server
// as a stale one at start, over and over, dropping every station each time; so the first launch
// holds a lock in the user's runtime folder and listens on a local socket beside it, and a later
// launch asks that copy, through the socket, to show its main window and then ends.

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace talvane {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Claim {
        // This is the one copy: it holds the lock and hears later launches.
        first,
        // Another copy runs and has shown its window: this one should end.
        handedOver,
        // Another copy holds the lock but did not answer in time.
        unanswered,
    };

    // The lock and the socket live in `folder`, named after `name`.
    SingleInstance(const QString& folder, const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "<runtime folder>/talvane": the lock and socket of this user's copy.
    static std::unique_ptr<SingleInstance> forCurrentUser();

    // Takes the lock, or hands over to the copy that holds it. Blocks for at most `deadline`
    // while the running copy answers; meant to run before anything else of the application starts.
    // A lock left by a copy that ended without letting go (a crash, a kill) is taken over.
    Claim claim(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    QString lockPath() const;
    QString socketPath() const;

  signals:
    // A later launch asked this copy to show itself.
    void showRequested();

  private:
    bool listen();
    void answer(class QLocalSocket* socket);
    // Nothing when no copy listens on the socket (yet, or any more).
    std::optional<Claim> handOver(const QDeadlineTimer& until);

    QString folder_;
    QString name_;
    QLockFile lock_;
    QLocalServer server_;
};

}  // namespace talvane

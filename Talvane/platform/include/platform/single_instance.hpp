#pragma once

// One running copy of the application per user. Two copies would each end the other's media server
// as a stale one at start, over and over, dropping every station each time; so the first launch
// holds a lock in the user's runtime folder and listens on a local socket beside it, and a later
// launch asks that copy, through the socket, to show its main window and then ends. Where the
// runtime folder can't be written, the lock lives in a private folder of the user's cache instead;
// where no lock can be made at all, the application does not run unguarded.

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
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
        // No lock could be made in any of the folders: this copy can't tell whether another runs.
        noLock,
    };

    // The lock and the socket live in `folder`, named after `name`.
    SingleInstance(const QString& folder, const QString& name, QObject* parent = nullptr);
    // In the first of `folders` where a lock can be made (or is held). Every copy of the user
    // tries the same folders in the same order, so all meet at the same lock.
    SingleInstance(const QStringList& folders, const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "<runtime folder>/talvane.lock", else "<cache folder>/talvane/talvane.lock" (the folder made
    // for its owner alone): the lock and socket of this user's copy.
    static std::unique_ptr<SingleInstance> forCurrentUser();

    // Takes the lock, or hands over to the copy that holds it. Blocks for at most `deadline`
    // while the running copy answers; meant to run before anything else of the application starts.
    // A lock left by a copy that ended without letting go (a crash, a kill) is taken over.
    Claim claim(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // In the folder the lock was made in; before `claim`, in the first folder.
    QString lockPath() const;
    QString socketPath() const;
    const QStringList& folders() const { return folders_; }

    // Why the application does not start after `Claim::noLock`.
    QString noLockText() const;

  signals:
    // A later launch asked this copy to show itself.
    void showRequested();

  private:
    bool listen();
    void answer(class QLocalSocket* socket);
    // Nothing when no copy listens on the socket (yet, or any more).
    std::optional<Claim> handOver(const QDeadlineTimer& until);
    // Makes the lock in the folder at `index` (made when missing); whether it was taken.
    bool useFolder(qsizetype index);

    QStringList folders_;
    QString folder_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace talvane

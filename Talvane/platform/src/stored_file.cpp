#include "platform/stored_file.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane {

namespace {

QString systemWords(int error) { return qt_error_string(error); }

}  // namespace

std::optional<QString> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                             mode_t permissions) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary =
        target + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    // O_EXCL: never written through a file or link someone else put there. The mode holds from
    // the first moment, so a private file is never readable by others, not even half-written.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0) return systemWords(errno);

    int error = 0;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        data += written;
        left -= written;
    }
    // A file system may take the bytes into its cache and refuse them only when they go to disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.constData(), target.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return systemWords(error);
    }
    // The rename itself reaches the disk with the folder's entry; a failure here cannot be undone
    // and the new content is in place for everyone who reads it now.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::variant<QByteArray, QString> readWholeFile(const QString& path) {
    // O_NONBLOCK: a named pipe in the file's place would otherwise hold open() until something
    // writes to it, before any window is up. Only a regular file is read, in blocking mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return systemWords(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return systemWords(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return systemWords(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return systemWords(error);
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return systemWords(error);
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

std::optional<QString> moveAsideUnreadable(const QString& path, qint64 secondsSince1970,
                                           int names) {
    const QFileInfo info(path);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".json"))) name.chop(5);
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n <= names; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
        const QString aside = info.dir().filePath(
            name + QStringLiteral(".unreadable-%1%2.json").arg(secondsSince1970).arg(suffix));
        const QByteArray to = QFile::encodeName(aside);
        // Never over a file moved aside earlier in the same second, nor over anything else that
        // took the name between a look and the move.
        const int moved =
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (moved == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system without a rename that refuses to replace: look first.
        struct stat existing {};
        if (::lstat(to.constData(), &existing) == 0) continue;
        if (std::rename(from.constData(), to.constData()) != 0) return std::nullopt;
        return aside;
    }
    return std::nullopt;
}

}  // namespace talvane

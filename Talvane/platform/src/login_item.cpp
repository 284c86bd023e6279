/*
 * Starts the application at login by keeping a desktop entry in the autostart folder. The file
 * itself is the only state: isEnabled reads it back, and setEnabled writes or removes it.
 * autostartEntry builds the text and refuses a path that can't be written on one line.
 */
#include "platform/login_item.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <utility>
#include <variant>

#include "platform/stored_file.hpp"

namespace talvane {

namespace {

constexpr auto kEntryName = "talvane.desktop";

// A line break in the path would end the Exec line and let the rest of the path be read as further
// keys.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

// The Exec key takes a command line: the path goes in double quotes with `"`, `` ` ``, `$` and
// `\` escaped, `%` doubled (field codes), and then every backslash doubled again because the key's
// value is itself an escaped string.
QString quotedExecArgument(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    // This has to come after the loop so that it also doubles the backslashes added there:
    // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b", while one backslash in the path ends up
    // as four.
    return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

}  // namespace

std::optional<QString> autostartEntry(const QString& executable) {
    if (executable.isEmpty() || hasControlCharacter(executable)) return std::nullopt;
    // A single arg call fills the template, so a percent sign inside the path isn't taken for
    // another placeholder.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Talvane\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(executable));
}

AutostartLoginItem::AutostartLoginItem(QString autostartFolder, QString executable)
    : folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

QString AutostartLoginItem::userAutostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString AutostartLoginItem::entryPath() const {
    return QDir(folder_).filePath(QString::fromLatin1(kEntryName));
}

bool AutostartLoginItem::isEnabled() const {
    const auto read = readWholeFile(entryPath());
    // A missing or unreadable entry counts as switched off.
    if (!std::holds_alternative<QByteArray>(read)) return false;
    // The desktop may switch an entry off instead of deleting it.
    const QByteArray& text = std::get<QByteArray>(read);
    // The leading newline ties each key to the start of a line, so a commented-out #Hidden=true
    // doesn't switch the entry off.
    return !text.contains("\nHidden=true") && !text.contains("\nX-GNOME-Autostart-enabled=false");
}

std::optional<QString> AutostartLoginItem::setEnabled(bool enabled) {
    if (!enabled) {
        QFile file(entryPath());
        // A file that is already missing counts as success, so switching off twice is no error.
        if (!file.exists() || file.remove()) return std::nullopt;
        return QStringLiteral("Couldn't remove the login item (%1)").arg(file.errorString());
    }
    // Built before the disk is touched, so a refused path leaves the folder and any earlier entry
    // as they were.
    const std::optional<QString> entry = autostartEntry(executable_);
    if (!entry)
        return QStringLiteral(
            "Couldn't register the login item (the application's path holds a control character)");
    if (!QDir().mkpath(folder_))
        return QStringLiteral("Couldn't create the autostart folder (%1)").arg(folder_);
    // The whole entry is replaced, which also drops a Hidden=true or a false autostart flag left
    // by the desktop.
    if (const auto error = replaceFileAtomically(entryPath(), entry->toUtf8(), 0644))
        return QStringLiteral("Couldn't write the login item (%1)").arg(*error);
    return std::nullopt;
}

}  // namespace talvane

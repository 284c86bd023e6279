#include "model/station_name.hpp"

#include "platform/typed_name.hpp"

namespace talvane {

namespace {

bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QString initialStationName(const std::optional<QString>& stored,
                           const std::optional<QString>& computerName) {
    // The settings file may have been edited by hand: the media server is started with this
    // name, and a control character in it would cut or break it there.
    if (stored) return withoutControlCharacters(*stored);
    // The name the computer is known by on its network (its pretty hostname, else its host
    // name), as it stands but for control characters.
    if (computerName) return withoutControlCharacters(*computerName);
    return QStringLiteral("Talvane");
}

QString trimStationName(const QString& name) {
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isBlank(name[begin])) ++begin;
    while (end > begin && isBlank(name[end - 1])) --end;
    return name.mid(begin, end - begin);
}

bool isSoundStationName(const QString& name) {
    if (name.startsWith(u'-')) return false;
    return !holdsControlCharacters(name);
}

}  // namespace talvane

#pragma once

// Names a person types (the station's, the director's) travel on to the media server and to
// every phone's crew list: a NUL would cut the server's name short, a line break would forge a
// line of a log or a list.

#include <QString>

namespace talvane {

// The name with every control character (C0, DEL, C1) taken out; everything else as it stands.
QString withoutControlCharacters(const QString& name);

}  // namespace talvane

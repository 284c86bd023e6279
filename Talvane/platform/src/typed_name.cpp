#include "platform/typed_name.hpp"

namespace talvane {

QString withoutControlCharacters(const QString& name) {
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name)
        if (c.category() != QChar::Other_Control) kept.append(c);
    return kept;
}

}  // namespace talvane

#include "platform/typed_name.hpp"

#include "text/text.hpp"

namespace talvane {

QString withoutControlCharacters(const QString& name) {
    QString kept;
    kept.reserve(name.size());
    // Every character kept out is in the first plane: no surrogate half is ever one of them.
    for (const QChar c : name)
        if (!text::is_kept_out_of_names(c.unicode())) kept.append(c);
    return kept;
}

bool holdsControlCharacters(const QString& name) {
    for (const QChar c : name)
        if (text::is_kept_out_of_names(c.unicode())) return true;
    return false;
}

TypedNameValidator::State TypedNameValidator::validate(QString& input, int&) const {
    return holdsControlCharacters(input) ? Invalid : Acceptable;
}

}  // namespace talvane

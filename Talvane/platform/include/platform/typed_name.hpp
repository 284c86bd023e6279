#pragma once

// Names a person types (the station's, the director's) travel on to the media server and to
// every phone's crew list: a NUL would cut the server's name short, a line break or a line
// separator would forge a line of a log or a list, and a bidirectional control would reverse the
// text shown after the name.

#include <QString>
#include <QValidator>

namespace talvane {

// The name with every control character (C0, DEL, C1), line and paragraph separator and
// bidirectional control taken out; everything else as it stands.
QString withoutControlCharacters(const QString& name);
// Whether the name holds one of the characters `withoutControlCharacters` takes out.
bool holdsControlCharacters(const QString& name);

// For a field where such a name is typed: a text holding one of those characters, typed or
// pasted, is refused as it comes.
class TypedNameValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

}  // namespace talvane

#pragma once

// The four type families of every view, each falling back to the system's font of the same
// design when the family is not installed. Sizes are points; one point is one
// device-independent pixel.

#include <QFont>
#include <QSet>
#include <QString>

namespace talvane {

class Typeface {
  public:
    enum class Design { Default, Serif, Monospaced };

    static QFont display(qreal size, QFont::Weight weight);
    static QFont sans(qreal size, QFont::Weight weight);
    static QFont mono(qreal size, QFont::Weight weight);
    // Always italic.
    static QFont serif(qreal size);
    // `family` when the font database lists it exactly (case and spaces as written), else the
    // system font of `design`.
    static QFont custom(Design design, const QString& family, qreal size, QFont::Weight weight);

    // The families the font database lists, read once per process.
    static const QSet<QString>& installedFamilies();

    // Registers every font file (.woff2, .woff, .ttf, .otf) in `folder` with the application; the
    // files of one face (one family, weight and style, each with a part of the characters) become
    // one font. Call before the first font is asked for. Returns how many files were registered.
    static int registerFontsIn(const QString& folder);
};

}  // namespace talvane

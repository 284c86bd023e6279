/*
 * Turns a design's font request into a QFont, using the named family when it is known and a system
 * font of the same kind otherwise. registerFontsIn adds font files and records aliases for
 * families registered under longer names. It has to run before the first font is requested,
 * because installedFamilies keeps the list it builds on its first call.
 */
#include "kit/typeface.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QHash>

namespace talvane {
namespace {

const QString displayFamily = QStringLiteral("Bricolage Grotesque");
const QString sansFamily = QStringLiteral("Instrument Sans");
const QString serifFamily = QStringLiteral("Instrument Serif");
const QString monoFamily = QStringLiteral("JetBrains Mono");

// Some packaged font files name their family with a suffix ("Bricolage Grotesque 96pt …"). For
// the files we ship, the designed name stands for the registered family that carries most styles.
QHash<QString, QString>& bundledAliases() {
    static QHash<QString, QString> aliases;
    return aliases;
}

// A name without an alias is returned unchanged.
QString actualFamily(const QString& family) { return bundledAliases().value(family, family); }

}  // namespace

const QSet<QString>& Typeface::installedFamilies() {
    static const QSet<QString> families = [] {
        const QStringList list = QFontDatabase::families();
        QSet<QString> set(list.begin(), list.end());
        // Aliased names are not in the database's own list, so they are added here; otherwise
        // custom would take the fallback for them.
        for (auto it = bundledAliases().cbegin(); it != bundledAliases().cend(); ++it) set.insert(it.key());
        return set;
    }();
    return families;
}

QFont Typeface::custom(Design design, const QString& family, qreal size, QFont::Weight weight) {
    QFont font;
    if (installedFamilies().contains(family)) {
        font = QFont(actualFamily(family));
    } else {
        switch (design) {
            case Design::Default:
                font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
                break;
            case Design::Monospaced:
                font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                break;
            case Design::Serif:
                font = QFont(QStringLiteral("serif"));
                font.setStyleHint(QFont::Serif);
                break;
        }
    }
    // One point of the design is one device-independent pixel, whatever the screen's DPI.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

QFont Typeface::display(qreal size, QFont::Weight weight) {
    return custom(Design::Default, displayFamily, size, weight);
}

QFont Typeface::sans(qreal size, QFont::Weight weight) {
    return custom(Design::Default, sansFamily, size, weight);
}

QFont Typeface::mono(qreal size, QFont::Weight weight) {
    return custom(Design::Monospaced, monoFamily, size, weight);
}

QFont Typeface::serif(qreal size) {
    QFont font = custom(Design::Serif, serifFamily, size, QFont::Normal);
    font.setItalic(true);
    return font;
}

int Typeface::registerFontsIn(const QString& folder) {
    int registered = 0;
    const QStringList files = QDir(folder).entryList(
        {QStringLiteral("*.woff2"), QStringLiteral("*.woff"), QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
        QDir::Files, QDir::Name);
    QSet<QString> registeredFamilies;
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(QDir(folder).filePath(file));
        // A negative id means the file could not be loaded; it is skipped and not counted.
        if (id < 0) continue;
        ++registered;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) registeredFamilies.insert(family);
    }
    for (const QString& designed : {displayFamily, sansFamily, serifFamily, monoFamily}) {
        // A family registered under its exact name needs no alias.
        if (registeredFamilies.contains(designed)) continue;
        QString best;
        qsizetype bestStyles = 0;
        for (const QString& family : registeredFamilies) {
            // The added space demands a whole-word match, so "Instrument Sans Text" would qualify
            // but "Instrument Sansation" would not.
            if (!family.startsWith(designed + QLatin1Char(' '))) continue;
            const qsizetype styles = QFontDatabase::styles(family).size();
            // Starting from 0 with a strict comparison, a family without styles is never picked,
            // and on a tie the first one met stays.
            if (styles > bestStyles) {
                best = family;
                bestStyles = styles;
            }
        }
        if (!best.isEmpty()) bundledAliases().insert(designed, best);
    }
    // Counts loaded files, not families; a folder without matching files gives 0.
    return registered;
}

}  // namespace talvane

#include "kit/typeface.hpp"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QRawFont>
#include <map>
#include <vector>

#include "kit/font_merge.hpp"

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

QString actualFamily(const QString& family) { return bundledAliases().value(family, family); }

// The tables a merged face needs, read through the font engine (which also unpacks WOFF2).
FontTables tablesOf(const QRawFont& font) {
    FontTables tables;
    for (const char* tag : {"head", "hhea", "maxp", "OS/2", "hmtx", "cmap", "loca", "glyf", "post", "name", "gasp",
                            "prep", "cvt ", "fpgm", "GDEF", "GPOS", "GSUB", "STAT", "kern"}) {
        const QByteArray data = font.fontTable(tag);
        if (!data.isEmpty()) tables[QByteArray(tag)] = data;
    }
    return tables;
}

// Registers font data; returns the families it brought, or nothing when the database refused it.
std::optional<QStringList> addFont(const QByteArray& data) {
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0) return std::nullopt;
    return QFontDatabase::applicationFontFamilies(id);
}

}  // namespace

const QSet<QString>& Typeface::installedFamilies() {
    static const QSet<QString> families = [] {
        const QStringList list = QFontDatabase::families();
        QSet<QString> set(list.begin(), list.end());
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
    // A face may come in several files, each with a part of its characters (latin, latin-ext)
    // under one family and weight; the font database would keep only one of them, so such files
    // are joined into one font first.
    struct File {
        QByteArray data;
        QRawFont font;
    };
    std::map<QString, std::vector<File>> faces;
    for (const QString& file : files) {
        QFile in(QDir(folder).filePath(file));
        if (!in.open(QIODevice::ReadOnly)) continue;
        File entry{in.readAll(), {}};
        entry.font.loadFromData(entry.data, 12, QFont::PreferDefaultHinting);
        const QString face = entry.font.isValid()
                                 ? entry.font.familyName() + QLatin1Char('/') + entry.font.styleName() +
                                       QLatin1Char('/') + QString::number(entry.font.weight()) + QLatin1Char('/') +
                                       QString::number(int(entry.font.style()))
                                 : file;
        faces[face].push_back(std::move(entry));
    }
    QSet<QString> registeredFamilies;
    for (auto& [face, parts] : faces) {
        // The part with the basic latin letters leads: its names, metrics and layout rules stay.
        std::stable_sort(parts.begin(), parts.end(), [](const File& x, const File& y) {
            return x.font.supportsCharacter(QLatin1Char('A')) && !y.font.supportsCharacter(QLatin1Char('A'));
        });
        std::optional<FontTables> joined;
        if (parts.size() > 1) {
            joined = tablesOf(parts.front().font);
            for (std::size_t i = 1; joined && i < parts.size(); ++i)
                joined = mergeFontTables(*joined, tablesOf(parts[i].font));
        }
        if (joined) {
            if (const auto families = addFont(fontFile(*joined))) {
                registered += static_cast<int>(parts.size());
                for (const QString& family : *families) registeredFamilies.insert(family);
                continue;
            }
        }
        for (const File& part : parts) {
            if (const auto families = addFont(part.data)) {
                ++registered;
                for (const QString& family : *families) registeredFamilies.insert(family);
            }
        }
    }
    for (const QString& designed : {displayFamily, sansFamily, serifFamily, monoFamily}) {
        if (registeredFamilies.contains(designed)) continue;
        QString best;
        qsizetype bestStyles = 0;
        for (const QString& family : registeredFamilies) {
            if (!family.startsWith(designed + QLatin1Char(' '))) continue;
            const qsizetype styles = QFontDatabase::styles(family).size();
            if (styles > bestStyles) {
                best = family;
                bestStyles = styles;
            }
        }
        if (!best.isEmpty()) bundledAliases().insert(designed, best);
    }
    return registered;
}

}  // namespace talvane

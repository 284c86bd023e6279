#pragma once

// Joins the files that one face of a typeface is shipped in (a basic-latin file and a
// latin-extended one, each holding a part of the face's glyphs under the same family and weight)
// into one TrueType font. Registered separately, two such files are one family and weight to the
// font database, which keeps only one of them: letters from the other then come from a fallback
// face, in another design and weight ("ż" lighter than the "a" beside it).

#include <QByteArray>
#include <map>
#include <optional>

namespace talvane {

// A TrueType font's tables by their four-letter tag.
using FontTables = std::map<QByteArray, QByteArray>;

// One font with every glyph of `first` and those of `second`'s characters that `first` lacks.
// Names, metrics, hinting and layout rules are `first`'s. Nothing when either is not a glyf-based
// TrueType font or a table is malformed.
std::optional<FontTables> mergeFontTables(const FontTables& first, const FontTables& second);

// The tables as a font file (with checksums), ready for the font database.
QByteArray fontFile(const FontTables& tables);

// The character → glyph map of a font's cmap table (Unicode subtables only); empty when malformed.
std::map<char32_t, std::uint16_t> characterMap(const QByteArray& cmap);
// A cmap table for a character → glyph map (the inverse of characterMap).
QByteArray characterMapTable(const std::map<char32_t, std::uint16_t>& characters);

}  // namespace talvane

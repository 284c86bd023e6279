/*
 * Joins two TrueType fonts, each held as a map from table tag to bytes, and writes such a map out
 * as a font file. mergeFontTables cuts both fonts into glyphs with glyphsOf and reads their
 * characters with characterMap, then puts the second font's glyphs behind the first's and rebuilds
 * the tables that depend on glyph numbers. fontFile takes the result and lays out directory, data
 * and checksums. The order matters for "head": its checksum field must be zero when fontFile
 * starts, and mergeFontTables leaves it so. Unusable input comes back as an empty optional or an
 * empty map.
 */
#include "kit/font_merge.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace talvane {
namespace {

// Big-endian reads that answer 0 past the end; callers check sizes where it matters.
std::uint32_t u16(const QByteArray& data, qsizetype at) {
    if (at < 0 || at + 2 > data.size()) return 0;
    return (std::uint32_t(std::uint8_t(data[at])) << 8) | std::uint8_t(data[at + 1]);
}
std::uint32_t u32(const QByteArray& data, qsizetype at) { return (u16(data, at) << 16) | u16(data, at + 2); }
// The cast through int16_t restores the sign: 0xFFFF is read as -1, not 65535.
std::int32_t s16(const QByteArray& data, qsizetype at) { return std::int16_t(u16(data, at)); }

// Overwrites in place, so both bytes must already exist; the reads above tolerate a bad position,
// this does not.
void put16(QByteArray& data, qsizetype at, std::uint32_t value) {
    data[at] = char((value >> 8) & 0xFF);
    data[at + 1] = char(value & 0xFF);
}
void put32(QByteArray& data, qsizetype at, std::uint32_t value) {
    put16(data, at, value >> 16);
    put16(data, at + 2, value & 0xFFFF);
}
void append16(QByteArray& data, std::uint32_t value) {
    data.append(char((value >> 8) & 0xFF));
    data.append(char(value & 0xFF));
}
void append32(QByteArray& data, std::uint32_t value) {
    append16(data, value >> 16);
    append16(data, value & 0xFFFF);
}

// The largest power of two not above `count` (at least 1) and its base-two logarithm, as the
// binary-search fields of font tables want them.
std::pair<std::uint32_t, std::uint32_t> searchPower(std::uint32_t count) {
    // For 11 the loop goes 1, 2, 4, 8 and stops because 16 is above 11, which gives {8, 3}.
    std::uint32_t power = 1, log = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    return {power, log};
}

QByteArray table(const FontTables& tables, const char* tag) {
    const auto it = tables.find(QByteArray(tag));
    return it == tables.end() ? QByteArray() : it->second;
}

// The two vectors run in parallel: the same index, the glyph number, finds a glyph's outline and
// its metrics.
struct Glyphs {
    std::vector<QByteArray> outlines;
    std::vector<std::pair<std::uint32_t, std::int32_t>> metrics;  // advance, left side bearing
};

std::optional<Glyphs> glyphsOf(const FontTables& font) {
    const QByteArray head = table(font, "head"), maxp = table(font, "maxp"), hhea = table(font, "hhea");
    const QByteArray loca = table(font, "loca"), glyf = table(font, "glyf"), hmtx = table(font, "hmtx");
    // These minimum sizes cover the fixed fields read here and also those mergeFontTables later
    // overwrites in its copies of the same tables. A missing table is empty and fails here too.
    if (head.size() < 54 || maxp.size() < 6 || hhea.size() < 36) return std::nullopt;
    const std::uint32_t count = u16(maxp, 4);
    const bool longOffsets = s16(head, 50) == 1;
    // There is one offset more than there are glyphs, because a glyph ends where the next one
    // starts.
    if (loca.size() < qsizetype(count + 1) * (longOffsets ? 4 : 2)) return std::nullopt;
    const std::uint32_t longMetrics = u16(hhea, 34);
    // The first longMetrics glyphs have four bytes each, the rest just a two-byte bearing: 5
    // glyphs with 3 long entries need 12 + 4 = 16 bytes. At least one long entry must exist, since
    // the short ones borrow its advance.
    if (longMetrics == 0 || longMetrics > count || hmtx.size() < qsizetype(longMetrics * 4 + (count - longMetrics) * 2))
        return std::nullopt;
    Glyphs glyphs;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Short offsets are stored halved, so a stored 50 means byte 100.
        const std::uint32_t start = longOffsets ? u32(loca, i * 4) : u16(loca, i * 2) * 2;
        std::uint32_t end = longOffsets ? u32(loca, (i + 1) * 4) : u16(loca, (i + 1) * 2) * 2;
        // Unpacked from WOFF2, the closing offset is not always the table's end; the last glyph
        // runs to the end of the table.
        if (i + 1 == count) end = std::min(end, std::uint32_t(glyf.size()));
        // Equal offsets are fine and give an empty outline, as a space has; offsets that run
        // backwards or past the table reject the whole font.
        if (end < start || end > std::uint32_t(glyf.size())) return std::nullopt;
        glyphs.outlines.push_back(glyf.mid(start, end - start));
        if (i < longMetrics)
            glyphs.metrics.emplace_back(u16(hmtx, i * 4), s16(hmtx, i * 4 + 2));
        else
            glyphs.metrics.emplace_back(glyphs.metrics.back().first, s16(hmtx, longMetrics * 4 + (i - longMetrics) * 2));
    }
    return glyphs;
}

// A composite glyph names its parts by glyph index; those change when the glyph moves.
bool renumberParts(QByteArray& outline, const std::vector<std::uint16_t>& newIndex) {
    // A negative contour count marks a composite. Simple and empty glyphs have no parts, so they
    // count as done.
    if (outline.size() < 10 || s16(outline, 0) >= 0) return true;
    qsizetype at = 10;
    for (;;) {
        if (at + 4 > outline.size()) return false;
        const std::uint32_t flags = u16(outline, at);
        const std::uint32_t part = u16(outline, at + 2);
        if (part >= newIndex.size()) return false;
        put16(outline, at + 2, newIndex[part]);
        // Each part is as long as its flags say: four bytes of flags and index, two or four of
        // placement, then an optional scale of two, four or eight. Flags 0x0029 give 4 + 4 + 2 =
        // 10 bytes, and the 0x0020 among them announces another part.
        at += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008) at += 2;
        else if (flags & 0x0040) at += 4;
        else if (flags & 0x0080) at += 8;
        if (!(flags & 0x0020)) return true;
    }
}

}  // namespace

QByteArray characterMapTable(const std::map<char32_t, std::uint16_t>& characters) {
    // Format 4 for the basic plane, in runs of consecutive characters on consecutive glyphs.
    struct Run {
        std::uint32_t first, last;
        std::int32_t delta;
    };
    std::vector<Run> runs;
    bool beyondBasicPlane = false;
    for (const auto& [character, glyph] : characters) {
        // 0xFFFF is left out of the runs as well, because the closing segment below occupies it.
        if (character > 0xFFFE) {
            beyondBasicPlane = true;
            continue;
        }
        // A run needs one delta throughout: characters 65 to 67 on glyphs 10 to 12 all give -55
        // and share a run. The map's ascending order is what puts neighbours side by side and
        // keeps the segments sorted.
        const std::int32_t delta = std::int32_t(glyph) - std::int32_t(character);
        if (!runs.empty() && runs.back().last + 1 == character && runs.back().delta == delta)
            runs.back().last = character;
        else
            runs.push_back({character, character, delta});
    }
    // Format 4 must end with a segment for 0xFFFF; the delta of 1 wraps it round to glyph 0.
    runs.push_back({0xFFFF, 0xFFFF, 1});
    const std::uint32_t segments = std::uint32_t(runs.size());
    const auto [power, log] = searchPower(segments);
    QByteArray basic;
    append16(basic, 4);
    // The length is 14 bytes of header, 2 of padding and four two-byte arrays with an entry per
    // segment.
    append16(basic, 16 + segments * 8);
    append16(basic, 0);
    // With 5 segments these four fields become 10, 8, 2 and 2.
    append16(basic, segments * 2);
    append16(basic, power * 2);
    append16(basic, log);
    append16(basic, segments * 2 - power * 2);
    for (const Run& run : runs) append16(basic, run.last);
    // The padding word between the end and start arrays; characterMap steps over it with its + 2.
    append16(basic, 0);
    for (const Run& run : runs) append16(basic, run.first);
    for (const Run& run : runs) append16(basic, std::uint32_t(run.delta) & 0xFFFF);
    // A zero range offset means that the glyph comes from the delta alone.
    for (std::size_t i = 0; i < runs.size(); ++i) append16(basic, 0);

    QByteArray full;
    if (beyondBasicPlane) {
        // Each group is first character, last character, first glyph. The basic plane is repeated
        // here because a reader that picks this subtable, as characterMap does, doesn't look at
        // the other.
        std::vector<std::array<std::uint32_t, 3>> groups;
        for (const auto& [character, glyph] : characters) {
            if (!groups.empty() && groups.back()[1] + 1 == character &&
                groups.back()[2] + (character - groups.back()[0]) == glyph)
                groups.back()[1] = character;
            else
                groups.push_back({std::uint32_t(character), std::uint32_t(character), glyph});
        }
        append16(full, 12);
        append16(full, 0);
        append32(full, 16 + std::uint32_t(groups.size()) * 12);
        append32(full, 0);
        append32(full, std::uint32_t(groups.size()));
        for (const auto& group : groups)
            for (std::uint32_t value : group) append32(full, value);
    }

    QByteArray cmap;
    const std::uint32_t subtables = beyondBasicPlane ? 2 : 1;
    append16(cmap, 0);
    append16(cmap, subtables);
    // Offsets count from the start of the table: with two subtables the first one begins at 4 + 2
    // * 8 = 20.
    const std::uint32_t first = 4 + subtables * 8;
    append16(cmap, 3);
    append16(cmap, 1);
    append32(cmap, first);
    if (beyondBasicPlane) {
        append16(cmap, 3);
        append16(cmap, 10);
        append32(cmap, first + std::uint32_t(basic.size()));
    }
    cmap += basic;
    cmap += full;
    return cmap;
}

namespace {

// Adds the data as big-endian 32-bit words, wrapping on overflow, with a short last word filled up
// with zeros: the bytes 00 00 00 01 02 give 0x00000001 + 0x02000000 = 0x02000001.
std::uint32_t checksum(const QByteArray& data) {
    std::uint32_t sum = 0;
    for (qsizetype at = 0; at < data.size(); at += 4) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word = (word << 8) | (at + i < data.size() ? std::uint8_t(data[at + i]) : 0u);
        sum += word;
    }
    return sum;
}

}  // namespace

// Prefers format 12, which can reach past the basic plane, and falls back to format 4. An empty
// map means that no usable subtable was found or that its arrays don't fit the data.
std::map<char32_t, std::uint16_t> characterMap(const QByteArray& cmap) {
    std::map<char32_t, std::uint16_t> characters;
    const std::uint32_t subtables = u16(cmap, 2);
    qsizetype format4 = -1, format12 = -1;
    for (std::uint32_t i = 0; i < subtables; ++i) {
        const std::uint32_t platform = u16(cmap, 4 + i * 8), encoding = u16(cmap, 6 + i * 8);
        const qsizetype at = u32(cmap, 8 + i * 8);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode || at >= cmap.size()) continue;
        if (u16(cmap, at) == 12) format12 = at;
        else if (u16(cmap, at) == 4) format4 = at;
    }
    if (format12 >= 0) {
        const std::uint32_t groups = u32(cmap, format12 + 12);
        if (format12 + 16 + qsizetype(groups) * 12 > cmap.size()) return {};
        for (std::uint32_t g = 0; g < groups; ++g) {
            const qsizetype at = format12 + 16 + g * 12;
            const std::uint32_t first = u32(cmap, at), last = u32(cmap, at + 4), glyph = u32(cmap, at + 8);
            if (last < first || last - first > 0x10FFFF) return {};
            for (std::uint32_t c = first; c <= last; ++c) characters[c] = std::uint16_t(glyph + (c - first));
        }
        return characters;
    }
    if (format4 < 0) return characters;
    const std::uint32_t segments = u16(cmap, format4 + 6) / 2;
    // For 3 segments the arrays start 14, 22, 28 and 34 bytes into the subtable.
    const qsizetype ends = format4 + 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                    ranges = deltas + segments * 2;
    if (ranges + qsizetype(segments) * 2 > cmap.size()) return {};
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t last = u16(cmap, ends + s * 2), first = u16(cmap, starts + s * 2);
        const std::uint32_t delta = u16(cmap, deltas + s * 2), range = u16(cmap, ranges + s * 2);
        if (first == 0xFFFF) continue;
        for (std::uint32_t c = first; c <= last; ++c) {
            std::uint32_t glyph = 0;
            if (range == 0) {
                // The sum wraps at 16 bits, which is how negative deltas work: 65 + 0xFFC9 is
                // 0x1000A, so glyph 10.
                glyph = (c + delta) & 0xFFFF;
            } else {
                // The range offset counts from its own place in the array, hence the s * 2. A
                // position past the data reads as 0, which means no glyph.
                const qsizetype at = ranges + s * 2 + range + (c - first) * 2;
                glyph = u16(cmap, at);
                if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
            }
            // Characters on glyph 0 stay out of the map, so a merge can still fill them from the
            // other font.
            if (glyph != 0) characters[c] = std::uint16_t(glyph);
        }
    }
    return characters;
}

std::optional<FontTables> mergeFontTables(const FontTables& first, const FontTables& second) {
    const auto a = glyphsOf(first);
    const auto b = glyphsOf(second);
    if (!a || !b) return std::nullopt;
    const auto aCharacters = characterMap(table(first, "cmap"));
    const auto bCharacters = characterMap(table(second, "cmap"));
    // Past this point the character map is never empty, which the begin() and rbegin() calls
    // further down rely on.
    if (aCharacters.empty()) return std::nullopt;

    // `first`'s glyphs keep their numbers (its layout rules refer to them); `second`'s follow,
    // all but its empty-box glyph 0, which is the same in every face.
    std::vector<std::uint16_t> moved(b->outlines.size(), 0);
    Glyphs merged = *a;
    // If `first` has 100 glyphs, glyph 1 of `second` becomes 100 and glyph 2 becomes 101; moved[0]
    // stays 0 and so points at `first`'s own glyph 0.
    for (std::size_t i = 1; i < b->outlines.size(); ++i) {
        // The glyph count has to fit the 16-bit field in "maxp".
        if (merged.outlines.size() >= 0xFFFF) return std::nullopt;
        moved[i] = std::uint16_t(merged.outlines.size());
        merged.outlines.push_back(b->outlines[i]);
        merged.metrics.push_back(b->metrics[i]);
    }
    // This waits until `moved` is complete, because a part may have a higher number than the glyph
    // that uses it.
    for (std::size_t i = a->outlines.size(); i < merged.outlines.size(); ++i)
        if (!renumberParts(merged.outlines[i], moved)) return std::nullopt;
    auto characters = aCharacters;
    // emplace leaves existing entries alone, so where both fonts have a character, `first`'s glyph
    // wins.
    for (const auto& [character, glyph] : bCharacters)
        if (glyph < moved.size()) characters.emplace(character, moved[glyph]);

    FontTables out;
    for (const char* tag : {"OS/2", "name", "gasp", "prep", "cvt ", "fpgm", "GDEF", "GPOS", "GSUB", "STAT", "kern"})
        if (const QByteArray t = table(first, tag); !t.isEmpty()) out[QByteArray(tag)] = t;

    QByteArray glyf, loca;
    // Works on a copy, which is padded to a multiple of four. Outlines of 10, 0 and 5 bytes give
    // the offsets 0, 12, 12 and the closing 20.
    for (QByteArray outline : merged.outlines) {
        append32(loca, std::uint32_t(glyf.size()));
        while (outline.size() % 4) outline.append('\0');
        glyf += outline;
    }
    append32(loca, std::uint32_t(glyf.size()));
    out["glyf"] = glyf;
    out["loca"] = loca;

    QByteArray hmtx;
    std::uint32_t widest = 0;
    // Every glyph gets the full four-byte entry here, so the long-metrics count in "hhea" must be
    // set to the total number of glyphs.
    for (const auto& [advance, bearing] : merged.metrics) {
        append16(hmtx, advance);
        append16(hmtx, std::uint32_t(bearing) & 0xFFFF);
        widest = std::max(widest, advance);
    }
    out["hmtx"] = hmtx;
    QByteArray hhea = table(first, "hhea");
    put16(hhea, 10, std::max<std::uint32_t>(u16(hhea, 10), widest));
    put16(hhea, 34, std::uint32_t(merged.metrics.size()));
    out["hhea"] = hhea;

    QByteArray maxp = table(first, "maxp");
    const QByteArray otherMaxp = table(second, "maxp");
    put16(maxp, 4, std::uint32_t(merged.outlines.size()));
    // The remaining limits take the larger value of the two fonts, so they cover the glyphs of
    // both. The glyph count at 4 is a total and is set on its own.
    for (qsizetype at = 6; at + 2 <= std::min(maxp.size(), otherMaxp.size()); at += 2)
        put16(maxp, at, std::max(u16(maxp, at), u16(otherMaxp, at)));
    out["maxp"] = maxp;

    QByteArray head = table(first, "head");
    put16(head, 50, 1);  // long glyph offsets
    // Cleared because fontFile computes this checksum over a file in which the field is zero.
    put32(head, 8, 0);
    out["head"] = head;

    // Glyph names are dropped: version 3 keeps the header only.
    QByteArray post = table(first, "post").left(32);
    if (post.size() == 32) {
        put32(post, 0, 0x00030000);
        out["post"] = post;
    }
    out["cmap"] = characterMapTable(characters);

    if (QByteArray os2 = out["OS/2"]; os2.size() >= 68) {
        const QByteArray otherOs2 = table(second, "OS/2");
        // Joins the coverage bits of both fonts; if `second` has no such table, its reads give 0
        // and nothing changes.
        for (qsizetype at = 42; at < 58; at += 4) put32(os2, at, u32(os2, at) | u32(otherOs2, at));
        // These fields hold 16 bits, so a last character of 0x1F600 is written as 0xFFFF.
        put16(os2, 64, std::min<std::uint32_t>(characters.begin()->first, 0xFFFF));
        put16(os2, 66, std::min<std::uint32_t>(characters.rbegin()->first, 0xFFFF));
        out["OS/2"] = os2;
    }
    return out;
}

QByteArray fontFile(const FontTables& tables) {
    const std::uint32_t count = std::uint32_t(tables.size());
    const auto [power, log] = searchPower(count);
    QByteArray file;
    append32(file, 0x00010000);
    append16(file, count);
    // For 10 tables the three search fields are 128, 3 and 32, and the data starts at 12 + 160 =
    // 172.
    append16(file, power * 16);
    append16(file, log);
    append16(file, count * 16 - power * 16);
    std::uint32_t offset = 12 + count * 16;
    QByteArray body;
    qsizetype headAt = -1;
    for (const auto& [tag, data] : tables) {  // a std::map keeps the tags sorted
        file.append(tag.leftJustified(4, ' ', true));
        append32(file, checksum(data));
        append32(file, offset + std::uint32_t(body.size()));
        // The directory records the length without padding; the padding just keeps the next table
        // on a four-byte boundary.
        append32(file, std::uint32_t(data.size()));
        if (tag == "head") headAt = offset + body.size();
        body += data;
        while (body.size() % 4) body.append('\0');
    }
    file += body;
    // The file is complete by now and the field still zero, so writing the difference makes the
    // whole file sum to the constant. The four-byte alignment of "head" lets the field count as
    // one word of that sum.
    if (headAt >= 0) put32(file, headAt + 8, 0xB1B0AFBAu - checksum(file));
    return file;
}

}  // namespace talvane

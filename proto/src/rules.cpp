// The rules by which both ends of the protocol judge roles, parties and faces.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/records.hpp"

namespace proto {

namespace {

// The UTF-8 encodings of every character with the Unicode White_Space
// property. Role names may come from any peer and need not be valid UTF-8, so
// trimming matches whole encodings only: a stray byte is never trimmed and
// never makes the trim read past either end.
constexpr std::array<std::string_view, 25> white_space{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t leading_white_space(std::string_view s) {
    for (std::string_view w : white_space) {
        if (s.starts_with(w)) return w.size();
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view s) {
    for (std::string_view w : white_space) {
        if (s.ends_with(w)) return w.size();
    }
    return 0;
}

std::string_view trim_white_space(std::string_view s) {
    while (std::size_t n = leading_white_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_white_space(s)) s.remove_suffix(n);
    return s;
}

constexpr char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr bool is_ascii_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr std::size_t max_photo_bytes = 1000;

bool is_acceptable_photo(std::string_view photo) {
    // The scheme is matched byte for byte: "HTTPS://" is not accepted.
    return (photo.starts_with("https://") || photo.starts_with("http://")) &&
           photo.size() <= max_photo_bytes;
}

bool is_acceptable_color(std::string_view color) {
    return color.size() == 7 && color.front() == '#' &&
           std::all_of(color.begin() + 1, color.end(), is_ascii_hex_digit);
}

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold_ascii(x) == fold_ascii(y);
           });
}

const RolePreset* preset_for(std::span<const RolePreset> presets, std::string_view role) {
    const std::string_view wanted = trim_white_space(role);
    auto it = std::find_if(presets.begin(), presets.end(), [wanted](const RolePreset& preset) {
        return equals_ignore_ascii_case(preset.name, wanted);
    });
    return it == presets.end() ? nullptr : &*it;
}

std::vector<std::string> listen_parties(std::span<const Party> parties, const RolePreset* preset) {
    std::vector<std::string> out;
    for (const Party& p : parties) {
        if (!preset || p.program ||
            std::find(preset->listen.begin(), preset->listen.end(), p.id) != preset->listen.end()) {
            out.push_back(p.id);
        }
    }
    return out;
}

bool RolePreset::may_talk(std::string_view party_id) const {
    if (!talk) return true;
    return std::find(talk->begin(), talk->end(), party_id) != talk->end();
}

bool RolePreset::can_manage() const {
    if (manages) return *manages;
    return equals_ignore_ascii_case(name, "director");
}

bool RolePreset::sees_group(std::optional<std::string_view> group) const {
    if (!group || !groups) return true;
    return std::any_of(groups->begin(), groups->end(), [group](const std::string& g) {
        return equals_ignore_ascii_case(g, *group);
    });
}

bool is_private(std::string_view party_id) {
    return party_id.starts_with("pl-");
}

Face Face::checked() && {
    Face out;
    if (photo && is_acceptable_photo(*photo)) out.photo = std::move(photo);
    if (color && is_acceptable_color(*color)) out.color = std::move(color);
    return out;
}

}  // namespace proto

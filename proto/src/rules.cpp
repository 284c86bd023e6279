// The rules by which both ends of the protocol judge roles, parties and faces.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/records.hpp"
#include "text/text.hpp"

namespace proto {

namespace {

constexpr bool is_ascii_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Counts bytes of the whole address, scheme included: 1000 passes, 1001 does not.
constexpr std::size_t max_photo_bytes = 1000;

bool is_acceptable_photo(std::string_view photo) {
    // The scheme is matched byte for byte: "HTTPS://" is not accepted.
    return (photo.starts_with("https://") || photo.starts_with("http://")) &&
           photo.size() <= max_photo_bytes;
}

// The size test comes first and guards front() against an empty view. "#1a2B3c" passes, "#fff"
// does not.
bool is_acceptable_color(std::string_view color) {
    return color.size() == 7 && color.front() == '#' &&
           std::all_of(color.begin() + 1, color.end(), is_ascii_hex_digit);
}

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return text::equals_ignore_ascii_case(a, b);
}

// The first match wins. The pointer refers into the caller's span and lives no longer than it;
// null means no preset.
const RolePreset* preset_for(std::span<const RolePreset> presets, std::string_view role) {
    // The comparison the show rules and the role editor make too.
    auto it = std::find_if(presets.begin(), presets.end(), [role](const RolePreset& preset) {
        return text::role_name_matches(preset.name, role);
    });
    return it == presets.end() ? nullptr : &*it;
}

// Without a preset every party is listed; otherwise program parties and those in listen, in the
// order of parties.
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

// An unset talk list allows every party, an empty one allows none.
bool RolePreset::may_talk(std::string_view party_id) const {
    if (!talk) return true;
    return std::find(talk->begin(), talk->end(), party_id) != talk->end();
}

// An explicit manages decides, even false for a "director"; the name counts only when it is unset.
bool RolePreset::can_manage() const {
    if (manages) return *manages;
    return equals_ignore_ascii_case(name, "director");
}

// With an empty groups list only parties without a group are seen.
bool RolePreset::sees_group(std::optional<std::string_view> group) const {
    if (!group || !groups) return true;
    return std::any_of(groups->begin(), groups->end(), [group](const std::string& g) {
        return equals_ignore_ascii_case(g, *group);
    });
}

bool is_private(std::string_view party_id) {
    return party_id.starts_with("pl-");
}

// Moves the strings out, so the source must not be used afterwards. Each part is judged alone: a
// bad color is dropped and a good photo stays.
Face Face::checked() && {
    Face out;
    if (photo && is_acceptable_photo(*photo)) out.photo = std::move(photo);
    if (color && is_acceptable_color(*color)) out.color = std::move(color);
    return out;
}

}  // namespace proto

/*
 * Checks how a role text finds its preset, what that preset then permits, which face data is kept
 * and which parties a listener gets. Many of the tests walk a table of inputs and expected results
 * with EXPECT rather than ASSERT, so one failing row does not hide the rows after it. Role lookups
 * go through found_index, which turns the returned pointer into an index so that a row can say
 * which of several presets must win. The tests share helpers but no state, so each can run alone
 * or in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/records.hpp"

namespace {

using proto::Face;
using proto::RolePreset;

// Sets the name alone. The tests of may_talk, can_manage and sees_group rely on the other fields
// keeping their defaults, where an unset list means no restriction.
RolePreset preset(std::string name) {
    RolePreset p;
    p.name = std::move(name);
    return p;
}

// Copies a text into a buffer of exactly its size, so that a read past either
// end is caught by the address sanitizer instead of landing on a terminator.
class ExactText {
  public:
    explicit ExactText(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // The view borrows from bytes_, so the ExactText must be a named object that outlives every
    // use of it.
    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

  private:
    std::vector<char> bytes_;
};

// Which preset of `presets` a role finds, by index; -1 for none.
int found_index(const std::vector<RolePreset>& presets, std::string_view role) {
    const ExactText exact(role);
    const RolePreset* found = proto::preset_for(presets, exact.view());
    // The subtraction is defined only if preset_for returns a pointer into the caller's own
    // vector, not to a copy. Returning a plain index also lets callers pass a temporary vector,
    // since no pointer outlives the call.
    return found == nullptr ? -1 : static_cast<int>(found - presets.data());
}

TEST(EqualsIgnoreAsciiCase, FoldsOnlyTheLettersAToZ) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // '@' is 0x40 and '`' is 0x60, the same 0x20 apart as 'A' and 'a'; the last bytes of é and É,
    // 0xA9 and 0x89, also differ by 0x20. A fold that ignores that bit without checking for a
    // letter first would fail these rows.
    const Case cases[] = {
        {"", "", true},
        {"Director", "dIRECTOR", true},
        {"camera 2", "CAMERA 2", true},
        {"a", "a ", false},  // length differs
        {"a", "", false},
        // Neighbours of the letters that differ by the same bit as the cases.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"_", "\x7f", false},
        // Non-ASCII letters never fold, byte by byte or otherwise.
        {"\xC3\xA9", "\xC3\x89", false},  // é and É
        {"R\xC3\xA9gie", "R\xC3\xA9GIE", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // Swapping the arguments catches a comparison that walks only the length of one side,
        // which could take "a" and "a " as equal in one direction.
        EXPECT_EQ(proto::equals_ignore_ascii_case(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(PresetFor, MatchesTheTrimmedRoleIgnoringAsciiCase) {
    const std::vector<RolePreset> presets{preset("Director"), preset("Camera"),
                                          preset("R\xC3\xA9gie")};
    struct Case {
        std::string_view role;
        int index;
    };
    const Case cases[] = {
        {"Camera", 1},
        {" camera ", 1},
        {"\t\r\nCAMERA\v\f", 1},
        {"director", 0},
        {"R\xC3\xA9GIE", 2},
        {"R\xC3\x89GIE", -1},  // É does not fold to é
        {"Cam era", -1},       // white space inside is kept
        {"Camera2", -1},
        {"", -1},
        {"   ", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(found_index(presets, c.role), c.index) << c.role;
}

TEST(PresetFor, TrimsEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
    const std::vector<RolePreset> presets{preset("Camera")};
    // Every character with the White_Space property, as UTF-8.
    const std::string_view white_space[] = {
        "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
        "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    std::string all;
    for (std::string_view w : white_space) {
        const std::string role = std::string(w) + "Camera" + std::string(w);
        EXPECT_EQ(found_index(presets, role), 0) << "around: " << role;
        all += w;
    }
    // The joined run mixes characters of one, two and three bytes, so trimming has to repeat and
    // step by the right length each time. At the tail it meets them in reverse, starting with
    // U+3000.
    EXPECT_EQ(found_index(presets, all + "Camera" + all), 0);
}

TEST(PresetFor, KeepsCharactersThatAreNotWhiteSpace) {
    const std::vector<RolePreset> presets{preset("Camera")};
    // Some of these sit right beside white space: U+200B follows U+200A, 0x1F precedes the space
    // and U+0084 precedes U+0085. A range one step too wide would trim them and find index 0.
    const std::string_view not_white_space[] = {
        "\xE2\x80\x8B",  // zero width space
        "\xE1\xA0\x8E",  // Mongolian vowel separator, no longer white space
        "\xEF\xBB\xBF",  // byte order mark
        "\xE2\x80\x8C",  // zero width non-joiner, next to the white space range
        "\x1F",         "\xC2\x84",
    };
    // Each end is tried separately, because with the character at both ends a single end that kept
    // it would be enough to give -1.
    for (std::string_view w : not_white_space) {
        EXPECT_EQ(found_index(presets, std::string(w) + "Camera"), -1) << "leading: " << w;
        EXPECT_EQ(found_index(presets, "Camera" + std::string(w)), -1) << "trailing: " << w;
    }
}

TEST(PresetFor, TrimsOnlyWholeCharactersOfInvalidUtf8) {
    // The names are the fragments that trimming may leave over, so the index tells what remained:
    // 0 for nothing, 1 for a lone E2, 2 for a lone 85. Trimming too much would show up as 0 where
    // another result is expected.
    const std::vector<RolePreset> presets{preset(""), preset("\xE2"), preset("\x85")};
    struct Case {
        std::string_view role;
        int index;
    };
    const Case cases[] = {
        {"\xC2", -1},                   // a lone lead byte of U+0085
        {"\xE2\x80", -1},               // U+2000 cut short
        {"\x85", 2},                    // a stray continuation byte is no character
        {"\xE2\xC2\x85", 1},            // an unfinished sequence before a real U+0085
        {"\xC2\x85\xE2", 1},            // ... and after one
        {" \xE2\x80\x80\xE3\x80", -1},  // trimming stops at the cut-short U+3000
        {"\xC2\x85\xC2\xA0\t", 0},      // white space only trims to empty
    };
    for (const auto& c : cases) EXPECT_EQ(found_index(presets, c.role), c.index);
}

TEST(PresetFor, FirstMatchInShowOrderWins) {
    const std::vector<RolePreset> presets{preset("Camera "), preset("camera"), preset("CAMERA")};
    // The presets' own names are not trimmed: "Camera " is never found.
    EXPECT_EQ(found_index(presets, "Camera"), 1);
    // The role is trimmed to "Camera" before comparing, so even the preset spelled exactly like
    // the untrimmed role is passed over, and index 1 comes before 2.
    EXPECT_EQ(found_index(presets, "Camera "), 1);
    EXPECT_EQ(found_index({}, "Camera"), -1);
}

TEST(PresetFor, WhiteSpaceOnlyRoleFindsOnlyAnEmptyName) {
    EXPECT_EQ(found_index({preset("Camera"), preset("")}, " \t\xE3\x80\x80"), 1);
    // The role shrinks to an empty text, which differs in length from the untrimmed name " ".
    EXPECT_EQ(found_index({preset("Camera"), preset(" ")}, " "), -1);
}

TEST(MayTalk, AbsentListAllowsAnyPartyEmptyListNone) {
    RolePreset any = preset("Any");
    RolePreset none = preset("None");
    // Makes the list present but empty, which denies every party, unlike the absent list of the
    // preset above.
    none.talk.emplace();
    RolePreset stage = preset("Stage");
    stage.talk = std::vector<std::string>{"stage", "pl-7"};

    struct Case {
        // Held by reference, so the presets must outlive the table.
        const RolePreset& role;
        std::string_view party;
        bool allowed;
    };
    const Case cases[] = {
        {any, "stage", true},     {any, "", true},        {none, "stage", false},
        {none, "", false},        {stage, "stage", true}, {stage, "pl-7", true},
        {stage, "Stage", false},  // party ids compare byte for byte
        {stage, "stage ", false}, {stage, "stag", false}, {stage, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.role.may_talk(c.party), c.allowed) << c.role.name << " on " << c.party;
    }
}

TEST(CanManage, ExplicitValueWinsOverTheName) {
    struct Case {
        std::string_view name;
        std::optional<bool> manages;
        bool can;
    };
    // An explicit false beats even the name Director. Without a value the name decides, ignoring
    // ASCII case but without the trimming that a role text gets, so "director " does not qualify.
    const Case cases[] = {
        {"Director", false, false},         {"Camera", true, true},
        {"director", std::nullopt, true},   {"DIRECTOR", std::nullopt, true},
        {"directors", std::nullopt, false}, {"director ", std::nullopt, false},
        {" director", std::nullopt, false}, {"Camera", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        RolePreset p = preset(std::string(c.name));
        p.manages = c.manages;
        EXPECT_EQ(p.can_manage(), c.can) << "'" << c.name << "'";
    }
}

TEST(SeesGroup, UngroupedPartiesAndUnrestrictedRolesSeeAll) {
    RolePreset all = preset("All");
    RolePreset none = preset("None");
    none.groups.emplace();
    RolePreset security = preset("Guard");
    security.groups = std::vector<std::string>{"security", "Production"};

    struct Case {
        const RolePreset& role;
        // No value means the party has no group, which even a role with an empty list sees. An
        // empty text is still a group, and that role does not see it.
        std::optional<std::string_view> group;
        bool sees;
    };
    const Case cases[] = {
        {all, std::nullopt, true},
        {all, "Security", true},
        {none, std::nullopt, true},
        {none, "Security", false},
        {none, "", false},
        {security, std::nullopt, true},
        {security, "Security", true},
        {security, "PRODUCTION", true},
        {security, "Securit", false},
        {security, "Security ", false},
        {security, "Catering", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.role.sees_group(c.group), c.sees)
            << c.role.name << " / " << c.group.value_or("<none>");
    }
}

TEST(IsPrivate, RequiresTheLowerCasePrefix) {
    struct Case {
        std::string_view id;
        bool is_private;
    };
    // The bare prefix is enough. The texts shorter than three bytes matter because of the exact
    // buffer: reading a full prefix from them would run past its end.
    const Case cases[] = {
        {"pl-", true}, {"pl-7", true}, {"pl-stage", true}, {"PL-7", false},  {"Pl-7", false},
        {"pl", false}, {"p", false},   {"", false},        {"xpl-7", false}, {"pl_7", false},
    };
    for (const auto& c : cases) {
        const ExactText exact(c.id);
        EXPECT_EQ(proto::is_private(exact.view()), c.is_private) << c.id;
    }
}

TEST(FaceChecked, PhotoNeedsAnHttpSchemeAndAtMost1000Bytes) {
    // The limit counts the scheme too: 8 + 992 and 7 + 993 both make 1000 bytes, so one more byte
    // tips either over.
    const std::string https_1000 = "https://" + std::string(992, 'a');
    const std::string http_1000 = "http://" + std::string(993, 'a');
    struct Case {
        std::string photo;
        bool kept;
    };
    const Case cases[] = {
        {"https://example.org/me.jpg", true},
        {"http://example.org/me.jpg", true},
        {"http://", true},
        {"https://", true},
        {https_1000, true},
        {https_1000 + "a", false},
        {http_1000, true},
        {http_1000 + "a", false},
        {"HTTPS://example.org/me.jpg", false},
        {"Http://example.org/me.jpg", false},
        {" https://example.org/me.jpg", false},
        {"https:/example.org", false},
        {"http:", false},
        {"ftp://example.org/me.jpg", false},
        {"file:///me.jpg", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const Face checked = Face{c.photo, std::nullopt}.checked();
        // A rejected photo must come back absent, not empty or shortened. The message prints the
        // size and only the first 40 bytes because some rows are about 1000 bytes long.
        EXPECT_EQ(checked.photo, c.kept ? std::optional<std::string>(c.photo) : std::nullopt)
            << c.photo.size() << " bytes: " << c.photo.substr(0, 40);
        EXPECT_EQ(checked.color, std::nullopt);
    }
}

TEST(FaceChecked, ColorNeedsAHashAndSixHexDigits) {
    struct Case {
        std::string color;
        bool kept;
    };
    // A hex escape swallows all hex digits that follow, so the two-byte row splits its literal to
    // keep 1234 out of it. That text has 1 + 2 + 4 = 7 bytes, the right length, and so must fail
    // on its content.
    const Case cases[] = {
        {"#a1B2c3", true},
        {"#000000", true},
        {"#FFFFFF", true},
        {"#abcdef", true},
        {"#a1b2c", false},    // five digits
        {"a1b2c3", false},    // no hash sign
        {"a1b2c3d", false},   // seven bytes, no hash sign
        {"#a1b2g3", false},   // g is not hexadecimal
        {"#a1b2c3d", false},  // seven digits
        {"##a1b2c", false},
        {"#a1 2c3", false},
        {"#\xC3\xA9"
         "1234",
         false},  // seven bytes holding a two-byte character
        {" #a1b2c3", false},
        {"#", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const Face checked = Face{std::nullopt, c.color}.checked();
        EXPECT_EQ(checked.color, c.kept ? std::optional<std::string>(c.color) : std::nullopt)
            << c.color;
        EXPECT_EQ(checked.photo, std::nullopt);
    }
}

TEST(FaceChecked, JudgesPhotoAndColorIndependently) {
    const std::optional<std::string> good_photo = "https://example.org/me.jpg";
    const std::optional<std::string> bad_photo = "ftp://example.org/me.jpg";
    const std::optional<std::string> good_color = "#12ab34";
    const std::optional<std::string> bad_color = "#12ab3";

    // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ((Face{good_photo, good_color}.checked()), (Face{good_photo, good_color}));
    EXPECT_EQ((Face{bad_photo, good_color}.checked()), (Face{std::nullopt, good_color}));
    EXPECT_EQ((Face{good_photo, bad_color}.checked()), (Face{good_photo, std::nullopt}));
    EXPECT_EQ((Face{bad_photo, bad_color}.checked()), Face{});
    EXPECT_EQ(Face{}.checked(), Face{});
}

TEST(FaceChecked, HandsBackTheRetainedTextsThemselves) {
    // The photo is 224 bytes long so that its text lies on the heap. A short string is usually
    // stored inside the object itself, and its address would change even when moved.
    Face face{"https://example.org/" + std::string(200, 'p') + ".jpg", "#12ab34"};
    const Face copy = face;

    // The const overload leaves its argument whole.
    EXPECT_EQ((std::as_const(face).checked()), copy);
    EXPECT_EQ(face, copy);

    // Taken before the move, since face.photo may no longer hold the text afterwards.
    const char* photo_bytes = face.photo->data();
    const Face checked = std::move(face).checked();
    EXPECT_EQ(checked, copy);
    EXPECT_EQ(checked.photo->data(), photo_bytes);  // moved, not copied
}

TEST(ListenParties, ProgramPartiesAndThePresetsListInPartyOrder) {
    const auto party = [](std::string id, bool program = false) {
        proto::Party p;
        // The copy must come before the move in the next line, which may leave id empty.
        p.id = id;
        p.name = std::move(id);
        p.program = program;
        return p;
    };
    const std::vector<proto::Party> parties = {party("A", true), party("B"), party("C")};
    RolePreset listener;
    listener.listen = {"C", "b"};
    // A is included as a program party although it is not listed, and C because it is. "b" does
    // not match B, since ids compare with case. The result follows the order of parties, not that
    // of the listen list.
    EXPECT_EQ(proto::listen_parties(parties, &listener), (std::vector<std::string>{"A", "C"}));
    // Without a preset nothing is filtered out, so B appears too.
    EXPECT_EQ(proto::listen_parties(parties, nullptr), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace

// The application's show rules against the stand-in media server's own reading of a show file:
// every file of the table is either run by both or refused by both, but for role names with white
// space at an end, which the application trims and saves before the server reads the file. A
// file that only the application takes would leave the crew on the server's built-in show while
// the window lists the file's parties.

// Before any Qt header: Qt's `slots` keyword would rename a member of the stand-in's room.
#include "http_api.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <variant>
#include <nlohmann/json.hpp>

#include "platform/qt_print.hpp"
#include "show/show_config_store.hpp"
#include "show/show_rules.hpp"
#include "show/show_template.hpp"

namespace talvane {
namespace {

struct ShowFile {
    const char* why;
    QByteArray bytes;
    bool taken;  // as it is
    // Run by the application with its role names trimmed (and saved so), though the stand-in
    // refuses it as it is.
    bool trimmed = false;
};

// `document` followed by blanks up to `size` bytes: the size alone decides.
QByteArray paddedTo(QByteArray document, qsizetype size) {
    document.append(QByteArray(size - document.size(), ' '));
    return document;
}

// A show whose arrays and objects nest `depth` deep, the deepest in a key the show doesn't have.
QByteArray nestedTo(int depth) {
    return R"({"parties":[],"unknown":)" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') +
           "}";
}

QByteArray withRoleNames(const QByteArray& first, const QByteArray& second = {}) {
    QByteArray roles = R"({"name":")" + first + R"("})";
    if (!second.isNull()) roles += R"(,{"name":")" + second + R"("})";
    return R"({"parties":[],"roles":[)" + roles + "]}";
}

std::vector<ShowFile> showFiles() {
    const QByteArray small = R"({"parties":[{"id":"a","name":"A"}],"roles":[{"name":"Crew"}]})";
    return {
        {"every template", ShowTemplate::builtIn().at(2).config.encodeIndented(), true},
        {"no roles", R"({"parties":[]})", true},
        {"role names differing only in case",
         R"({"parties":[],"roles":[{"name":"Crew"},{"name":"crew"}]})", false},
        {"the same role name twice", R"({"parties":[],"roles":[{"name":"Crew"},{"name":"Crew"}]})",
         false},
        {"role names differing in non-ASCII case",
         "{\"parties\":[],\"roles\":[{\"name\":\"\xC3\x89quipe\"},{\"name\":\"\xC3\xA9quipe\"}]}",
         true},
        {"an empty role name", R"({"parties":[],"roles":[{"name":""}]})", false},
        {"a party id twice", R"({"parties":[{"id":"a","name":"A"},{"id":"a","name":"B"}]})", false},
        {"party ids differing in case",
         R"({"parties":[{"id":"a","name":"A"},{"id":"A","name":"B"}]})", true},
        {"an empty party id", R"({"parties":[{"id":"","name":"A"}]})", false},
        // The role lookup trims every Unicode white space from the name it is given: a name
        // with white space at either end is never found, and "Crew" would find another role's.
        {"role names differing in a no-break space", withRoleNames("Crew", "Crew\u00A0"), false},
        {"role names differing in an ideographic space", withRoleNames("\u3000crew", "Crew"),
         false},
        {"a role name ending in a space", withRoleNames("Crew "), false, true},
        {"a role name beginning with a line separator", withRoleNames("\\u2028Crew"), false, true},
        {"a role name ending in a no-break space", withRoleNames("Crew", "Stage\u00A0"), false,
         true},
        {"a role name of white space only", withRoleNames("\\t"), false},
        {"white space inside a role name", withRoleNames("Camera\u00A02", "Camera 2"), true},
        {"a zero width space at the end of a role name", withRoleNames("Crew", "Crew\u200B"), true},
        {"nested 64 deep", nestedTo(64), true},
        {"nested 65 deep", nestedTo(65), false},
        {"an unknown key nested 80 deep", nestedTo(80), false},
        {"a surrogate pair in a name", withRoleNames("Mic \\ud83c\\udfa4"), true},
        {"a lone surrogate escape in a name", withRoleNames("Crew \\ud83c"), false},
        {"a lone low surrogate escape in a name", withRoleNames("Crew \\udfa4"), false},
        {"a lone surrogate escape in a key the show doesn't have",
         R"({"parties":[],"note\udc00":1})", false},
        {"an escaped backslash before u in a name", withRoleNames("C:\\\\ud800"), true},
        {"a name that is not UTF-8", withRoleNames("Crew \xC3"), false},
        {"a raw tab in a name", withRoleNames("Crew\t1"), false},
        {"a raw line feed in a name", withRoleNames("Crew\n1"), false},
        {"an escape JSON doesn't define", withRoleNames("Crew\\x41"), false},
        {"every escape JSON defines", withRoleNames(R"(\"\\\/\b\f\n\r\t\u0041)"), true},
        {"a NUL byte after the show", QByteArray("{\"parties\":[]}\0{", 16), false},
        {"a byte order mark first", "\xEF\xBB\xBF{\"parties\":[]}", true},
        {"a trailing comma", R"({"parties":[],})", false},
        {"exactly 1 MiB", paddedTo(small, kLargestShowBytes), true},
        {"one byte over 1 MiB", paddedTo(small, kLargestShowBytes + 1), false},
    };
}

bool standInTakes(const QString& path) {
    auto read = stand_in::read_json_file(path.toStdString());
    if (!std::holds_alternative<nlohmann::json>(read)) return false;
    return std::holds_alternative<stand_in::Show>(
        stand_in::parse_show_json(std::get<nlohmann::json>(read)));
}

// The application runs the file's setup, not a backup or a template, and keeps the file.
bool applicationTakes(const ShowConfigStore& store, const QByteArray& bytes) {
    const std::optional<ShowConfig> decoded = ShowConfig::decode(bytes);
    return decoded && store.config() == *decoded && !store.lastError();
}

// The application runs the file's setup with its role names trimmed, and says so.
bool applicationTrims(const ShowConfigStore& store, const QByteArray& bytes) {
    const std::optional<ShowConfig> decoded = ShowConfig::decode(bytes);
    const std::optional<ShowConfig> trimmed =
        decoded ? withRoleNamesTrimmed(*decoded) : std::nullopt;
    return trimmed && store.config() == *trimmed && store.loadMessage();
}

TEST(ShowRulesAgainstTheStandIn, BothRunOrBothRefuseEveryShowFile) {
    for (const ShowFile& file : showFiles()) {
        QTemporaryDir folder;
        const QString path = folder.filePath("show.json");
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.bytes);
        }
        EXPECT_EQ(standInTakes(path), file.taken) << file.why;
        const ShowConfigStore store(folder.path());
        EXPECT_EQ(applicationTakes(store, file.bytes), file.taken) << file.why;
        EXPECT_EQ(applicationTrims(store, file.bytes), file.trimmed) << file.why;
        // Whatever the file was, the server launched after loading runs the application's show.
        EXPECT_TRUE(standInTakes(path)) << file.why;
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(ShowConfig::decode(saved.readAll()), store.config()) << file.why;
    }
}

// The same rules for a setup the application is about to send: what it would send, the stand-in
// takes, and what it refuses, the stand-in refuses too.
TEST(ShowRulesAgainstTheStandIn, ASetupPassesTheRulesExactlyWhenTheStandInTakesIt) {
    for (const ShowFile& file : showFiles()) {
        const std::optional<ShowConfig> setup = ShowConfig::decode(file.bytes);
        if (!setup) continue;  // the padded files: their size is the file's, not the setup's
        const QByteArray body = setup->encodeCompact();
        const bool standIn = std::holds_alternative<stand_in::Show>(
            stand_in::parse_show_json(nlohmann::json::parse(body.toStdString())));
        EXPECT_EQ(!firstBrokenShowRule(*setup), standIn) << file.why;
    }
}

}  // namespace
}  // namespace talvane

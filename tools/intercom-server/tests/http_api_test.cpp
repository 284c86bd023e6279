// The stand-in server's local HTTP interface without sockets: the room behind it is real, the
// requests are values.

#include "http_api.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "named_pipe.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

// The second party carries the flag `true`, and the tests find it in a station's listening list
// although no role names it. Crew has a listen list and Director has none, so the status can be
// checked for both a given and an absent list.
Show two_party_show() {
    Show show;
    show.parties = {{"stage", "Stage", "blue", false, std::nullopt},
                    {"program", "Program", "gray", true, std::nullopt}};
    proto::RolePreset crew;
    crew.name = "Crew";
    crew.listen = {"stage"};
    proto::RolePreset director;
    director.name = "Director";
    show.roles = {crew, director};
    return show;
}

// The guest id decides how the room treats the join. With `guests_may_ask` true, a join that has
// one waits as a request, while one with neither a guest id nor a token becomes a station at once.
// The role is fixed to Crew, so a test that needs another role overwrites it afterwards.
proto::ClientMsg::Join join_named(std::string name, std::optional<std::string> guest = std::nullopt) {
    proto::ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = "Crew";
    j.guest_id = std::move(guest);
    return j;
}

// Each test gets its own folder, room and interface, so files and stations from one test can't
// reach another. Requests go straight to `handle` as values, and what they did is read back from
// the room, the folder or the status document.
class HttpApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/http-api-XXXXXX";
        // `mkdtemp` writes the real name over the X characters, so the pattern has to be a
        // writable array and is copied to `folder` only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The interface is built here and not as a plain member because its three paths depend on
        // the folder made just above. None of the files exists yet; a test of stored settings has
        // to write them and build an interface of its own.
        api.emplace(room, "Main Hall", 7700,
                    HttpApi::Files{folder + "/show.json", folder + "/auth.json", folder + "/relay.json"},
                    start);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    using Headers = std::vector<std::pair<std::string, std::string>>;
    // As the application sends it, unless other headers are given.
    HttpResponse call(std::string method, std::string target, std::string body = {},
                      bool loopback = true, Headers headers = {{"Host", "127.0.0.1:7700"}}) {
        HttpRequest r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.headers = std::move(headers);
        r.body = std::move(body);
        r.loopback = loopback;
        // Each request is handled at the same instant, 42 seconds after `start`. Expected
        // durations follow from that: someone who joined at 40 seconds has been connected for 2.
        HttpResponse response = api->handle(r, start + std::chrono::seconds(42));
        // Actions the request queued in the room are thrown away, together with any left from
        // before it. A test that inspects actions therefore sees only those made after its last
        // call, and has to take them before the next one.
        room.take_actions();
        return response;
    }
    // This uses the default Host with port 7700, so it gets no document once a test has moved the
    // interface to another port. A body that isn't JSON makes `parse` throw, which fails the test.
    json status() { return json::parse(call("GET", "/status").body); }

    std::string folder;
    // A fixed point and not the current time, so the whole seconds computed from it are the same
    // on each run.
    Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    // Declared before `api` so that it is destroyed after it; the interface works on this very
    // room.
    Room room{two_party_show()};
    std::optional<HttpApi> api;
};

TEST_F(HttpApiTest, StatusDocumentIsBuiltFromTheRoom) {
    // The two times give the durations expected below: 42 - 40 = 2 seconds connected for Ana, and
    // 42 - 30 = 12 seconds since Bo asked.
    room.join(1, join_named("Ana"), start + std::chrono::seconds(40));
    room.guests_may_ask = true;
    room.join(2, join_named("Bo", "guest-7"), start + std::chrono::seconds(30));
    // The check is asked by connection, not by station id or name. Answering true for connection 1
    // alone is what makes Ana's entry local.
    api->set_local_check([](ConnId conn) { return conn == 1; });
    const json s = status();
    EXPECT_EQ(s["name"], "Main Hall");
    EXPECT_EQ(s["uptime_secs"], 42);
    EXPECT_EQ(s["calls_ringing"], 0);
    EXPECT_EQ(s["tally_connected"], false);
    EXPECT_EQ(s["parties"].size(), 2u);
    // The roles in the show's own terms: absent lists and flags left out.
    EXPECT_EQ(s["roles"], json::parse(R"([{"name":"Crew","listen":["stage"],"positions":[]},
                                          {"name":"Director","listen":[],"positions":[]}])"));
    ASSERT_EQ(s["stations"].size(), 1u);
    const json& ana = s["stations"][0];
    EXPECT_EQ(ana["name"], "Ana");
    EXPECT_EQ(ana["role"], "Crew");
    EXPECT_EQ(ana["connected_secs"], 2);
    // Crew's role lists only "stage"; "program" is heard as well because its party has the program
    // flag.
    EXPECT_EQ(ana["listening"], json::array({"stage", "program"}));
    EXPECT_EQ(ana["local"], true);
    ASSERT_EQ(s["requests"].size(), 1u);
    EXPECT_EQ(s["requests"][0]["name"], "Bo");
    EXPECT_EQ(s["requests"][0]["verified"], false);
    EXPECT_EQ(s["requests"][0]["asked_secs"], 12);
    // Without a relay grant the key is left out altogether; it isn't present with a null or empty
    // value.
    EXPECT_FALSE(s.contains("relay"));
}

TEST_F(HttpApiTest, OnlyThisComputerIsServed) {
    // The room is still empty here, so removing station 1 would otherwise be answered with 404.
    // Getting 403 shows that where the request came from is judged before its target is looked up.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/status"}, {"PUT", "/config"}, {"POST", "/stations/1/remove"}}) {
        const HttpResponse r = call(method, target, "{}", false);
        EXPECT_EQ(r.status, 403) << target;
    }
    // Now there is a station to lose, so the count below would show a removal that went through
    // despite the refusal.
    room.join(1, join_named("Ana"), start);
    call("POST", "/stations/1/remove", {}, false);
    EXPECT_EQ(room.station_views().size(), 1u);
}

// A web page in a browser on this computer reaches the interface too: through a name of its own
// that resolves to 127.0.0.1 (DNS rebinding: its requests carry that name as their Host), or by
// sending to 127.0.0.1 itself (its browser adds an Origin). Neither changes anything.
TEST_F(HttpApiTest, OnlyProgramsOfThisComputerAreServedNotWebPages) {
    const std::string host_text =
        "Requests must be addressed to 127.0.0.1:7700 or localhost:7700.\n";
    const std::string origin_text = "Requests from web pages are not taken.\n";
    // A Host has to match address and port together, so a right address without a port fails just
    // like a wrong port. Header names and "localhost" are compared without regard to case. Any
    // Origin is refused, even the interface's own address or "null". The last case breaks both
    // rules and expects the Origin text, which fixes the order: Origin is judged before Host.
    const struct {
        const char* name;
        Headers headers;
        int status;
        std::string text;
    } cases[] = {
        {"the application", {{"Host", "127.0.0.1:7700"}}, 200, {}},
        {"localhost", {{"Host", "localhost:7700"}}, 200, {}},
        {"localhost in capitals", {{"host", "LocalHost:7700"}}, 200, {}},
        {"IPv6 loopback", {{"Host", "[::1]:7700"}}, 200, {}},
        {"a rebound name", {{"Host", "rebound.example:7700"}}, 403, host_text},
        {"a rebound name without a port", {{"Host", "rebound.example"}}, 403, host_text},
        {"loopback without the port", {{"Host", "127.0.0.1"}}, 403, host_text},
        {"localhost without the port", {{"Host", "localhost"}}, 403, host_text},
        {"another port", {{"Host", "127.0.0.1:7701"}}, 403, host_text},
        {"a name ending in localhost", {{"Host", "evil.localhost:7700"}}, 403, host_text},
        {"another loopback address", {{"Host", "127.0.0.2:7700"}}, 403, host_text},
        {"no Host", {}, 403, host_text},
        {"an empty Host", {{"Host", ""}}, 403, host_text},
        {"two Hosts",
         {{"Host", "127.0.0.1:7700"}, {"Host", "rebound.example:7700"}},
         403,
         host_text},
        {"a foreign page",
         {{"Host", "127.0.0.1:7700"}, {"Origin", "http://evil.example"}},
         403,
         origin_text},
        {"a page served from here",
         {{"Host", "127.0.0.1:7700"}, {"Origin", "http://127.0.0.1:7700"}},
         403,
         origin_text},
        {"an opaque origin", {{"Host", "localhost:7700"}, {"origin", "null"}}, 403, origin_text},
        {"a rebound page",
         {{"Origin", "http://rebound.example:7700"}, {"Host", "rebound.example:7700"}},
         403,
         origin_text},
    };
    // Must be set before Bo joins, since it is what makes his join wait as a request that the
    // approve and decline calls below could act on.
    room.guests_may_ask = true;
    room.join(1, join_named("Ana"), start);
    room.join(2, join_named("Bo", "g"), start);
    room.take_actions();
    // A show that would be taken if it got through. It has one party where the room's has two, so
    // the party count at the end tells whether it was applied.
    const std::string show =
        R"({"parties":[{"id":"desk","name":"Desk"}],"roles":[{"name":"Crew"}]})";
    // Each change here would leave a trace that is checked after the loops: the party count, the
    // station and its role, the waiting request, the guest policy, the relay entry or a stored
    // file.
    const struct {
        const char* method;
        const char* target;
        std::string body;
    } requests[] = {
        {"PUT", "/config", show},
        {"POST", "/stations/1/remove", ""},
        {"POST", "/stations/1/move", R"({"role":"Director"})"},
        {"POST", "/requests/1/approve", R"({"role":"Crew"})"},
        {"POST", "/requests/1/decline", ""},
        {"PUT", "/relay", R"({"url":"wss://r.invalid","token":"t"})"},
        {"PUT", "/auth", R"({"server_id":"s","public_key":"k","guests":false})"},
        {"GET", "/status", ""},
    };
    for (const auto& c : cases) {
        for (const auto& r : requests) {
            // Those let through are tried on the status only: the others would change the room.
            if (c.status == 200 && std::string(r.target) != "/status") continue;
            const HttpResponse answer = call(r.method, r.target, r.body, true, c.headers);
            EXPECT_EQ(answer.status, c.status) << c.name << ": " << r.target;
            if (c.status != 200) {
                EXPECT_EQ(answer.body, c.text) << c.name << ": " << r.target;
            }
        }
    }
    // These checks run once, after all the refused requests, because a refusal status alone
    // doesn't prove that nothing was done first. For example, the auth settings would have turned
    // the guest policy from true to false, and the move would have made Ana a Director.
    EXPECT_EQ(room.show().parties.size(), 2u);
    ASSERT_EQ(room.station_views().size(), 1u);
    EXPECT_EQ(room.station_views()[0].role, "Crew");
    EXPECT_EQ(room.request_views().size(), 1u);
    EXPECT_EQ(room.guests_may_ask, std::optional<bool>(true));
    EXPECT_FALSE(status().contains("relay"));
    for (const char* file : {"/show.json", "/relay.json", "/auth.json"})
        EXPECT_FALSE(std::filesystem::exists(folder + file)) << file;
}

// The accepted port follows `set_port` and replaces the one given at construction, so the old 7700
// is refused afterwards and not accepted alongside the new one.
TEST_F(HttpApiTest, AddressedToThePortItListensOn) {
    api->set_port(41234);
    EXPECT_EQ(call("GET", "/status", {}, true, {{"Host", "127.0.0.1:41234"}}).status, 200);
    EXPECT_EQ(call("GET", "/status", {}, true, {{"Host", "localhost:41234"}}).status, 200);
    EXPECT_EQ(call("GET", "/status", {}, true, {{"Host", "127.0.0.1:7700"}}).status, 403);
}

TEST_F(HttpApiTest, BadRequestsGetAClearTextAndChangeNothing) {
    // With guests allowed to ask, Ana waits as request 1. The first cases name that request, so
    // their answers come from the faulty body and not from a missing request.
    room.guests_may_ask = true;
    room.join(1, join_named("Ana", "g"), start);
    // The long numbers are 2^64 and 2^32, each one past the largest unsigned integer of 64 and 32
    // bits. They have to be refused as ids; wrapped round to 0 they would be looked up and
    // answered with 404. A well-formed id that nobody has, such as 9, does get 404. Role names
    // that differ only in case count as the same name, and the no-break space U+00A0 counts as
    // white space at a name's end.
    const struct {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* text;
    } cases[] = {
        {"POST", "/requests/1/approve", "", 400, "The body is not JSON.\n"},
        {"POST", "/requests/1/approve", R"({"role":7})", 400, "The body needs a \"role\" text.\n"},
        {"POST", "/requests/1/approve", R"({"role":"Juggler"})", 400,
         "The show has no role named \"Juggler\".\n"},
        {"POST", "/requests/-1/approve", R"({"role":"Crew"})", 400,
         "\"-1\" is not a request id.\n"},
        {"POST", "/requests/18446744073709551616/decline", "", 400,
         "\"18446744073709551616\" is not a request id.\n"},
        {"POST", "/stations/4294967296/remove", "", 400, "\"4294967296\" is not a station id.\n"},
        {"POST", "/requests/9/decline", "", 404, "No request 9 is waiting.\n"},
        {"POST", "/stations/9/move", R"({"role":"Crew"})", 404, "No station 9 is here.\n"},
        {"POST", "/requests/1/explode", "", 404,
         "Requests can be approved or declined, not \"explode\".\n"},
        {"GET", "/requests/1/approve", "", 405, "Use POST for /requests/1/approve.\n"},
        {"PUT", "/relay", R"({"url":""})", 400,
         "Relay grant not taken: the relay grant has no \"token\".\n"},
        {"PUT", "/auth", R"({"server_id":"s","public_key":"k","guests":"yes"})", 400,
         "Auth settings not taken: the auth settings: \"guests\" is not true or false.\n"},
        {"PUT", "/config", R"({"parties":[{"id":"","name":"A"}]})", 400,
         "Show not taken: party 1 has an empty id.\n"},
        {"PUT", "/config", R"({"parties":[],"roles":[{"name":"A"},{"name":"a"}]})", 400,
         "Show not taken: two roles are named \"a\".\n"},
        {"PUT", "/config",
         "{\"parties\":[],\"roles\":[{\"name\":\"Crew\"},{\"name\":\"Crew\u00A0\"}]}", 400,
         "Show not taken: role 2's name begins or ends with white space.\n"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(r.body, c.text) << c.target << " " << c.body;
    }
    // The JSON reader would stop at the NUL and take the show before it.
    const HttpResponse nul = call("PUT", "/config", std::string("{\"parties\":[]}\0{", 16));
    // The explicit length of 16 covers the 14 characters of a complete show, the NUL and one more
    // brace. Built from the literal alone, the string would end at the NUL and be a valid show.
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.body, "The body is not JSON.\n");
    // The request is still waiting, so none of the failed approve and decline calls used it up.
    EXPECT_EQ(room.request_views().size(), 1u);
    EXPECT_EQ(room.show().parties.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/show.json"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/relay.json"));
    EXPECT_EQ(room.guests_may_ask, std::optional<bool>(true));
}

TEST_F(HttpApiTest, ShowReadsTheFileFormsDefaults) {
    const auto show = parse_show_json(json::parse(
        R"({"parties":[{"id":"a","name":"A","color":null,"group":"Cams"}],
            "roles":[{"name":"Cam","talk":[]},{"name":"Any"}],"atem":null,"extra":1})"));
    // The parser returns either a show or an error text. The text is read only when the assertion
    // fails, so `std::get` doesn't throw on the good path. Getting a show also means that the null
    // "atem" and the unknown key "extra" were accepted.
    ASSERT_TRUE(std::holds_alternative<Show>(show)) << std::get<std::string>(show);
    const Show& s = std::get<Show>(show);
    // A null color is treated like an absent one and becomes "gray".
    EXPECT_EQ(s.parties[0].color, "gray");
    EXPECT_EQ(s.parties[0].group, std::optional<std::string>("Cams"));
    // An empty list and an absent one must stay distinct: `"talk":[]` gives an optional holding an
    // empty vector, while the second role, which has no "talk", gives an empty optional.
    EXPECT_EQ(s.roles[0].talk, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_FALSE(s.roles[1].talk.has_value());
}

TEST_F(HttpApiTest, StatusRolesFollowAPutShow) {
    // Empty and false values are given on purpose. The status has to return `"talk":[]` and
    // `"manages":false` because the show stated them, whereas fields a show leaves out stay out.
    ASSERT_EQ(call("PUT", "/config", R"({"parties":[{"id":"a","name":"A"}],"roles":[
        {"name":"Cam","listen":["a"],"talk":[],"groups":["Stage"],"positions":["p"],"manages":false}]})")
                  .status,
              200);
    EXPECT_EQ(status()["roles"], json::parse(R"([{"name":"Cam","listen":["a"],"talk":[],
        "groups":["Stage"],"positions":["p"],"manages":false}])"));
}

// The application takes parties the status lists beyond its show for another show running: a
// party made for a feed is not listed, while the feed's station says where it talks.
TEST_F(HttpApiTest, StatusListsTheShowNotThePartiesMadeForFeeds) {
    // `join_named` sets the Crew role, so the role is replaced here and the feed flag set before
    // the room sees the join.
    proto::ClientMsg::Join feed = join_named("Band");
    feed.role = "feed";
    feed.feed = true;
    room.join(1, feed, start);
    room.join(2, join_named("Ana"), start);
    // The room now holds the show's two parties and the one made for the feed. Without this check
    // the shorter list in the status could simply mean that no party had been made.
    ASSERT_EQ(room.parties().size(), 3u);
    const json s = status();
    EXPECT_EQ(s["parties"], json::parse(R"([
        {"id":"stage","name":"Stage","color":"blue","program":false},
        {"id":"program","name":"Program","color":"gray","program":true}])"));
    ASSERT_EQ(s["stations"].size(), 2u);
    // The feed's party got the id "band" from the station name "Band". Ana hears it too, although
    // her role doesn't list it.
    EXPECT_EQ(s["stations"][0]["talking"], json::array({"band"}));
    EXPECT_EQ(s["stations"][1]["listening"], json::array({"stage", "program", "band"}));
}

// The show file is replaced only where nothing is, or a show this server reads: anything else
// there may be the only copy of a show, kept by the application, and is kept here too. The show
// is applied either way.
TEST_F(HttpApiTest, APutShowNeverReplacesAFileThatIsNoShowItReads) {
    const std::string show = folder + "/show.json";
    const std::string put = R"({"parties":[{"id":"a","name":"A"}]})";
    // `place` puts something at the show's path before the request, and `stored` says whether the
    // new show should be there afterwards. The directory has to stay the last case, because its
    // content is checked once more after the loop.
    const struct {
        const char* why;
        std::function<void()> place;
        bool stored;
    } cases[] = {
        {"nothing there", [] {}, true},
        {"a show", [&] { std::ofstream(show) << R"({"parties":[]})"; }, true},
        {"a show it refuses",
         [&] { std::ofstream(show) << R"({"parties":[],"roles":[{"name":"A"},{"name":"a"}]})"; },
         false},
        {"no JSON", [&] { std::ofstream(show) << "{ half"; }, false},
        {"a directory", [&] { std::filesystem::create_directories(show + "/inside"); }, false},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, whether a file or a directory with content, so that
        // each case starts with nothing at the path.
        std::filesystem::remove_all(show);
        c.place();
        const HttpResponse answer = call("PUT", "/config", put);
        EXPECT_EQ(answer.status, 200) << c.why;
        EXPECT_EQ(status()["parties"][0]["id"], "a") << c.why;
        // The file is compared as parsed JSON, so spacing and key order don't matter. Where the
        // path can't be read as JSON, as with the directory, the result holds an error text and
        // counts as not stored.
        const auto read = read_json_file(show);
        const bool stored =
            std::holds_alternative<json>(read) && std::get<json>(read) == json::parse(put);
        EXPECT_EQ(stored, c.stored) << c.why;
        // `rfind` with position 0 can match only at the start, so this tests for a prefix. The
        // rest of the answer gives the reason, which differs from case to case.
        if (!c.stored) {
            EXPECT_EQ(answer.body.rfind("Show applied; it couldn't be stored (the file in its "
                                        "place is kept: ",
                                        0),
                      0u)
                << answer.body;
        }
    }
    // The loop clears the path only at the start of a round, so the last case's directory is still
    // there and must have kept its content.
    EXPECT_TRUE(std::filesystem::is_directory(show + "/inside"));

    // A named pipe there is neither waited on nor replaced.
    std::filesystem::remove_all(show);
    test_support::NamedPipeInTheWay pipe(show);
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(call("PUT", "/config", put).status, 200);
    EXPECT_TRUE(std::filesystem::is_fifo(show));
    EXPECT_FALSE(pipe.released_a_reader());
}

TEST_F(HttpApiTest, GuestPolicyFollowsTheAuthSettings) {
    // Applying the settings sets the room's guest policy to false at once, so the guest who joins
    // next is denied and doesn't wait as a request.
    EXPECT_EQ(call("PUT", "/auth", R"({"server_id":"s","public_key":"k","guests":false})").status, 200);
    room.join(1, join_named("Guest", "g"), start);
    // The call above emptied the queue, so the first action here is the room's answer to the
    // guest's join.
    auto actions = room.take_actions();
    ASSERT_FALSE(actions.empty());
    const auto* denied = std::get_if<Send>(&actions[0]);
    ASSERT_NE(denied, nullptr);
    ASSERT_NE(denied->msg.get_if<proto::ServerMsg::Denied>(), nullptr);
    EXPECT_TRUE(room.station_views().empty());
    // A person signed in (with a token) is let in whatever the guest policy.
    auto named = join_named("Named");
    named.token = "t";
    room.join(2, named, start);
    room.take_actions();
    EXPECT_EQ(room.station_views().size(), 1u);

    struct stat info {};
    ASSERT_EQ(stat((folder + "/auth.json").c_str(), &info), 0);
    // The mask 0077 picks the permission bits of group and others. Mode 0600 gives 0 and passes,
    // while 0644 would give 044 and fail: the stored settings must be open to their owner only.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // A JSON null withdraws the settings: the policy goes back to unset, which is not the same as
    // false, and the stored file is removed.
    EXPECT_EQ(call("PUT", "/auth", "null").status, 200);
    EXPECT_FALSE(room.guests_may_ask.has_value());
    EXPECT_FALSE(std::filesystem::exists(folder + "/auth.json"));
}

TEST_F(HttpApiTest, OnlyARegularFileOfUsableJsonIsRead) {
    std::filesystem::create_directory(folder + "/dir.json");
    std::ofstream(folder + "/text.json") << "not json";
    // The brackets balance, so this is well-formed JSON and can be refused only for its depth of
    // more than 5000 levels.
    std::ofstream(folder + "/deep.json") << R"({"parties":[],"x":)" << std::string(5000, '[')
                                         << std::string(5000, ']') << "}";
    // The two quotes bring the file to `max_http_body` + 2 bytes, just over that constant, and its
    // content is otherwise a valid JSON string.
    std::ofstream(folder + "/big.json") << "\"" << std::string(max_http_body, 'b') << "\"";
    std::ofstream(folder + "/good.json") << R"({"parties":[]})";
    // Nothing ever writes to it: a read that waits for a writer would hang the server's start.
    test_support::NamedPipeInTheWay pipe(folder + "/pipe.json");
    ASSERT_TRUE(pipe.made());
    // The whole text is compared, path included, so each kind of failure keeps its own wording.
    // The directory and the pipe share one message because both exist without being regular files.
    const struct {
        const char* name;
        std::string error;  // empty: read
    } cases[] = {
        {"missing.json", "can't open " + folder + "/missing.json: No such file or directory"},
        {"dir.json", folder + "/dir.json is not a file"},
        {"pipe.json", folder + "/pipe.json is not a file"},
        {"text.json", folder + "/text.json is not JSON"},
        {"deep.json", folder + "/deep.json is nested too deeply"},
        {"big.json", folder + "/big.json is too large"},
        {"good.json", ""},
    };
    for (const auto& c : cases) {
        const auto read = read_json_file(folder + "/" + c.name);
        if (c.error.empty())
            EXPECT_TRUE(std::holds_alternative<json>(read)) << c.name;
        else
            EXPECT_EQ(std::get<std::string>(read), c.error) << c.name;
    }
    EXPECT_FALSE(pipe.released_a_reader()) << "the read waited for a writer";
}

TEST_F(HttpApiTest, StartsWithTheStoredAuthAndRelay) {
    // The files have to be written before the new interface is built, because it reads them in its
    // constructor. The fixture's own `api` was built while the folder was empty, so a second room
    // and interface stand for the restart.
    std::ofstream(folder + "/auth.json") << R"({"server_id":"s","public_key":"k","guests":true})";
    std::ofstream(folder + "/relay.json") << R"({"url":"wss://r.invalid","token":"t"})";
    std::ofstream(folder + "/show.json") << R"({"parties":[],"atem":"10.0.0.9"})";
    Room fresh{two_party_show()};
    HttpApi restarted(fresh, "Main Hall", 7700,
                      HttpApi::Files{folder + "/show.json", folder + "/auth.json", folder + "/relay.json"},
                      start);
    EXPECT_EQ(fresh.guests_may_ask, std::optional<bool>(true));
    const json s = restarted.status_document(start);
    // The stored grant is enough to make the relay entry appear; with nothing connected to a
    // relay, it says so.
    EXPECT_EQ(s["relay"], "unavailable");
    EXPECT_EQ(s["atem"], "10.0.0.9");
}

}  // namespace
}  // namespace stand_in

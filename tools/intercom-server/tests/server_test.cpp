// Runs the real intercom-server binary and talks to it over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "named_pipe.hpp"
#include "stand_in/stand_in_peer.hpp"

namespace {

using namespace std::chrono_literals;
using stand_in::test::Client;
using stand_in::test::join;
using stand_in::test::ServerProcess;

TEST(IntercomServer, StationsJoinKeyAndHearEachOther) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    Client b(server.port());
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.send(join("Anna", "Director"));
    const auto wa = a.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(wa);
    b.send(join("Ben", "Crew"));
    const auto wb = b.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(wb);

    a.send(proto::ClientMsg::Keys{{"stage"}, {"stage"}});
    const auto slot = b.expect<proto::ServerMsg::Slot>();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->station, wa->station_id);
    EXPECT_EQ(slot->parties, std::vector<std::string>{"stage"});

    a.send(proto::ClientMsg::Ping{77});
    const auto pong = a.expect<proto::ServerMsg::Pong>();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->t, 77u);

    ASSERT_TRUE(server.control("pongs off"));
    a.send(proto::ClientMsg::Ping{78});
    EXPECT_FALSE(a.expect<proto::ServerMsg::Pong>(300ms));
}

TEST(IntercomServer, DenialClosesTheConnection) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.control("deny sign_in Sign in first"));
    Client a(server.port());
    a.send(join("Anna", "Director"));
    const auto denied = a.expect<proto::ServerMsg::Denied>();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->message, "Sign in first");
    EXPECT_EQ(denied->reason, proto::DenyReason::SignIn);
    EXPECT_FALSE(a.expect<proto::ServerMsg::Welcome>(500ms));
    EXPECT_TRUE(a.closed());
}

TEST(IntercomServer, PlainHttpAndJunkAreRefused) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string junk = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, junk.data(), junk.size(), 0);
    char buf[256] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    ASSERT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
    // Refused: not an upgrade, and nothing of the local interface lives at "/".
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 4")) << buf;
    close(fd);

    // The server still serves stations afterwards.
    Client a(server.port());
    a.send(join("Anna", "Director"));
    EXPECT_TRUE(a.expect<proto::ServerMsg::Welcome>());
}

// One HTTP exchange with the server on loopback: the whole answer, or "" when none came.
std::string http_exchange(std::uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        for (std::string_view rest = request; !rest.empty();) {
            const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The Host header the application sends.
std::string host(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::string put(std::uint16_t port, const std::string& path, const std::string& body) {
    return http_exchange(port, "PUT " + path + " HTTP/1.1\r\nHost: " + host(port) +
                                   "\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string status_of(std::uint16_t port) {
    return http_exchange(port, "GET /status HTTP/1.1\r\nHost: " + host(port) + "\r\n\r\n");
}

// A folder of the test's own, removed afterwards.
struct TestFolder {
    std::filesystem::path path;
    TestFolder() {
        char name[] = "/tmp/intercom-server-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TestFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A directory, or a named pipe that nobody writes to, in place of any of its files: the server
// starts listening at once with its own show instead of failing or waiting for a writer.
TEST(IntercomServer, StartsWithItsOwnShowWhenAFileIsNotARegularFile) {
    for (const bool pipe_in_the_way : {false, true}) {
        for (const char* flag : {"--config", "--auth", "--relay-config"}) {
            SCOPED_TRACE(std::string(flag) + (pipe_in_the_way ? " named pipe" : " directory"));
            TestFolder folder;
            std::optional<test_support::NamedPipeInTheWay> pipe;
            if (pipe_in_the_way) {
                pipe.emplace(folder.file("settings.json"));
                ASSERT_TRUE(pipe->made());
            } else {
                std::filesystem::create_directory(folder.file("settings.json"));
            }
            ServerProcess::Options options;
            options.arguments = {flag, folder.file("settings.json")};
            ServerProcess server(options);
            if (pipe) {
                EXPECT_FALSE(pipe->released_a_reader()) << "the server waited for a writer";
            }
            ASSERT_NE(server.port(), 0) << "the server did not start";
            const std::string status = status_of(server.port());
            EXPECT_NE(status.find("\"id\":\"stage\""), std::string::npos) << status;
            Client a(server.port());
            a.send(join("Anna", "Director"));
            EXPECT_TRUE(a.expect<proto::ServerMsg::Welcome>());
        }
    }
}

// Every body the local interface reads: nested past the limit it is refused with a 400, and the
// server is still there for the next request.
TEST(IntercomServer, DeeplyNestedBodiesAreRefusedAndTheServerCarriesOn) {
    TestFolder folder;
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json"), "--auth", folder.file("auth.json"),
                         "--relay-config", folder.file("relay.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string hidden = R"({"parties":[],"notes":)" + deep + "}";
    for (const auto& [path, body] : {std::pair{"/config", hidden}, std::pair{"/config", deep},
                                     std::pair{"/auth", hidden}, std::pair{"/relay", hidden}}) {
        SCOPED_TRACE(path);
        const std::string answer = put(server.port(), path, body);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 200);
        EXPECT_NE(answer.find("The body is nested too deeply."), std::string::npos);
    }
    const std::string approve = http_exchange(
        server.port(), "POST /requests/1/approve HTTP/1.1\r\nHost: " + host(server.port()) +
                           "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" +
                           hidden);
    EXPECT_TRUE(approve.starts_with("HTTP/1.1 400")) << approve.substr(0, 200);
    EXPECT_TRUE(status_of(server.port()).starts_with("HTTP/1.1 200"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("show.json")));
}

// The application keeps the show file; a show the server cannot store is still the one it runs.
TEST(IntercomServer, AShowThatCannotBeStoredIsStillApplied) {
    TestFolder folder;
    std::filesystem::create_directory(folder.file("show.json"));
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    const std::string answer =
        put(server.port(), "/config", R"({"parties":[{"id":"desk","name":"Desk"}],"roles":[]})");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Show applied; it couldn't be stored ("), std::string::npos) << answer;
    EXPECT_NE(status_of(server.port()).find("\"id\":\"desk\""), std::string::npos);
}

// A role name goes where the station's name goes, to every phone's crew list and to the status:
// it loses what the name loses (control characters, line and paragraph separators and the
// bidirectional controls), before a name the show lacks is cut to 64 characters. A show's own
// role is the station's role, as the show writes it.
TEST(IntercomServer, RoleNamesLoseWhatNamesLose) {
    TestFolder folder;
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    // A show whose own role carries a right-to-left mark, as a hand-written show file can.
    const std::string show =
        "{\"parties\":[{\"id\":\"stage\",\"name\":\"Stage\"}],"
        "\"roles\":[{\"name\":\"Director\"},{\"name\":\"Crew\"},"
        "{\"name\":\"Left\u200FStage\"}]}";
    ASSERT_TRUE(put(server.port(), "/config", show).starts_with("HTTP/1.1 200"));

    const std::string letters(64, 'x');
    std::string overrides;
    for (int i = 0; i < 60; ++i) overrides += "\u202E";
    const struct {
        const char* name;
        std::string sent;
        std::string carried;
    } cases[] = {
        {"a role of the show", "Crew", "Crew"},
        {"a role of the show as a station writes it", " crew ", "Crew"},
        {"a show's role with a line break the lookup trims", "Crew\u0085", "Crew"},
        {"a show's role with a line feed", "Crew\n", "Crew"},
        {"a right-to-left override", "\u202ESound", "Sound"},
        {"line and paragraph separators", "Light\u2028ing\u2029", "Lighting"},
        {"C0, DEL and C1 characters",
         "Cam\x01\x1B\x1F\x7F\u0080\u009F"
         "era",
         "Camera"},
        {"every bidirectional control",
         "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069FOH", "FOH"},
        {"a NUL", std::string("Mix\0er", 6), "Mixer"},
        {"taken out before the cut", overrides + letters + "yyy", letters},
        {"the show's own role with its mark", "Left\u200FStage", "Left\u200FStage"},
    };

    Client observer(server.port());
    observer.send(join("Olga", "Director"));
    ASSERT_TRUE(observer.expect<proto::ServerMsg::Welcome>());
    std::vector<std::unique_ptr<Client>> stations;
    std::vector<std::pair<proto::StationId, std::string>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& station = stations.emplace_back(std::make_unique<Client>(server.port()));
        station->send(join("Sam", c.sent));
        const auto welcome = station->expect<proto::ServerMsg::Welcome>();
        ASSERT_TRUE(welcome);
        EXPECT_EQ(welcome->role, std::optional<std::string>(c.carried));
        std::optional<std::string> listed;
        while (!listed) {
            const auto roster = observer.expect<proto::ServerMsg::Roster>();
            ASSERT_TRUE(roster) << "no crew list with the station";
            for (const auto& info : roster->stations)
                if (info.id == welcome->station_id) listed = info.role;
        }
        EXPECT_EQ(*listed, c.carried);
        expected.emplace_back(welcome->station_id, c.carried);
    }

    const std::string answer = status_of(server.port());
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    const auto status = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
    ASSERT_TRUE(status.is_object()) << answer;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::optional<std::string> role;
        for (const auto& s : status["stations"])
            if (s["id"] == expected[i].first) role = s["role"].get<std::string>();
        EXPECT_EQ(role, std::optional<std::string>(expected[i].second));
    }
}

// A text as a failure prints it: a megabyte of padding would bury the rest.
std::string shown(const std::string& text) {
    if (text.size() <= 80) return "\"" + text + "\"";
    return "\"" + text.substr(0, 80) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

// A station picks one of the show's roles however it writes it: padded with white space at either
// end, in other letter case, with controls among the padding. The role it is given, and that
// every phone and the status show, is the show's own, so that nothing a phone sends as its role
// grows the crew list or the status document past the bounds a name keeps.
TEST(IntercomServer, AShowsRoleIsCarriedAsTheShowWritesIt) {
    TestFolder folder;
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    const std::string show =
        R"({"parties":[{"id":"stage","name":"Stage"}],)"
        R"("roles":[{"name":"Director"},{"name":"Crew"},{"name":"Front of House"}]})";
    ASSERT_TRUE(put(server.port(), "/config", show).starts_with("HTTP/1.1 200"));

    // Just under what one signalling message may hold.
    const std::string megabyte_of_spaces(1'000'000, ' ');
    const struct {
        const char* name;
        std::string sent;
        std::string carried;
    } cases[] = {
        {"a megabyte of spaces before a show's role", megabyte_of_spaces + "Crew", "Crew"},
        {"a space before", " Crew", "Crew"},
        {"ideographic spaces around", "\u3000Crew\u3000", "Crew"},
        {"no-break space, tab, next line and a line end", "\u00A0\tCrew\u0085\r\n", "Crew"},
        {"every letter in the other case", "cREW", "Crew"},
        {"a case twin with spaces inside kept", "front of house", "Front of House"},
        {"controls among the padding", " \u200F crew \u202E\x01 ", "Crew"},
        {"the director in capitals", "  DIRECTOR", "Director"},
        {"a megabyte of spaces before a role the show lacks", megabyte_of_spaces + "Sound",
         "Sound"},
        {"ideographic spaces around a role the show lacks", "\u3000Sound\u3000", "Sound"},
        {"controls and no-break spaces around a role the show lacks",
         "\u00A0\u202E Sound \x01\u00A0", "Sound"},
        {"a role the show lacks longer than a name is cut", std::string(80, 'x'),
         std::string(64, 'x')},
        {"a role the show lacks that begins with a show's role", "Crews", "Crews"},
    };

    Client observer(server.port());
    observer.send(join("Olga", "Director"));
    ASSERT_TRUE(observer.expect<proto::ServerMsg::Welcome>());
    std::vector<std::unique_ptr<Client>> stations;
    std::vector<proto::StationId> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& station = stations.emplace_back(std::make_unique<Client>(server.port()));
        station->send(join("Sam", c.sent));
        const auto welcome = station->expect<proto::ServerMsg::Welcome>();
        ASSERT_TRUE(welcome);
        const std::string given = welcome->role.value_or("(no role)");
        EXPECT_TRUE(given == c.carried) << shown(given);
        std::optional<std::string> listed;
        while (!listed) {
            const auto roster = observer.expect<proto::ServerMsg::Roster>();
            ASSERT_TRUE(roster) << "no crew list with the station";
            for (const auto& info : roster->stations)
                if (info.id == welcome->station_id) listed = info.role;
        }
        EXPECT_TRUE(*listed == c.carried) << shown(*listed);
        ids.push_back(welcome->station_id);
    }

    const std::string answer = status_of(server.port());
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
    // Eleven stations with short names and roles: a few kilobytes.
    EXPECT_LT(answer.size() - body - 4, std::size_t{16} * 1024);
    const auto status = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
    ASSERT_TRUE(status.is_object()) << answer.substr(0, 200);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string role = "(not listed)";
        for (const auto& s : status["stations"])
            if (s["id"] == ids[i]) role = s["role"].get<std::string>();
        EXPECT_TRUE(role == cases[i].carried) << shown(role);
    }
}

// A header of a request to the local interface is read as HTTP/1.1 says: its name compares
// ignoring case, and white space before its colon or a line that continues the one before it
// (a folded header) make the request a bad one. None of these may pass a web page's Origin off
// as no Origin at all.
TEST(IntercomServer, HeadersThatHideAnOriginAreRefused) {
    TestFolder folder;
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    const std::string show = R"({"parties":[{"id":"desk","name":"Desk"}],"roles":[]})";
    const struct {
        const char* name;
        std::string headers;  // between the Host line and the body's headers
        int status;
    } cases[] = {
        {"an Origin", "Origin: http://evil.example\r\n", 403},
        {"an Origin in capitals", "ORIGIN: http://evil.example\r\n", 403},
        {"an Origin in small letters", "origin: null\r\n", 403},
        {"a space before the colon", "ORIGIN : http://evil.example\r\n", 400},
        {"a tab before the colon", "Origin\t: http://evil.example\r\n", 400},
        {"a folded line", " Origin: http://evil.example\r\n", 400},
        {"a line folded with a tab", "X-A: b\r\n\tOrigin: http://evil.example\r\n", 400},
        {"a name that is not a token", "Ori/gin: http://evil.example\r\n", 400},
        {"a line feed alone", "X-A: b\nOrigin: http://evil.example\r\n", 400},
        {"a carriage return alone", "X-A: b\rOrigin: http://evil.example\r\n", 400},
        {"a NUL in a name", std::string("Ori\0gin: http://evil.example\r\n", 30), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = http_exchange(
            server.port(), "PUT /config HTTP/1.1\r\nHost: " + host(server.port()) + "\r\n" +
                               c.headers + "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(show.size()) + "\r\n\r\n" + show);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << answer.substr(0, 200);
        const std::string status = status_of(server.port());
        ASSERT_TRUE(status.starts_with("HTTP/1.1 200")) << status.substr(0, 200);
        EXPECT_EQ(status.find("\"id\":\"desk\""), std::string::npos) << "the show changed";
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("show.json")));

    // Phones still join, and the application's own request still changes the show.
    Client phone(server.port());
    phone.send(join("Anna", "Crew"));
    EXPECT_TRUE(phone.expect<proto::ServerMsg::Welcome>());
    EXPECT_TRUE(put(server.port(), "/config", show).starts_with("HTTP/1.1 200"));
    EXPECT_NE(status_of(server.port()).find("\"id\":\"desk\""), std::string::npos);
}

// The local interface takes a request's body only as HTTP/1.1 frames it: by one Content-Length
// of plain decimal digits (given again only with the same value) and no Transfer-Encoding. Any
// other framing is a bad request that changes nothing: another reader of the same bytes could
// take another body from them.
TEST(IntercomServer, ABodyFramedAgainstHttp11IsRefusedAndChangesNothing) {
    TestFolder folder;
    ServerProcess::Options options;
    options.arguments = {"--config", folder.file("show.json")};
    ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    Client phone(server.port());
    phone.send(join("Anna", "Crew"));
    const auto welcome = phone.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(welcome);
    const std::string removal = "POST /stations/" + std::to_string(welcome->station_id) + "/remove";

    // Put back before each case, so that each shows whether it changed the show.
    const std::string first_show = R"({"parties":[{"id":"stage","name":"Stage"}]})";
    const std::string show = R"({"parties":[{"id":"desk","name":"Desk"}],"roles":[]})";
    const std::string length = std::to_string(show.size());
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", show.size());
    const std::string chunked = std::string(hex) + "\r\n" + show + "\r\n0\r\n\r\n";
    const std::string not_a_length = "The Content-Length is not a number of bytes.";
    const std::string two_lengths = "The request gives two different Content-Length values.";
    const std::string coded = "Transfer-Encoding is not taken: give the body's Content-Length.";
    const struct {
        const char* name;
        std::string request;  // method and target
        std::string headers;  // after Host and Content-Type
        std::string body;
        int status;
        std::string says;
    } cases[] = {
        {"two lengths, the first the body's", "PUT /config",
         "Content-Length: " + length + "\r\nContent-Length: " + length + "0\r\n", show, 400,
         two_lengths},
        {"a removal with two lengths", removal, "Content-Length: 0\r\nContent-Length: 5\r\n", "",
         400, two_lengths},
        {"chunks beside a length", "PUT /config",
         "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n", show, 400, coded},
        {"a length, then chunks", "PUT /config",
         "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n", show, 400, coded},
        {"the identity coding beside a length", "PUT /config",
         "Transfer-Encoding: identity\r\nContent-Length: " + length + "\r\n", show, 400, coded},
        {"a removal with a coding beside a length", removal,
         "Content-Length: 0\r\nTransfer-Encoding: gzip\r\n", "", 400, coded},
        {"chunks alone", "PUT /config", "Transfer-Encoding: chunked\r\n", chunked, 400, coded},
        {"a plus sign", "PUT /config", "Content-Length: +" + length + "\r\n", show, 400,
         not_a_length},
        {"minus one", "PUT /config", "Content-Length: -1\r\n", show, 400, not_a_length},
        {"hexadecimal", "PUT /config", "Content-Length: 0x" + std::string(hex) + "\r\n", show, 400,
         not_a_length},
        {"a list of the same length", "PUT /config",
         "Content-Length: " + length + ", " + length + "\r\n", show, 400, not_a_length},
        {"a fraction", "PUT /config", "Content-Length: " + length + ".0\r\n", show, 400,
         not_a_length},
        {"no digits at all", "PUT /config", "Content-Length: \r\n", show, 400, not_a_length},
        {"more than the server reads", "PUT /config", "Content-Length: 1048577\r\n", show, 413,
         "The body is too large."},
        {"more than any size holds", "PUT /config",
         "Content-Length: 340282366920938463463374607431768211456\r\n", show, 413,
         "The body is too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(put(server.port(), "/config", first_show).starts_with("HTTP/1.1 200"));
        const std::string answer =
            http_exchange(server.port(), c.request + " HTTP/1.1\r\nHost: " + host(server.port()) +
                                             "\r\nContent-Type: application/json\r\n" + c.headers +
                                             "\r\n" + c.body);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << answer.substr(0, 200);
        EXPECT_NE(answer.find("\r\n\r\n" + c.says + "\n"), std::string::npos)
            << answer.substr(0, 200);
        const std::string status = status_of(server.port());
        ASSERT_TRUE(status.starts_with("HTTP/1.1 200")) << status.substr(0, 200);
        EXPECT_EQ(status.find("\"id\":\"desk\""), std::string::npos) << "the show changed";
        EXPECT_NE(status.find("\"name\":\"Anna\""), std::string::npos) << "the station was removed";
    }

    // Lengths HTTP/1.1 reads as one: said twice alike, with leading zeros, with white space
    // around; and the application's own request.
    using Framing = std::string (*)(const std::string& length);
    const struct {
        const char* name;
        Framing headers;
    } framed[] = {
        {"the same length twice",
         [](const std::string& n) { return "Content-Length: " + n + "\r\nContent-Length: " + n; }},
        {"leading zeros", [](const std::string& n) { return "Content-Length: 000" + n; }},
        {"white space around",
         [](const std::string& n) { return "Content-Length: \t " + n + " \t"; }},
    };
    int shown = 0;
    for (const auto& f : framed) {
        SCOPED_TRACE(f.name);
        const std::string id = "desk-" + std::to_string(++shown);
        const std::string next = R"({"parties":[{"id":")" + id + R"(","name":"Desk"}]})";
        const std::string answer = http_exchange(
            server.port(), "PUT /config HTTP/1.1\r\nHost: " + host(server.port()) +
                               "\r\nContent-Type: application/json\r\n" +
                               f.headers(std::to_string(next.size())) + "\r\n\r\n" + next);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
        EXPECT_NE(status_of(server.port()).find("\"id\":\"" + id + "\""), std::string::npos);
    }
    EXPECT_TRUE(put(server.port(), "/config", show).starts_with("HTTP/1.1 200"));
    EXPECT_NE(status_of(server.port()).find("\"id\":\"desk\""), std::string::npos);
}

// Phones join from other computers, under whatever name or address they were given, and a
// browser-based station sends its page's Origin: the local interface's checks are not theirs.
TEST(IntercomServer, PhonesJoinWhateverHostAndOriginTheySend) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: intercom.example:" + std::to_string(server.port()) +
        "\r\nOrigin: http://phone.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    char buf[512] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    ASSERT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 101")) << buf;
    close(fd);

    // While the same from a web page to the local interface is refused.
    const std::string answer = http_exchange(
        server.port(), "POST /stations/1/remove HTTP/1.1\r\nHost: " + host(server.port()) +
                           "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
    EXPECT_NE(answer.find("Requests from web pages are not taken."), std::string::npos) << answer;
    EXPECT_TRUE(status_of(server.port()).starts_with("HTTP/1.1 200"));
}

}  // namespace

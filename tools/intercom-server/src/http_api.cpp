#include "http_api.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "text/text.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

HttpResponse text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body) + "\n";
    return r;
}

HttpResponse ok_json(const json& document) {
    HttpResponse r;
    r.content_type = "application/json";
    r.body = document.dump();
    return r;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(std::string(a)) == ascii_lower(std::string(b));
}

// A web page reaches this interface as well: through a name of its own that resolves to
// 127.0.0.1 (its requests then carry that name as their Host), or by sending to 127.0.0.1
// itself (its browser then adds an Origin). The application and other programs of this computer
// address the port on loopback and send no Origin.
std::optional<HttpResponse> refused_from_a_browser(const HttpRequest& request, std::uint16_t port) {
    const std::string at = ":" + std::to_string(port);
    std::optional<std::string_view> host;
    std::size_t hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (iequals(name, "Origin")) return text(403, "Requests from web pages are not taken.");
        if (iequals(name, "Host")) {
            host = value;
            ++hosts;
        }
    }
    const bool addressed_here = hosts == 1 && (*host == "127.0.0.1" + at || *host == "[::1]" + at ||
                                               iequals(*host, "localhost" + at));
    if (!addressed_here)
        return text(403,
                    "Requests must be addressed to 127.0.0.1" + at + " or localhost" + at + ".");
    return std::nullopt;
}

// The JSON reader takes a NUL byte for the end of the text and would leave what follows unread;
// no JSON text holds one.
bool holds_nul(std::string_view content) {
    return content.find('\0') != std::string_view::npos;
}

// A JSON body, or the 400 answer that says why there is none.
std::variant<json, HttpResponse> json_body(const HttpRequest& request) {
    // Refused before it is parsed: a document nested thousands deep would take a recursive
    // walk over it (a copy, a dump) to the end of the stack.
    if (!text::json_nesting_within(request.body)) return text(400, "The body is nested too deeply.");
    json document = json::parse(request.body, nullptr, false);
    if (document.is_discarded() || holds_nul(request.body))
        return text(400, "The body is not JSON.");
    return document;
}

template <typename Id>
std::optional<Id> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 20 || text.front() == '+' || text.front() == '-') return std::nullopt;
    Id value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The file's new content replaces the old one in one step, readable by its owner only.
std::optional<std::string> write_private_file(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string error = std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return error;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const std::string error = std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

// Why the file at the show's path must stay as it is: something is there that this server cannot
// read as a show (another user's file, a directory, a show it refuses). The application keeps
// such a file when it cannot move it aside, for it may be the only copy of a show; a PUT must not
// undo that. Nothing when the name is free or holds a show.
std::optional<std::string> unread_show_in_the_way(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    auto read = read_json_file(path);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    auto show = parse_show_json(std::get<json>(read));
    if (auto* error = std::get_if<std::string>(&show)) return path + ": " + *error;
    return std::nullopt;
}

std::optional<std::string> remove_file(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return std::nullopt;
}

// A settings file that is there but cannot be used is said on the log; a missing one is not.
std::optional<json> read_settings_file(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto read = read_json_file(*path);
    if (auto* error = std::get_if<std::string>(&read)) {
        if (access(path->c_str(), F_OK) == 0) std::cerr << "intercom-server: " << *error << "\n";
        return std::nullopt;
    }
    return std::get<json>(std::move(read));
}

// The addresses phones can type in: this computer's IPv4 addresses other than loopback.
std::vector<std::string> phone_addresses(std::uint16_t port) {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char buffer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, buffer,
                  sizeof buffer);
        std::string address = std::string(buffer) + ":" + std::to_string(port);
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    freeifaddrs(list);
    return out;
}

// Readers of one JSON object's members with the show file's rules: a missing or null member
// takes its default, a member of the wrong type makes the whole document unusable.
struct Members {
    const json& object;
    std::string where;

    const json* find(const char* key) const {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    std::string text(const char* key) const {
        const json* v = find(key);
        if (!v) throw std::string(where + " has no \"" + key + "\"");
        if (!v->is_string()) throw std::string(where + ": \"" + key + "\" is not a text");
        return v->get<std::string>();
    }
    std::optional<std::string> optional_text(const char* key) const {
        if (!find(key)) return std::nullopt;
        return text(key);
    }
    bool flag(const char* key, bool fallback) const {
        const json* v = find(key);
        if (!v) return fallback;
        if (!v->is_boolean()) throw std::string(where + ": \"" + key + "\" is not true or false");
        return v->get<bool>();
    }
    std::optional<std::vector<std::string>> optional_texts(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_array()) throw std::string(where + ": \"" + key + "\" is not a list");
        std::vector<std::string> out;
        for (const json& item : *v) {
            if (!item.is_string())
                throw std::string(where + ": \"" + key + "\" holds something other than text");
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    const json* list(const char* key, bool required) const {
        const json* v = find(key);
        if (!v) {
            if (required) throw std::string(where + " has no \"" + key + "\"");
            return nullptr;
        }
        if (!v->is_array()) throw std::string(where + ": \"" + key + "\" is not a list");
        return v;
    }
};

Members members(const json& v, std::string where) {
    if (!v.is_object()) throw std::string(where + " is not an object");
    return Members{v, std::move(where)};
}

}  // namespace

std::variant<json, std::string> read_json_file(const std::string& path) {
    // O_NONBLOCK: a named pipe in the file's place would otherwise hold open() until something
    // writes to it, and the server would never listen. Only a regular file is read, in blocking
    // mode.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "can't open " + path + ": " + text::errno_text(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return path + " is not a file";
    }
    if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const std::string error = text::errno_text(errno);
        close(fd);
        return "can't read " + path + ": " + error;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string error = text::errno_text(errno);
            close(fd);
            return "can't read " + path + ": " + error;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        // Only what a PUT would have taken: nothing of this server's is larger.
        if (content.size() > max_http_body) {
            close(fd);
            return path + " is too large";
        }
    }
    close(fd);
    if (!text::json_nesting_within(content)) return path + " is nested too deeply";
    json document = json::parse(content, nullptr, false);
    if (document.is_discarded() || holds_nul(content)) return path + " is not JSON";
    return document;
}

std::variant<std::size_t, HttpResponse> request_body_length(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // Read leniently, each of these lets two readers of one request take different bodies (the
    // first length or the last, the length or the chunks), and a body hidden in another request's.
    std::optional<std::string_view> digits;
    for (const auto& [name, value] : headers) {
        if (iequals(name, "Transfer-Encoding"))
            return text(400, "Transfer-Encoding is not taken: give the body's Content-Length.");
        if (!iequals(name, "Content-Length")) continue;
        if (value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return text(400, "The Content-Length is not a number of bytes.");
        // Leading zeros are no part of the value: "007" and "7" say the same.
        std::string_view significant = value;
        significant.remove_prefix(std::min(significant.find_first_not_of('0'), significant.size()));
        if (digits && *digits != significant)
            return text(400, "The request gives two different Content-Length values.");
        digits = significant;
    }
    std::size_t length = 0;
    if (digits && !digits->empty()) {
        const auto [end, error] =
            std::from_chars(digits->data(), digits->data() + digits->size(), length);
        if (error != std::errc() || end != digits->data() + digits->size())
            length = max_http_body + 1;  // past what a size holds
    }
    if (length > max_http_body) return text(413, "The body is too large.");
    return length;
}

std::string HttpResponse::bytes() const {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
           "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::variant<Show, std::string> parse_show_json(const json& document) {
    try {
        const Members top = members(document, "the show");
        Show show;
        std::set<std::string> ids;
        std::size_t index = 0;
        for (const json& p : *top.list("parties", true)) {
            const Members m = members(p, "party " + std::to_string(++index));
            proto::Party party;
            party.id = m.text("id");
            party.name = m.text("name");
            party.color = m.optional_text("color").value_or("gray");
            party.program = m.flag("program", false);
            party.group = m.optional_text("group");
            if (party.id.empty()) throw std::string(m.where + " has an empty id");
            if (!ids.insert(party.id).second)
                throw std::string("two parties have the id \"" + party.id + "\"");
            show.parties.push_back(std::move(party));
        }
        std::set<std::string> names;
        index = 0;
        if (const json* roles = top.list("roles", false)) {
            for (const json& r : *roles) {
                const Members m = members(r, "role " + std::to_string(++index));
                proto::RolePreset role;
                role.name = m.text("name");
                role.listen = m.optional_texts("listen").value_or(std::vector<std::string>{});
                role.talk = m.optional_texts("talk");
                role.groups = m.optional_texts("groups");
                role.positions = m.optional_texts("positions").value_or(std::vector<std::string>{});
                if (m.find("manages")) role.manages = m.flag("manages", false);
                if (role.name.empty()) throw std::string(m.where + " has an empty name");
                // A role the lookup cannot find by its own name: it trims the name it is given.
                if (!text::role_name_matches(role.name, role.name))
                    throw std::string(m.where + "'s name begins or ends with white space");
                if (!names.insert(ascii_lower(role.name)).second)
                    throw std::string("two roles are named \"" + role.name + "\"");
                show.roles.push_back(std::move(role));
            }
        }
        top.optional_text("atem");
        index = 0;
        if (const json* teams = top.list("teams", false)) {
            for (const json& t : *teams) {
                const Members m = members(t, "team link " + std::to_string(++index));
                m.text("group");
                m.text("team_id");
                m.text("team_name");
            }
        }
        return show;
    } catch (const std::string& error) {
        return error;
    }
}

std::variant<AuthSettings, std::string> parse_auth_json(const json& document) {
    try {
        const Members m = members(document, "the auth settings");
        AuthSettings auth;
        auth.server_id = m.text("server_id");
        auth.public_key = m.text("public_key");
        if (!m.find("guests")) throw std::string("the auth settings have no \"guests\"");
        auth.guests = m.flag("guests", false);
        return auth;
    } catch (const std::string& error) {
        return error;
    }
}

std::variant<RelayGrant, std::string> parse_relay_json(const json& document) {
    try {
        const Members m = members(document, "the relay grant");
        RelayGrant grant;
        grant.url = m.text("url");
        grant.token = m.text("token");
        if (grant.url.empty()) throw std::string("the relay grant has an empty url");
        return grant;
    } catch (const std::string& error) {
        return error;
    }
}

HttpApi::HttpApi(Room& room, std::string name, std::uint16_t port, Files files,
                 Clock::time_point started)
    : room_(room), name_(std::move(name)), port_(port), files_(std::move(files)), started_(started) {
    if (auto show = read_settings_file(files_.config); show && show->is_object()) {
        if (auto it = show->find("atem"); it != show->end() && it->is_string())
            atem_ = it->get<std::string>();
    }
    if (auto auth = read_settings_file(files_.auth)) {
        auto settings = parse_auth_json(*auth);
        if (auto* s = std::get_if<AuthSettings>(&settings)) room_.guests_may_ask = s->guests;
    }
    if (auto relay = read_settings_file(files_.relay)) {
        auto grant = parse_relay_json(*relay);
        if (auto* g = std::get_if<RelayGrant>(&grant)) relay_ = *g;
    }
}

json HttpApi::status_document(Clock::time_point now) const {
    auto seconds = [](Clock::duration d) {
        return static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    };
    // The show as it was set: the application compares these with its own show to tell whether
    // the server runs another. The parties made for feeds come and go with them; a feed's
    // "talking" names its party.
    json parties = json::array();
    for (const auto& p : room_.show().parties)
        parties.push_back({{"id", p.id}, {"name", p.name}, {"color", p.color}, {"program", p.program}});
    // The roles too, so that the application notices a show that differs from its own only in
    // them (a PUT from another program).
    json roles = json::array();
    for (const auto& r : room_.show().roles) {
        json role = {{"name", r.name}, {"listen", r.listen}, {"positions", r.positions}};
        if (r.talk) role["talk"] = *r.talk;
        if (r.groups) role["groups"] = *r.groups;
        if (r.manages) role["manages"] = *r.manages;
        roles.push_back(std::move(role));
    }
    json stations = json::array();
    for (const auto& s : room_.station_views()) {
        json station = {{"id", s.id},
                        {"name", s.name},
                        {"role", s.role},
                        {"feed", s.feed},
                        {"audio_connected", s.media_alive},
                        {"talking", s.talking},
                        {"listening", s.listening},
                        {"connected_secs", seconds(now - s.joined)}};
        if (s.camera) station["camera"] = *s.camera;
        if (s.guest) station["guest"] = true;
        // Stations on this computer (the director station, program feeds) are the operator's own.
        if (s.conn != 0 && is_local_ && is_local_(s.conn)) station["local"] = true;
        stations.push_back(std::move(station));
    }
    json requests = json::array();
    for (const auto& r : room_.request_views()) {
        requests.push_back({{"id", r.id},
                            {"name", r.name},
                            {"verified", r.verified},
                            {"asked_secs", seconds(now - r.since)}});
    }
    json document = {{"name", name_},
                     {"version", "stand-in"},
                     {"uptime_secs", seconds(now - started_)},
                     {"addresses", phone_addresses(port_)},
                     {"parties", parties},
                     {"roles", roles},
                     {"stations", stations},
                     {"calls_ringing", room_.calls_ringing()},
                     {"tally_connected", false},
                     {"tally", json::array()},
                     {"requests", requests}};
    if (atem_) document["atem"] = *atem_;
    // The stand-in holds a relay grant but cannot reach a relay.
    if (relay_) document["relay"] = "unavailable";
    return document;
}

HttpResponse HttpApi::handle(const HttpRequest& request, Clock::time_point now) {
    if (!request.loopback) return text(403, "Only this computer may use this interface.");
    if (auto refused = refused_from_a_browser(request, port_)) return *refused;
    std::string path = request.target.substr(0, request.target.find('?'));
    std::vector<std::string> parts;
    std::istringstream split(path);
    for (std::string part; std::getline(split, part, '/');)
        if (!part.empty()) parts.push_back(part);

    auto only = [&](const char* method) -> std::optional<HttpResponse> {
        if (request.method == method) return std::nullopt;
        return text(405, "Use " + std::string(method) + " for " + path + ".");
    };
    if (parts.size() == 1 && parts[0] == "status") {
        if (auto refused = only("GET")) return *refused;
        return ok_json(status_document(now));
    }
    if (parts.size() == 1 && parts[0] == "config") {
        if (auto refused = only("PUT")) return *refused;
        return put_config(request);
    }
    if (parts.size() == 1 && parts[0] == "auth") {
        if (auto refused = only("PUT")) return *refused;
        return put_auth(request);
    }
    if (parts.size() == 1 && parts[0] == "relay") {
        if (auto refused = only("PUT")) return *refused;
        return put_relay(request);
    }
    if (parts.size() == 3 && (parts[0] == "requests" || parts[0] == "stations")) {
        if (auto refused = only("POST")) return *refused;
        return command(parts[0], parts[1], parts[2], request, now);
    }
    return text(404, "Nothing here: " + path);
}

HttpResponse HttpApi::put_config(const HttpRequest& request) {
    auto body = json_body(request);
    if (auto* refused = std::get_if<HttpResponse>(&body)) return *refused;
    const json& document = std::get<json>(body);
    auto parsed = parse_show_json(document);
    if (auto* error = std::get_if<std::string>(&parsed)) return text(400, "Show not taken: " + *error + ".");
    room_.set_show(std::get<Show>(std::move(parsed)));
    auto atem = document.find("atem");
    atem_ = atem != document.end() && atem->is_string() ? std::optional(atem->get<std::string>())
                                                        : std::nullopt;
    // Applied even when it cannot be stored: the application keeps the show file itself and has
    // said so when it couldn't; refusing here would leave the crew on another show than the
    // operator sees.
    if (files_.config) {
        std::optional<std::string> error;
        if (auto kept = unread_show_in_the_way(*files_.config))
            error = "the file in its place is kept: " + *kept;
        else
            error = write_private_file(*files_.config, document.dump(2) + "\n");
        if (error) {
            std::cerr << "intercom-server: couldn't store the show (" << *error << ")\n";
            return text(200, "Show applied; it couldn't be stored (" + *error + ").");
        }
    }
    return text(200, "Show applied.");
}

HttpResponse HttpApi::put_auth(const HttpRequest& request) {
    auto body = json_body(request);
    if (auto* refused = std::get_if<HttpResponse>(&body)) return *refused;
    const json& document = std::get<json>(body);
    if (document.is_null()) {
        if (files_.auth) {
            if (auto error = remove_file(*files_.auth))
                return text(500, "Couldn't remove the auth settings (" + *error + ").");
        }
        room_.guests_may_ask.reset();
        return text(200, "Auth settings removed.");
    }
    auto parsed = parse_auth_json(document);
    if (auto* error = std::get_if<std::string>(&parsed)) return text(400, "Auth settings not taken: " + *error + ".");
    if (files_.auth) {
        if (auto error = write_private_file(*files_.auth, document.dump(2) + "\n"))
            return text(500, "Couldn't store the auth settings (" + *error + ").");
    }
    room_.guests_may_ask = std::get<AuthSettings>(parsed).guests;
    return text(200, "Auth settings applied.");
}

HttpResponse HttpApi::put_relay(const HttpRequest& request) {
    auto body = json_body(request);
    if (auto* refused = std::get_if<HttpResponse>(&body)) return *refused;
    const json& document = std::get<json>(body);
    if (document.is_null()) {
        if (files_.relay) {
            if (auto error = remove_file(*files_.relay))
                return text(500, "Couldn't remove the relay grant (" + *error + ").");
        }
        relay_.reset();
        return text(200, "Relay grant removed.");
    }
    auto parsed = parse_relay_json(document);
    if (auto* error = std::get_if<std::string>(&parsed)) return text(400, "Relay grant not taken: " + *error + ".");
    if (files_.relay) {
        if (auto error = write_private_file(*files_.relay, document.dump() + "\n"))
            return text(500, "Couldn't store the relay grant (" + *error + ").");
    }
    relay_ = std::get<RelayGrant>(parsed);
    return text(200, "Relay grant applied.");
}

HttpResponse HttpApi::command(const std::string& kind, const std::string& id, const std::string& verb,
                              const HttpRequest& request, Clock::time_point now) {
    auto role_of_body = [&]() -> std::variant<std::string, HttpResponse> {
        auto body = json_body(request);
        if (auto* refused = std::get_if<HttpResponse>(&body)) return *refused;
        const json& document = std::get<json>(body);
        if (!document.is_object() || !document.contains("role") || !document["role"].is_string())
            return text(400, "The body needs a \"role\" text.");
        std::string role = document["role"].get<std::string>();
        if (!room_.has_role(role)) return text(400, "The show has no role named \"" + role + "\".");
        return role;
    };
    if (kind == "requests") {
        const auto request_id = parse_id<std::uint64_t>(id);
        if (!request_id) return text(400, "\"" + id + "\" is not a request id.");
        if (verb == "approve") {
            auto role = role_of_body();
            if (auto* refused = std::get_if<HttpResponse>(&role)) return *refused;
            if (!room_.approve_request(*request_id, std::get<std::string>(role), now))
                return text(404, "No request " + id + " is waiting.");
            return text(200, "Request " + id + " let in.");
        }
        if (verb == "decline") {
            if (!room_.decline_request(*request_id)) return text(404, "No request " + id + " is waiting.");
            return text(200, "Request " + id + " declined.");
        }
        return text(404, "Requests can be approved or declined, not \"" + verb + "\".");
    }
    const auto station_id = parse_id<proto::StationId>(id);
    if (!station_id) return text(400, "\"" + id + "\" is not a station id.");
    if (verb == "move") {
        auto role = role_of_body();
        if (auto* refused = std::get_if<HttpResponse>(&role)) return *refused;
        if (!room_.move_station(*station_id, std::get<std::string>(role), name_))
            return text(404, "No station " + id + " is here.");
        return text(200, "Station " + id + " moved.");
    }
    if (verb == "remove") {
        if (!room_.remove_station_by_operator(*station_id))
            return text(404, "No station " + id + " is here.");
        return text(200, "Station " + id + " removed.");
    }
    return text(404, "Stations can be moved or removed, not \"" + verb + "\".");
}

}  // namespace stand_in

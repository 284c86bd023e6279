#pragma once

// The stand-in server's local HTTP interface, without I/O: the status document, the show setup,
// the organisation's auth and relay settings, and the operator's commands on join requests and
// stations. Only programs on this computer are served: anyone on the venue's network, or a web
// page open in a browser here, could otherwise rewrite the show or remove stations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "room.hpp"

namespace stand_in {

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool loopback = false;  // the peer is on this computer
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;

    // The whole answer, closing the connection after it.
    std::string bytes() const;
};

// Reads a show setup in its JSON form; a text naming what is wrong when it is unusable.
std::variant<Show, std::string> parse_show_json(const nlohmann::json& document);

// The organisation settings a PUT /auth hands over.
struct AuthSettings {
    std::string server_id;
    std::string public_key;
    bool guests = false;
};
std::variant<AuthSettings, std::string> parse_auth_json(const nlohmann::json& document);

struct RelayGrant {
    std::string url;
    std::string token;
};
std::variant<RelayGrant, std::string> parse_relay_json(const nlohmann::json& document);

// Largest request body taken, in bytes.
inline constexpr std::size_t max_http_body = 1 << 20;

// The length of a request's body as its headers frame it (RFC 9112, 6), or the answer that
// refuses it: 400 when the framing is malformed (a Content-Length that is not a plain run of
// decimal digits, two that differ, any Transfer-Encoding, since this server decodes none), 413
// when the body is larger than `max_http_body`. No Content-Length is an empty body.
std::variant<std::size_t, HttpResponse> request_body_length(
    const std::vector<std::pair<std::string, std::string>>& headers);

// A JSON file of this server's (the show, the auth settings, the relay grant), or a text saying
// why it cannot be used: missing, a directory or anything else that is not a regular file, larger
// than a request body, nested too deeply, not JSON.
std::variant<nlohmann::json, std::string> read_json_file(const std::string& path);

class HttpApi {
  public:
    struct Files {
        std::optional<std::string> config;
        std::optional<std::string> auth;
        std::optional<std::string> relay;
    };

    // Reads the auth and relay files (when given) so that the room starts with their settings.
    HttpApi(Room& room, std::string name, std::uint16_t port, Files files,
            Clock::time_point started);

    // `is_local` tells whether a connection's peer is on this computer.
    void set_local_check(std::function<bool(ConnId)> is_local) { is_local_ = std::move(is_local); }
    void set_atem(std::optional<std::string> atem) { atem_ = std::move(atem); }
    // The port the server listens on, once bound: requests must be addressed to it.
    void set_port(std::uint16_t port) { port_ = port; }

    HttpResponse handle(const HttpRequest& request, Clock::time_point now);
    nlohmann::json status_document(Clock::time_point now) const;

  private:
    HttpResponse put_config(const HttpRequest& request);
    HttpResponse put_auth(const HttpRequest& request);
    HttpResponse put_relay(const HttpRequest& request);
    HttpResponse command(const std::string& kind, const std::string& id, const std::string& verb,
                         const HttpRequest& request, Clock::time_point now);

    Room& room_;
    std::string name_;
    std::uint16_t port_;
    Files files_;
    Clock::time_point started_;
    std::optional<std::string> atem_;
    std::optional<RelayGrant> relay_;
    std::function<bool(ConnId)> is_local_;
};

}  // namespace stand_in

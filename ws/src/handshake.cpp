/*
 * Carries out the HTTP/1.1 upgrade that opens a WebSocket, for the client and the server, on bytes
 * the caller passes in. Both sides gather input with collect_head up to the blank line, split it
 * with parse_head, check the headers and leave Pending once, for good. The client's constructor
 * builds the request and the accept value it will look for; the server stores the request, and
 * accept later derives the answer from its key. Bytes behind the head already belong to the frame
 * stream and are kept in leftover_.
 */
#include "ws/handshake.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

#include "base/host_port.hpp"
#include "text/text.hpp"

namespace ws {
namespace {

// Both ends must append exactly this text, or their accept values differ.
constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Changes ASCII letters only, whatever the locale, and is defined for negative char values, which
// std::tolower is not.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Optional white space around a header value is spaces and tabs only (RFC 9110, 5.6.3).
std::string_view http_trim(std::string_view s) {
    return text::trim(s, " \t");
}

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Whether a comma-separated header value holds the token, ignoring case.
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        // Whole list elements are compared: "keep-alive, Upgrade" matches "upgrade" on the second
        // pass, while "upgrade2" would not. Without a comma, substr takes all that is left.
        if (iequals(http_trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A character of a token, such as a header's name (RFC 9110, 5.6.2).
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// How strictly a header block is read. A server reads a request's as HTTP/1.1 tells it to: a
// name that is not a token (white space before its colon, a line that begins with white space
// and so continues the one before it) and a CR, LF or NUL anywhere but at a line's end make the
// request malformed (RFC 9112, 5.1 and 5.2; RFC 9110, 5.5). Read leniently instead, each of these
// hides a header from a check that looks for it by name while another reader may still see it.
enum class Reading : std::uint8_t { Answer, Request };

// Splits an HTTP header block (without the blank line) into its first line and headers.
bool parse_head(std::string_view head, std::string_view& first_line, std::vector<Header>& headers,
                Reading reading = Reading::Answer) {
    const bool strict = reading == Reading::Request;
    auto eol = head.find("\r\n");
    // Set before any return, so a caller can use the first line even when the headers turn out
    // malformed. It is a view into head, which must outlive it.
    first_line = head.substr(0, eol);
    // The explicit length of 3 keeps the NUL in the search set. Lines are split at CRLF, so a CR
    // or LF found here stands alone.
    if (strict && first_line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    while (!head.empty()) {
        eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        const auto colon = line.find(':');
        // Both readings refuse a line without a colon or with nothing before it.
        if (colon == std::string_view::npos || colon == 0) return false;
        if (strict) {
            const std::string_view name = line.substr(0, colon);
            // A space is not a token character, so this catches both "Host : x" and a line that
            // starts with a space.
            if (!std::all_of(name.begin(), name.end(), is_token_char)) return false;
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
                return false;
        }
        // Name and value are copied, so unlike first_line they do not depend on head.
        headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(http_trim(line.substr(colon + 1))));
    }
    return true;
}

// The first header of that name wins. nullopt means absent, which differs from an empty value; the
// view lasts as long as the vector's strings stay put.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Appends bytes to a header buffer; returns the header block once complete.
enum class HeadState { More, Complete, TooLarge };
HeadState collect_head(std::string& buffer, std::string_view bytes, std::string& head,
                       std::string& leftover) {
    // The blank line may be split between two calls: with "\r\n\r" already buffered, a single "\n"
    // completes it. Stepping back three bytes finds it without searching the whole buffer again.
    const std::size_t search_from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(bytes);
    const auto end = buffer.find("\r\n\r\n", search_from);
    if (end == std::string::npos) {
        // Without this limit a peer that never sends the blank line would make the buffer grow
        // without end.
        return buffer.size() > max_header_bytes ? HeadState::TooLarge : HeadState::More;
    }
    // A head that completes in one large read must meet the same limit. Only the head counts, not
    // the bytes behind it.
    if (end > max_header_bytes) return HeadState::TooLarge;
    head = buffer.substr(0, end);
    leftover = buffer.substr(end + 4);
    buffer.clear();
    return HeadState::Complete;
}

}  // namespace

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock counts in int and ends its text with a NUL; whole groups of three
    // bytes per call keep any length within that and put the padding at the very end.
    constexpr std::size_t chunk = 3 * (std::size_t{1} << 20);
    std::string out;
    // Each group of three bytes, full or not, makes four characters: 16 bytes give 6 groups and 24
    // characters. One more byte is for the NUL.
    out.reserve((bytes.size() + 2) / 3 * 4 + 1);
    do {
        const std::string_view part = bytes.substr(0, chunk);
        bytes.remove_prefix(part.size());
        const std::size_t at = out.size();
        out.resize(at + (part.size() + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                            reinterpret_cast<const unsigned char*>(part.data()),
                                            static_cast<int>(part.size()));
        // The returned count leaves out the NUL, so this cuts it off and the next chunk is written
        // over its place.
        out.resize(at + static_cast<std::size_t>(written));
    } while (!bytes.empty());
    return out;
}

// Hashes the key as the base64 text sent in the header, not the bytes it encodes. The 20-byte
// SHA-1 digest becomes 28 characters. An empty result means the digest failed, which the client's
// check relies on.
std::string accept_key(std::string_view key) {
    std::string input(key);
    input += websocket_guid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    return base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Returns the parsed address, or a message saying why it was refused.
std::variant<Url, std::string> Url::parse(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Host and target are later written into the request as they are, so a line break here
        // would end a header early. The unsigned value lets bytes from 0x80 up pass, which a
        // signed char would put below 0x20.
        if (b <= 0x20 || b == 0x7F) return std::string("control character or space in address");
    }
    Url url;
    if (text.starts_with("wss://")) {
        url.secure = true;
        text.remove_prefix(6);
    } else if (text.starts_with("ws://")) {
        text.remove_prefix(5);
    } else {
        return std::string("not a ws:// or wss:// address");
    }
    // The authority is cut off first, so an "@" or ":" in the path or query is not taken for part
    // of it.
    const auto authority_end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, authority_end);
    std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
    // User-info is not sent; the host follows the last "@".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const auto split = base::split_host_port(authority);
    if (!split) {
        return std::string(split.error() == base::HostPortFault::UnclosedBracket
                               ? "unclosed IPv6 address"
                               : "junk after IPv6 address");
    }
    url.host = std::string(split->host);
    if (url.host.empty()) return std::string("empty host");
    url.port = url.secure ? 443 : 80;
    url.port_given = split->port.has_value();
    if (url.port_given) {
        const auto port = base::parse_port(*split->port, base::ZeroPort::Refused);
        if (!port) return std::string("invalid port");
        url.port = *port;
    }
    // A fragment is not sent to a server. The target must begin with a slash, so an empty rest
    // becomes "/" and "?a=1" becomes "/?a=1".
    rest = rest.substr(0, rest.find('#'));
    url.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return url;
}

std::string Url::authority() const {
    // A host with a colon is an IPv6 address and needs its brackets, or its colons would run into
    // the port's: "::1" with port 80 gives "[::1]:80".
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port_given) out += ":" + std::to_string(port);
    return out;
}

ClientHandshake::ClientHandshake(const Url& url, std::vector<Header> extra_headers,
                                 const std::array<std::uint8_t, 16>& key) {
    const std::string key_text =
        base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    // Computed from the same text the server will read, so the two results can be compared
    // directly.
    expected_accept_ = accept_key(key_text);
    request_ = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.authority() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_text +
               "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : extra_headers) request_ += name + ": " + value + "\r\n";
    request_ += "\r\n";
}

ClientHandshake::State ClientHandshake::receive(std::string_view bytes) {
    // Once the outcome is settled, more bytes are ignored and not added to leftover_.
    if (state_ != State::Pending) return state_;
    std::string head;
    switch (collect_head(buffer_, bytes, head, leftover_)) {
        case HeadState::More:
            return state_;
        case HeadState::TooLarge:
            error_ = "answer header too large";
            return state_ = State::Failed;
        case HeadState::Complete:
            break;
    }
    std::string_view status_line;
    std::vector<Header> headers;
    // A malformed header is not reported yet: the status comes first, so an HTTP error is still
    // told by its code.
    const bool parsed = parse_head(head, status_line, headers);
    // "HTTP/1.1 101 Switching Protocols"
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
        error_ = "not an HTTP answer";
        return state_ = State::Failed;
    }
    int code = 0;
    // "HTTP/1.1 101" has 12 characters with the code at 9 to 11. All three must be used up, so
    // "10x" fails.
    auto [ptr, ec] = std::from_chars(status_line.data() + 9, status_line.data() + 12, code);
    if (ec != std::errc() || ptr != status_line.data() + 12) {
        error_ = "not an HTTP answer";
        return state_ = State::Failed;
    }
    // Stored before the checks, so the status is known even when the handshake fails.
    status_ = code;
    if (code != 101) {
        error_ = "HTTP error: " + std::string(status_line.substr(9));
        return state_ = State::Failed;
    }
    if (!parsed) {
        error_ = "malformed answer header";
        return state_ = State::Failed;
    }
    const auto upgrade = find_header(headers, "Upgrade");
    const auto connection = find_header(headers, "Connection");
    // Upgrade must be this one value, but Connection may list others besides "upgrade".
    if (!upgrade || !iequals(*upgrade, "websocket") || !connection ||
        !has_token(*connection, "upgrade")) {
        error_ = "the answer does not upgrade to a WebSocket";
        return state_ = State::Failed;
    }
    const auto accept = find_header(headers, "Sec-WebSocket-Accept");
    // An empty expected key means it could not be computed; nothing may match it.
    if (!accept || expected_accept_.empty() || *accept != expected_accept_) {
        error_ = "wrong Sec-WebSocket-Accept";
        return state_ = State::Failed;
    }
    return state_ = State::Open;
}

std::optional<std::string_view> UpgradeRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

// Reaching State::Request sends nothing: the caller then looks at the request and answers with
// accept or refuse.
ServerHandshake::State ServerHandshake::receive(std::string_view bytes) {
    if (state_ != State::Pending) return state_;
    std::string head;
    switch (collect_head(buffer_, bytes, head, leftover_)) {
        case HeadState::More:
            return state_;
        case HeadState::TooLarge:
            error_ = "request header too large";
            return state_ = State::Failed;
        case HeadState::Complete:
            break;
    }
    std::string_view request_line;
    // Headers go straight into request_, so after a failure it may hold some of them.
    if (!parse_head(head, request_line, request_.headers, Reading::Request)) {
        error_ = "malformed request header";
        return state_ = State::Failed;
    }
    // In "GET /chat HTTP/1.1" the spaces are at 3 and 9, so the target starts at 4 and is 9 - 3 -
    // 1 = 5 characters long. Equal positions mean there is only one space and no version.
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1 ||
        !request_line.substr(sp2 + 1).starts_with("HTTP/1.")) {
        error_ = "malformed request line";
        return state_ = State::Failed;
    }
    request_.method = std::string(request_line.substr(0, sp1));
    request_.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    const auto upgrade = request_.header("Upgrade");
    const auto connection = request_.header("Connection");
    const auto version = request_.header("Sec-WebSocket-Version");
    const auto key = request_.header("Sec-WebSocket-Key");
    if (request_.method != "GET" || !upgrade || !iequals(*upgrade, "websocket") || !connection ||
        !has_token(*connection, "upgrade")) {
        error_ = "not a WebSocket upgrade";
        return state_ = State::Failed;
    }
    // The 16 bytes of a key always encode to 24 base64 characters.
    if (!version || *version != "13" || !key || key->size() != 24) {
        error_ = "unsupported WebSocket version or key";
        return state_ = State::Failed;
    }
    request_.key = std::string(*key);
    return state_ = State::Request;
}

// Uses the key stored by receive, so it is meant for State::Request only.
std::string ServerHandshake::accept() const {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept_key(request_.key) + "\r\n\r\n";
}

// Takes nothing from a received request. The zero length tells the client that no body follows, so
// it need not wait for one.
std::string ServerHandshake::refuse(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace ws

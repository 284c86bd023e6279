#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace stand_in {
namespace {

volatile sig_atomic_t termination_requested = 0;

void on_termination(int) {
    termination_requested = 1;
}

std::string errno_text() {
    return std::strerror(errno);
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Tags in the epoll data: the listening socket and stdin are told apart from connections.
constexpr std::uint64_t listen_tag = ~std::uint64_t{0};
constexpr std::uint64_t control_tag = ~std::uint64_t{0} - 1;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::variant<Options, std::string> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--exit-with-parent") {
            o.exit_with_parent = true;
        } else if (arg == "--test-control") {
            o.test_control = true;
        } else if (arg == "--name" || arg == "--http-port" || arg == "--config" ||
                   arg == "--auth" || arg == "--relay-config" || arg == "--bind") {
            auto v = value();
            if (!v) return "missing value for " + std::string(arg);
            if (arg == "--name") {
                o.name = *v;
            } else if (arg == "--http-port") {
                auto port = parse_port(*v);
                if (!port) return "bad port " + *v;
                o.http_port = *port;
            } else if (arg == "--config") {
                o.config_path = *v;
            } else if (arg == "--auth") {
                o.auth_path = *v;
            } else if (arg == "--relay-config") {
                o.relay_config_path = *v;
            } else {
                o.bind_address = *v;
            }
        } else {
            return "unknown argument " + std::string(arg);
        }
    }
    return o;
}

std::variant<Show, std::string> load_show(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "can't open " + path;
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return path + " is not a JSON object";
    auto text_list = [](const nlohmann::json& v) {
        std::vector<std::string> out;
        if (v.is_array()) {
            for (const auto& e : v) {
                if (e.is_string()) out.push_back(e.get<std::string>());
            }
        }
        return out;
    };
    Show show;
    const auto parties = doc.find("parties");
    if (parties == doc.end() || !parties->is_array()) return path + " has no parties";
    for (const auto& p : *parties) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || !p.contains("name") ||
            !p["name"].is_string()) {
            return path + " has a party without id or name";
        }
        proto::Party party;
        party.id = p["id"].get<std::string>();
        party.name = p["name"].get<std::string>();
        party.color = p.value("color", std::string("gray"));
        party.program = p.value("program", false);
        if (p.contains("group") && p["group"].is_string())
            party.group = p["group"].get<std::string>();
        show.parties.push_back(std::move(party));
    }
    if (const auto roles = doc.find("roles"); roles != doc.end() && roles->is_array()) {
        for (const auto& r : *roles) {
            if (!r.is_object() || !r.contains("name") || !r["name"].is_string()) {
                return path + " has a role without a name";
            }
            proto::RolePreset role;
            role.name = r["name"].get<std::string>();
            if (r.contains("listen")) role.listen = text_list(r["listen"]);
            if (r.contains("talk") && r["talk"].is_array()) role.talk = text_list(r["talk"]);
            if (r.contains("groups") && r["groups"].is_array())
                role.groups = text_list(r["groups"]);
            if (r.contains("positions")) role.positions = text_list(r["positions"]);
            if (r.contains("manages") && r["manages"].is_boolean()) {
                role.manages = r["manages"].get<bool>();
            }
            show.roles.push_back(std::move(role));
        }
    }
    return show;
}

Server::Server(Options options, Show show) : options_(std::move(options)), room_(std::move(show)) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
}

Server::~Server() {
    for (auto& [id, c] : connections_) close(c.fd);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
}

std::variant<std::uint16_t, std::string> Server::listen() {
    if (epoll_fd_ < 0) return "epoll: " + errno_text();
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return "socket: " + errno_text();
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.http_port);
    if (inet_pton(AF_INET, options_.bind_address.c_str(), &addr.sin_addr) != 1) {
        return "bad bind address " + options_.bind_address;
    }
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return "bind: " + errno_text();
    }
    if (::listen(listen_fd_, 64) != 0) return "listen: " + errno_text();
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listen_tag;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    if (options_.test_control) {
        set_nonblocking(STDIN_FILENO);
        ev.data.u64 = control_tag;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, STDIN_FILENO, &ev);
    }
    return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

void Server::run() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_termination);
    signal(SIGINT, on_termination);
    if (options_.exit_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return;
    }
    next_tick_ = Clock::now();
    std::array<epoll_event, 64> events{};
    while (running_ && !termination_requested) {
        const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
            if (tag == listen_tag) {
                accept_connections();
            } else if (tag == control_tag) {
                read_control();
            } else if (auto it = connections_.find(tag); it != connections_.end()) {
                const auto flags = events[static_cast<std::size_t>(i)].events;
                if (flags & EPOLLOUT) flush(it->second);
                if (flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) on_readable(it->second);
            }
            apply_actions();
        }
        const auto now = Clock::now();
        if (now >= next_tick_) {
            room_.tick(now);
            apply_actions();
            next_tick_ = now + std::chrono::seconds(1);
        }
    }
}

void Server::accept_connections() {
    for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const ConnId id = next_conn_++;
        Connection& c = connections_[id];
        c.fd = fd;
        c.id = id;
        by_fd_[fd] = id;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
}

void Server::on_readable(Connection& c) {
    const ConnId id = c.id;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(id, false);
            return;
        }
        if (n < 0) break;
        std::string_view bytes(buf, static_cast<std::size_t>(n));
        if (!c.upgraded) {
            const auto state = c.handshake.receive(bytes);
            if (state == ws::ServerHandshake::State::Pending) continue;
            if (state == ws::ServerHandshake::State::Failed ||
                c.handshake.request().target != "/ws") {
                const bool bad = state == ws::ServerHandshake::State::Failed;
                queue(c, ws::ServerHandshake::refuse(bad ? 400 : 404,
                                                     bad ? "Bad Request" : "Not Found"));
                c.close_after_flush = true;
                flush(c);
                return;
            }
            queue(c, c.handshake.accept());
            c.upgraded = true;
            c.codec = std::make_unique<ws::Codec>(ws::Role::Server);
            const std::string rest = c.handshake.take_leftover();
            if (rest.empty()) continue;
            bytes = rest;
            c.codec->receive(bytes);
        } else {
            c.codec->receive(bytes);
        }
        while (auto event = c.codec->poll_event()) {
            if (auto* text = std::get_if<ws::Text>(&*event)) {
                on_text(c, text->data);
                apply_actions();
                if (!connections_.count(id)) return;
            } else if (std::holds_alternative<ws::Closed>(*event) ||
                       std::holds_alternative<ws::Failure>(*event)) {
                c.close_after_flush = true;
            }
        }
        if (c.codec->has_output()) {
            const auto out = c.codec->pending_output();
            queue(c, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
            c.codec->consume_output(out.size());
        }
        flush(c);
        if (!connections_.count(id)) return;
    }
    flush(c);
}

void Server::on_text(Connection& c, const std::string& text) {
    auto msg = proto::ClientMsg::from_json(text);
    if (!msg) {
        std::cerr << "bad client message: " << msg.error().what() << "\n";
        return;
    }
    const auto now = Clock::now();
    if (!room_.station_of(c.id) && !msg->get_if<proto::ClientMsg::Join>()) return;
    room_.message(c.id, *msg, now);
}

void Server::apply_actions() {
    for (auto& action : room_.take_actions()) {
        if (auto* send = std::get_if<Send>(&action)) {
            auto it = connections_.find(send->conn);
            if (it == connections_.end() || !it->second.codec) continue;
            it->second.codec->send_text(send->msg.to_json());
            const auto out = it->second.codec->pending_output();
            queue(it->second,
                  std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
            it->second.codec->consume_output(out.size());
            flush(it->second);
        } else if (auto* close_it = std::get_if<Close>(&action)) {
            auto it = connections_.find(close_it->conn);
            if (it == connections_.end()) continue;
            if (it->second.codec) {
                it->second.codec->send_close();
                const auto out = it->second.codec->pending_output();
                queue(it->second,
                      std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
                it->second.codec->consume_output(out.size());
            }
            it->second.close_after_flush = true;
            flush(it->second);
        }
        // Media offers and departures need the media layer, which answers them.
    }
}

void Server::queue(Connection& c, std::string_view bytes) {
    c.out.append(bytes);
}

void Server::flush(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            drop(c.id, false);
            return;
        }
        c.out.erase(0, static_cast<std::size_t>(n));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    ev.data.u64 = c.id;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
    if (c.out.empty() && c.close_after_flush) drop(c.id, true);
}

void Server::drop(ConnId id, bool) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    by_fd_.erase(it->second.fd);
    connections_.erase(it);
    room_.closed(id, Clock::now());
    apply_actions();
}

void Server::read_control() {
    char buf[1024];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) {
                // The controlling test went away: stop reading the closed pipe.
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
            }
            return;
        }
        control_buffer_.append(buf, static_cast<std::size_t>(n));
        for (auto nl = control_buffer_.find('\n'); nl != std::string::npos;
             nl = control_buffer_.find('\n')) {
            const std::string line = control_buffer_.substr(0, nl);
            control_buffer_.erase(0, nl + 1);
            on_control_line(line);
        }
    }
}

void Server::on_control_line(const std::string& line) {
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b;
    if (a == "pongs") {
        room_.hooks.answer_pings = b != "off";
    } else if (a == "hold") {
        room_.hooks.hold_next_join = true;
    } else if (a == "deny") {
        // deny <sign_in|declined|no_answer|removed|-> <message...>
        std::optional<proto::DenyReason> reason;
        const std::string_view names[] = {"sign_in", "declined", "no_answer", "removed"};
        for (std::size_t i = 0; i < 4; ++i) {
            if (b == names[i]) reason = static_cast<proto::DenyReason>(i);
        }
        std::string message;
        std::getline(words >> std::ws, message);
        room_.hooks.deny_next_join = {{message, reason}};
    } else if (a == "drop") {
        // drop <station>: the signalling connection breaks without a close frame.
        proto::StationId station = 0;
        std::from_chars(b.data(), b.data() + b.size(), station);
        if (auto conn = room_.conn_of(station)) drop(*conn, false);
    } else if (a == "quit") {
        running_ = false;
    }
    std::cout << "ok " << line << std::endl;
}

}  // namespace stand_in

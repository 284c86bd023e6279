#include "room.hpp"

#include <algorithm>
#include <cctype>

#include "entropy/entropy.hpp"
#include "station_texts.hpp"
#include "text/text.hpp"

namespace stand_in {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string random_token() {
    return entropy::unpredictable_text(24, "abcdefghijklmnopqrstuvwxyz0123456789");
}

// A party id from a name, as the show setup makes them: ASCII letters lowered, every run of
// anything that is neither letter nor digit one "-", none at either end, "party" when nothing is
// left. Without Unicode's letter classes here, a character beyond ASCII counts as a letter and
// keeps its case.
std::string party_id_for(std::string_view name) {
    std::string id;
    bool pending_dash = false;
    while (!name.empty()) {
        const auto c = static_cast<unsigned char>(name.front());
        const std::size_t length = c < 0x80 ? 1 : text::utf8_sequence_length(name);
        const bool letter = std::isalnum(c) != 0 || (c >= 0x80 && length > 0);
        if (letter) {
            if (pending_dash && !id.empty()) id += '-';
            id += c < 0x80 ? std::string(1, static_cast<char>(std::tolower(c)))
                           : std::string(name.substr(0, length));
        }
        pending_dash = !letter;
        name.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return id.empty() ? "party" : id;
}

}  // namespace

Room::Room(Show show) : show_(std::move(show)), parties_(show_.parties) {}

std::vector<Action> Room::take_actions() {
    if (parties_pending_) announce_parties(std::nullopt);
    if (roster_pending_) broadcast_roster();
    if (slots_pending_) update_slots();
    return std::exchange(actions_, {});
}

void Room::send(ConnId conn, proto::ServerMsg msg) {
    actions_.emplace_back(Send{conn, std::move(msg)});
}

void Room::send_to(const Station& s, proto::ServerMsg msg) {
    if (s.conn) send(*s.conn, std::move(msg));
}

Room::Station* Room::by_conn(ConnId conn) {
    for (auto& [id, s] : stations_) {
        if (s.conn == conn) return &s;
    }
    return nullptr;
}

Room::Station* Room::by_id(proto::StationId id) {
    auto it = stations_.find(id);
    return it == stations_.end() ? nullptr : &it->second;
}

std::optional<proto::StationId> Room::station_of(ConnId conn) const {
    for (const auto& [id, s] : stations_) {
        if (s.conn == conn) return id;
    }
    return std::nullopt;
}

std::optional<ConnId> Room::conn_of(proto::StationId station) const {
    auto it = stations_.find(station);
    return it == stations_.end() ? std::nullopt : it->second.conn;
}

void Room::connected(ConnId conn, Origin origin) { origins_[conn] = origin; }

Origin Room::origin_of(ConnId conn) const {
    const auto it = origins_.find(conn);
    return it == origins_.end() ? Origin{} : it->second;
}

std::optional<std::string_view> Room::refusal(const Origin& origin, bool held) const {
    // Room is always kept for this computer: its director station and feeds.
    if (origin.local) return std::nullopt;
    std::size_t stations = 0;
    for (const auto& [id, s] : stations_) stations += s.origin.local ? 0 : 1;
    std::size_t waiting = 0;
    std::size_t waiting_here = 0;
    for (const auto& w : waiting_) {
        const Origin from = origin_of(w.conn);
        if (from.local) continue;
        ++waiting;
        if (from.address == origin.address) ++waiting_here;
    }
    if (stations + waiting >= max_network_stations) return full_text;
    if (held && (waiting_here >= max_waiting_per_address || waiting >= max_waiting))
        return too_many_waiting_text;
    return std::nullopt;
}

proto::ClientMsg::Join Room::taken(proto::ClientMsg::Join join) const {
    // The name goes to every phone's crew list and to the status: nothing in it may cut it short,
    // break a line or turn the text after it around. Taken out before the cut, so that what is
    // left keeps its full length.
    join.name = first_chars(text::without_characters_kept_out_of_names(join.name), max_name_chars);
    join.role = role_taken(std::move(join.role));
    // A join request keeps its join until a director answers it.
    if (join.token) join.token.emplace();
    if (join.guest_id) join.guest_id.emplace();
    return join;
}

std::string Room::role_taken(std::string role) const {
    // A role of the show is kept in the show's own words, never as the station wrote it: the
    // lookup trims white space at its ends and folds case, so a role padded with a megabyte of
    // spaces, or one with a line break the lookup trims, would otherwise reach every phone's
    // crew list and the status whole. A show may name a role with characters kept out of names
    // itself; a station that picks it by that name gets it too.
    if (const auto* p = preset(role)) return p->name;
    // The role goes where the name goes, and is kept clean the same way.
    std::string kept = text::without_characters_kept_out_of_names(role);
    if (const auto* p = preset(kept)) return p->name;
    // White space at its ends shows as nothing in a crew list, and padding would leave nothing
    // but spaces once cut: a role the show lacks keeps its words.
    return first_chars(std::string(text::trim_white_space(kept)), max_name_chars);
}

std::vector<std::string> Room::parties_taken(proto::StationId station,
                                             const std::vector<std::string>& keyed) const {
    // Sets: a keys message can name a hundred thousand parties, and a show can hold thousands.
    std::set<std::string_view> known{echo_party};
    for (const auto& p : parties_) known.insert(p.id);
    for (const auto& line : lines_) {
        if (line.a == station || line.b == station) known.insert(line.party);
    }
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    for (const auto& party : keyed) {
        if (known.count(party) && seen.insert(party).second) out.push_back(party);
    }
    return out;
}

std::vector<std::string> Room::parties_to_come(const std::vector<std::string>& keyed) const {
    std::set<std::string_view> there{echo_party};
    for (const auto& p : parties_) there.insert(p.id);
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    for (const auto& party : keyed) {
        if (out.size() == max_listen_later) break;
        if (!there.count(party) && seen.insert(party).second) out.push_back(party);
    }
    return out;
}

const proto::RolePreset* Room::preset(const std::string& role) const {
    return proto::preset_for(show_.roles, role);
}

bool Room::manages(const Station& s) const {
    if (const auto* p = preset(s.role)) return p->can_manage();
    return proto::equals_ignore_ascii_case(s.role, "director");
}

std::vector<std::string> Room::talking(const Station& s) const {
    if (s.feed) {
        // A feed sends no talk keys: its show audio belongs on the program party named after it,
        // the show's own when it has one, else the one made for it.
        std::vector<std::string> named;
        for (const auto& p : show_.parties) {
            if (p.program && p.name == s.name) named.push_back(p.id);
        }
        if (!named.empty()) return named;
        for (const auto& p : feed_parties_) {
            if (p.name == s.name) return {p.id};
        }
        return {};
    }
    const auto* p = preset(s.role);
    std::vector<std::string> out;
    for (const auto& party : s.talk) {
        // Show audio only: whatever the role may talk on, nobody talks over a feed's own party.
        if (made_for_a_feed(party)) continue;
        // Private lines and the echo party are open to everyone in them.
        if (proto::is_private(party) || party == echo_party || !p || p->may_talk(party)) {
            out.push_back(party);
        }
    }
    return out;
}

std::vector<proto::StationInfo> Room::roster() const {
    std::vector<proto::StationInfo> out;
    for (const auto& [id, s] : stations_) {
        proto::StationInfo info;
        info.id = id;
        info.name = s.name;
        info.role = s.role;
        info.talking = talking(s);
        info.feed = s.feed;
        info.camera = s.camera;
        info.guest = s.guest;
        out.push_back(std::move(info));
    }
    return out;
}

bool Room::made_for_a_feed(const std::string& party) const {
    return std::any_of(feed_parties_.begin(), feed_parties_.end(),
                       [&](const proto::Party& p) { return p.id == party; });
}

bool Room::update_feed_parties() {
    std::set<std::string> show_program;
    for (const auto& p : show_.parties) {
        if (p.program) show_program.insert(p.name);
    }
    std::vector<std::string> names;
    for (const auto& [id, s] : stations_) {
        if (s.feed && !show_program.count(s.name) && !contains(names, s.name))
            names.push_back(s.name);
    }
    std::set<std::string> taken{std::string(echo_party)};
    for (const auto& p : show_.parties) taken.insert(p.id);
    std::vector<proto::Party> made;
    // A party that stays keeps its id, so that those listening to it go on hearing it while
    // other feeds come and go.
    for (const auto& p : feed_parties_) {
        if (contains(names, p.name) && taken.insert(p.id).second) made.push_back(p);
    }
    for (const auto& name : names) {
        if (std::any_of(made.begin(), made.end(),
                        [&](const proto::Party& p) { return p.name == name; }))
            continue;
        std::string base = party_id_for(name);
        // An id that begins as a private line's is taken for one, which anyone in it may talk
        // on: a feed's party never begins so.
        if (proto::is_private(base)) base = "feed-" + base;
        std::string id = base;
        for (int n = 2; !taken.insert(id).second; ++n) id = base + "-" + std::to_string(n);
        // Show audio: listen-only, in the colour of a party the show gives none.
        made.push_back({id, name, "gray", true, std::nullopt});
    }
    const bool changed = made != feed_parties_;
    feed_parties_ = std::move(made);
    parties_ = show_.parties;
    parties_.insert(parties_.end(), feed_parties_.begin(), feed_parties_.end());
    take_up_listen_later();
    return changed;
}

void Room::take_up_listen_later() {
    std::set<std::string_view> there;
    for (const auto& p : parties_) there.insert(p.id);
    for (auto& [id, s] : stations_) {
        std::erase_if(s.listen_later, [&](const std::string& party) {
            if (!there.count(party)) return false;
            if (!contains(s.listen, party)) s.listen.push_back(party);
            return true;
        });
    }
}

void Room::announce_parties(std::optional<proto::StationId> welcomed) {
    parties_pending_ = false;
    for (const auto& [id, s] : stations_) {
        if (id != welcomed)
            send_to(s, proto::ServerMsg::Parties{parties_, show_.roles, manages(s)});
    }
}

void Room::broadcast_roster() {
    roster_pending_ = false;
    const auto stations = roster();
    for (const auto& [id, s] : stations_) send_to(s, proto::ServerMsg::Roster{stations});
}

void Room::broadcast_requests() {
    std::vector<proto::JoinRequest> requests;
    for (const auto& w : waiting_) {
        proto::JoinRequest r;
        r.id = w.request;
        r.name = w.join.name;
        r.verified = w.join.token.has_value();
        r.role = w.join.role;
        requests.push_back(std::move(r));
    }
    for (const auto& [id, s] : stations_) {
        if (manages(s)) send_to(s, proto::ServerMsg::Requests{requests});
    }
}

void Room::welcome(Station& s, bool resumed, bool media_kept) {
    proto::ServerMsg::Welcome w;
    w.station_id = s.id;
    w.parties = parties_;
    w.roles = show_.roles;
    w.role = s.role;
    w.session = s.session;
    w.resumed = resumed;
    w.media_kept = media_kept;
    w.can_manage = manages(s);
    send_to(s, std::move(w));
    send_to(s, proto::ServerMsg::Tally{false, {}});
    // A resumed station gets its slots again, since its signalling may have
    // missed changes.
    for (std::uint8_t k = 0; k < s.slots.size(); ++k) {
        if (s.slots[k])
            send_to(s, proto::ServerMsg::Slot{k, s.slots[k]->station, s.slots[k]->parties});
    }
}

void Room::join(ConnId conn, const proto::ClientMsg::Join& sent, Clock::time_point now) {
    proto::ClientMsg::Join join = taken(sent);
    // One station per connection: a second join would leave a station nobody removes.
    if (by_conn(conn) || std::any_of(waiting_.begin(), waiting_.end(),
                                     [&](const Waiting& w) { return w.conn == conn; })) {
        send(conn, proto::ServerMsg::Error{std::string(already_joined_text)});
        return;
    }
    // A rejoin with a known session takes the station over again.
    if (join.resume) {
        for (auto& [id, s] : stations_) {
            if (s.session != *join.resume) continue;
            if (s.conn && *s.conn != conn) actions_.emplace_back(Close{*s.conn});
            s.conn = conn;
            s.detached_since.reset();
            s.origin = origin_of(conn);
            const bool media_kept = join.keep_media && s.media_alive;
            if (s.origin.local || media_kept) {
                s.media_due.reset();
            } else {
                s.media_due = now + media_setup_limit;
            }
            welcome(s, true, media_kept);
            broadcast_roster();
            if (manages(s)) broadcast_requests();
            return;
        }
    }
    if (hooks.deny_next_join) {
        auto [message, reason] = *std::exchange(hooks.deny_next_join, std::nullopt);
        send(conn, proto::ServerMsg::Denied{message, reason});
        actions_.emplace_back(Close{conn});
        return;
    }
    const bool guest = !join.token && join.guest_id;
    if (guest && guests_may_ask == false) {
        send(conn, proto::ServerMsg::Denied{"Guests can't join this intercom",
                                            proto::DenyReason::SignIn});
        actions_.emplace_back(Close{conn});
        return;
    }
    const bool held = hooks.hold_next_join || (guest && guests_may_ask == true);
    if (const auto why = refusal(origin_of(conn), held)) {
        send(conn, proto::ServerMsg::Denied{std::string(*why), std::nullopt});
        actions_.emplace_back(Close{conn});
        return;
    }
    if (held) {
        hooks.hold_next_join = false;
        const std::uint64_t request = next_request_++;
        waiting_.push_back({request, conn, join, now});
        // It matched no session; a request waits with the texts it needs only.
        waiting_.back().join.resume.reset();
        send(conn, proto::ServerMsg::Waiting{request});
        broadcast_requests();
        return;
    }
    admit(conn, join, now);
}

void Room::admit(ConnId conn, const proto::ClientMsg::Join& join, Clock::time_point now) {
    Station s;
    s.id = next_station_++;
    s.conn = conn;
    s.name = join.name;
    s.role = join.role;
    s.feed = join.feed;
    s.guest = !join.token.has_value() && join.guest_id.has_value();
    s.session = "s" + std::to_string(next_session_++) + "-" + random_token();
    s.joined = now;
    s.origin = origin_of(conn);
    if (!s.origin.local) s.media_due = now + media_setup_limit;
    const bool feed = s.feed;
    const proto::StationId id = s.id;
    stations_[id] = std::move(s);
    const bool made = feed && update_feed_parties();
    auto& placed = stations_.at(id);
    // A station listens to its role's parties until it sends keys of its own.
    placed.listen = proto::listen_parties(parties_, preset(placed.role));
    welcome(placed, false, false);
    if (made) announce_parties(id);
    broadcast_roster();
    if (manages(placed)) broadcast_requests();
    update_slots();
}

void Room::message(ConnId conn, const proto::ClientMsg& msg, Clock::time_point now) {
    if (const auto* join = msg.get_if<proto::ClientMsg::Join>()) {
        this->join(conn, *join, now);
        return;
    }
    Station* self = by_conn(conn);
    if (!self) {
        // Messages from a connection still waiting or never joined are not taken.
        return;
    }
    const proto::StationId me = self->id;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            namespace c = proto::client_msg;
            if constexpr (std::is_same_v<M, c::Offer>) {
                actions_.emplace_back(MediaOffer{conn, me, m});
            } else if constexpr (std::is_same_v<M, c::Keys>) {
                self->talk = parties_taken(me, m.talk);
                // Not even kept for later: once the feed leaves, its party's id is free, and a
                // talk key kept on it would be heard by whoever still listens there.
                std::erase_if(self->talk, [&](const std::string& p) { return made_for_a_feed(p); });
                self->listen = parties_taken(me, m.listen);
                self->listen_later = parties_to_come(m.listen);
                broadcast_roster();
                update_slots();
            } else if constexpr (std::is_same_v<M, c::Ping>) {
                if (hooks.answer_pings) send(conn, proto::ServerMsg::Pong{m.t});
            } else if constexpr (std::is_same_v<M, c::Signal>) {
                const std::uint64_t id = next_signal_++;
                std::vector<proto::StationId> to;
                std::optional<std::string> party;
                std::string to_name;
                if (const auto* st = std::get_if<proto::Target::Station>(&m.to.value)) {
                    if (by_id(st->id) && st->id != me) {
                        to.push_back(st->id);
                        to_name = by_id(st->id)->name;
                    }
                } else {
                    const auto& p = std::get<proto::Target::Party>(m.to.value);
                    party = p.id;
                    to = listeners_of_party(p.id, me);
                    to_name = p.id;
                    for (const auto& sp : parties_) {
                        if (sp.id == p.id) to_name = sp.name;
                    }
                }
                const bool call = m.kind == proto::SignalKind::Call;
                if (call && to.empty()) {
                    send(conn,
                         proto::ServerMsg::CallEnded{id, proto::CallEndReason::Unavailable{}});
                    return;
                }
                for (proto::StationId t : to) {
                    send_to(*by_id(t), proto::ServerMsg::Signal{id, m.kind, me, self->name,
                                                                self->role, party});
                }
                if (call) {
                    send(conn, proto::ServerMsg::CallStarted{id, to_name});
                    calls_.push_back({id, me, {to.begin(), to.end()}, !party.has_value(), now});
                }
            } else if constexpr (std::is_same_v<M, c::CancelCall>) {
                for (auto it = calls_.begin(); it != calls_.end(); ++it) {
                    if (it->id != m.call || it->caller != me) continue;
                    for (auto callee : it->callees) {
                        send_to(*by_id(callee), proto::ServerMsg::CallEnded{
                                                    it->id, proto::CallEndReason::Cancelled{}});
                    }
                    send(conn,
                         proto::ServerMsg::CallEnded{it->id, proto::CallEndReason::Cancelled{}});
                    calls_.erase(it);
                    break;
                }
            } else if constexpr (std::is_same_v<M, c::AnswerCall>) {
                for (auto it = calls_.begin(); it != calls_.end(); ++it) {
                    if (it->id != m.call || !it->callees.count(me)) continue;
                    const proto::CallEndReason answered =
                        proto::CallEndReason::Answered{me, self->name};
                    Station* caller = by_id(it->caller);
                    for (auto callee : it->callees) {
                        if (callee != me) {
                            send_to(*by_id(callee), proto::ServerMsg::CallEnded{it->id, answered});
                        }
                    }
                    if (caller) {
                        send_to(*caller, proto::ServerMsg::CallEnded{it->id, answered});
                        PrivateLine line{"pl-" + std::to_string(it->id), caller->id, me};
                        proto::Party party{line.party, "Private line", "gray", false, std::nullopt};
                        send_to(*caller, proto::ServerMsg::PrivateLine{party, me, self->name});
                        send(conn, proto::ServerMsg::PrivateLine{party, caller->id, caller->name});
                        lines_.push_back(std::move(line));
                    }
                    calls_.erase(it);
                    break;
                }
            } else if constexpr (std::is_same_v<M, c::DeclineCall>) {
                for (auto it = calls_.begin(); it != calls_.end(); ++it) {
                    if (it->id != m.call || !it->callees.count(me)) continue;
                    it->callees.erase(me);
                    if (it->callees.empty()) {
                        if (Station* caller = by_id(it->caller)) {
                            send_to(*caller,
                                    proto::ServerMsg::CallEnded{
                                        it->id, proto::CallEndReason::Declined{self->name}});
                        }
                        calls_.erase(it);
                    }
                    break;
                }
            } else if constexpr (std::is_same_v<M, c::HangUp>) {
                for (auto it = lines_.begin(); it != lines_.end();) {
                    if (it->party == m.party && (it->a == me || it->b == me)) {
                        for (auto end : {it->a, it->b}) {
                            if (Station* s = by_id(end)) {
                                send_to(*s, proto::ServerMsg::PrivateLineClosed{it->party});
                            }
                        }
                        it = lines_.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else if constexpr (std::is_same_v<M, c::Report>) {
                // Statistics are not kept by the stand-in.
            } else if constexpr (std::is_same_v<M, c::Camera>) {
                self->camera = m.number;
                broadcast_roster();
            } else if constexpr (std::is_same_v<M, c::Cue>) {
                for (proto::StationId t : listeners_of_party(m.party, me)) {
                    send_to(*by_id(t), proto::ServerMsg::Cue{me, self->name, m.party, m.cue});
                }
            } else if constexpr (std::is_same_v<M, c::Text>) {
                std::vector<proto::StationId> to;
                std::optional<std::string> party;
                if (const auto* st = std::get_if<proto::Target::Station>(&m.to.value)) {
                    if (Station* s = by_id(st->id); s && s->conn && st->id != me)
                        to.push_back(st->id);
                } else {
                    party = std::get<proto::Target::Party>(m.to.value).id;
                    to = listeners_of_party(*party, me);
                }
                if (to.empty()) {
                    send(conn, proto::ServerMsg::Error{"Nobody there to read your message"});
                    return;
                }
                const std::string text = first_chars(m.text, max_message_chars);
                for (proto::StationId t : to) {
                    send_to(*by_id(t),
                            proto::ServerMsg::Text{me, self->name, self->role, party, text});
                }
            } else if constexpr (std::is_same_v<M, c::Approve>) {
                if (!manages(*self)) return;
                for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                    if (it->request != m.request) continue;
                    Waiting w = std::move(*it);
                    waiting_.erase(it);
                    w.join.role = role_taken(m.role);
                    admit(w.conn, w.join, now);
                    break;
                }
                broadcast_requests();
            } else if constexpr (std::is_same_v<M, c::DeclineRequest>) {
                if (!manages(*self)) return;
                for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                    if (it->request != m.request) continue;
                    send(it->conn, proto::ServerMsg::Denied{"A director declined your request",
                                                            proto::DenyReason::Declined});
                    actions_.emplace_back(Close{it->conn});
                    waiting_.erase(it);
                    break;
                }
                broadcast_requests();
            } else if constexpr (std::is_same_v<M, c::Remove>) {
                if (!manages(*self) || m.station == me) return;
                if (Station* target = by_id(m.station)) {
                    if (target->conn) {
                        send(*target->conn, proto::ServerMsg::Denied{"A director removed you",
                                                                     proto::DenyReason::Removed});
                        actions_.emplace_back(Close{*target->conn});
                    }
                    remove_station(m.station);
                }
            } else if constexpr (std::is_same_v<M, c::Move>) {
                if (!manages(*self)) return;
                if (Station* target = by_id(m.station)) {
                    target->role = role_taken(m.role);
                    target->talk.clear();
                    target->listen = proto::listen_parties(parties_, preset(target->role));
                    target->listen_later.clear();
                    send_to(*target, proto::ServerMsg::Moved{target->role, self->name, parties_,
                                                             show_.roles, manages(*target)});
                    broadcast_roster();
                    update_slots();
                }
            }
        },
        msg.value);
}

std::vector<proto::StationId> Room::listeners_of_party(const std::string& party,
                                                       proto::StationId except) const {
    std::vector<proto::StationId> out;
    for (const auto& [id, s] : stations_) {
        if (id != except && s.conn && contains(s.listen, party)) out.push_back(id);
    }
    return out;
}

void Room::update_slots() {
    slots_pending_ = false;
    for (auto& [lid, listener] : stations_) {
        // Who this station should hear, and on which of its parties.
        std::map<proto::StationId, std::vector<std::string>> wanted;
        for (const auto& [tid, talker] : stations_) {
            std::vector<std::string> shared;
            for (const auto& party : talking(talker)) {
                if (!contains(listener.listen, party)) continue;
                // A station hears itself only on the echo party.
                if (tid == lid && party != echo_party) continue;
                shared.push_back(party);
            }
            if (!shared.empty()) wanted[tid] = std::move(shared);
        }
        std::vector<std::uint8_t> changed;
        for (std::uint8_t k = 0; k < listener.slots.size(); ++k) {
            auto& slot = listener.slots[k];
            if (!slot) continue;
            auto it = wanted.find(slot->station);
            if (it == wanted.end()) {
                slot.reset();
                changed.push_back(k);
            } else {
                if (slot->parties != it->second) {
                    slot->parties = it->second;
                    changed.push_back(k);
                }
                wanted.erase(it);
            }
        }
        for (auto& [tid, parties] : wanted) {
            for (std::uint8_t k = 0; k < listener.slots.size(); ++k) {
                if (listener.slots[k]) continue;
                listener.slots[k] = SlotState{tid, std::move(parties)};
                changed.push_back(k);
                break;
            }
        }
        for (std::uint8_t k : changed) {
            const auto& slot = listener.slots[k];
            send_to(listener, slot ? proto::ServerMsg::Slot{k, slot->station, slot->parties}
                                   : proto::ServerMsg::Slot{k, std::nullopt, {}});
        }
    }
}

std::vector<Room::Listener> Room::listeners_of(proto::StationId talker) const {
    std::vector<Listener> out;
    for (const auto& [lid, listener] : stations_) {
        for (std::uint8_t k = 0; k < listener.slots.size(); ++k) {
            if (listener.slots[k] && listener.slots[k]->station == talker) out.push_back({lid, k});
        }
    }
    return out;
}

void Room::closed(ConnId conn, Clock::time_point now) {
    origins_.erase(conn);
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiting& w) { return w.conn == conn; }),
                   waiting_.end());
    if (Station* s = by_conn(conn)) {
        s->conn.reset();
        // Keep its place while its media lasts, so that a rejoin can resume it.
        if (s->media_alive) {
            s->detached_since = now;
        } else {
            remove_station(s->id);
        }
    }
}

void Room::remove_station(proto::StationId id) {
    end_calls_of(id);
    close_private_lines_of(id);
    const auto gone = stations_.find(id);
    const bool feed = gone != stations_.end() && gone->second.feed;
    stations_.erase(id);
    actions_.emplace_back(StationGone{id});
    // The last feed of a name takes the party made for it along.
    if (feed && update_feed_parties()) parties_pending_ = true;
    // Sent when the actions are taken: stations that leave together cost one roster and
    // one slot update, not one each (whose sizes grow with the stations left).
    roster_pending_ = true;
    slots_pending_ = true;
}

void Room::end_calls_of(proto::StationId id) {
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->caller == id) {
            for (auto callee : it->callees) {
                if (Station* s = by_id(callee)) {
                    send_to(*s,
                            proto::ServerMsg::CallEnded{it->id, proto::CallEndReason::Cancelled{}});
                }
            }
            it = calls_.erase(it);
            continue;
        }
        it->callees.erase(id);
        if (it->callees.empty()) {
            if (Station* caller = by_id(it->caller)) {
                send_to(*caller,
                        proto::ServerMsg::CallEnded{it->id, proto::CallEndReason::Unavailable{}});
            }
            it = calls_.erase(it);
            continue;
        }
        ++it;
    }
}

void Room::close_private_lines_of(proto::StationId id) {
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (it->a != id && it->b != id) {
            ++it;
            continue;
        }
        if (Station* other = by_id(it->a == id ? it->b : it->a)) {
            send_to(*other, proto::ServerMsg::PrivateLineClosed{it->party});
        }
        it = lines_.erase(it);
    }
}

void Room::tick(Clock::time_point now) {
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (now - it->started < call_timeout) {
            ++it;
            continue;
        }
        const proto::ServerMsg ended =
            proto::ServerMsg::CallEnded{it->id, proto::CallEndReason::NoAnswer{}};
        if (Station* caller = by_id(it->caller)) send_to(*caller, ended);
        for (auto callee : it->callees) {
            if (Station* s = by_id(callee)) send_to(*s, ended);
        }
        it = calls_.erase(it);
    }
    std::vector<proto::StationId> expired;
    for (const auto& [id, s] : stations_) {
        if (s.detached_since && now - *s.detached_since > resume_grace) expired.push_back(id);
    }
    for (auto id : expired) remove_station(id);
    drop_stations_without_media(now);
}

void Room::drop_stations_without_media(Clock::time_point now) {
    std::vector<proto::StationId> late;
    for (const auto& [id, s] : stations_) {
        if (s.media_due && now > *s.media_due) late.push_back(id);
    }
    for (auto id : late) {
        // Not a denial: a real station that was only slow joins again by itself.
        if (const auto conn = stations_.at(id).conn) {
            send(*conn, proto::ServerMsg::Error{std::string(no_media_text)});
            actions_.emplace_back(Close{*conn});
        }
        remove_station(id);
    }
}

void Room::set_show(Show show) {
    show_ = std::move(show);
    // The feeds' parties follow the show: one it now has of a feed's name replaces the one made
    // for the feed, and one it no longer has is made again.
    update_feed_parties();
    announce_parties(std::nullopt);
    // What a station talks on depends on the show (its role's talk rights, a feed's program
    // party), and the roster says it.
    roster_pending_ = true;
    update_slots();
}

void Room::set_media_alive(proto::StationId station, bool alive) {
    if (Station* s = by_id(station)) {
        s->media_alive = alive;
        if (alive) s->media_due.reset();
        if (!alive && !s->conn) remove_station(station);
    }
}

std::vector<Room::StationView> Room::station_views() const {
    std::vector<StationView> out;
    for (const auto& [id, s] : stations_) {
        StationView v;
        v.id = id;
        v.conn = s.conn.value_or(0);
        v.name = s.name;
        v.role = s.role;
        v.feed = s.feed;
        v.guest = s.guest;
        v.media_alive = s.media_alive;
        v.camera = s.camera;
        v.talking = talking(s);
        v.listening = s.listen;
        v.joined = s.joined;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<Room::RequestView> Room::request_views() const {
    std::vector<RequestView> out;
    for (const auto& w : waiting_) out.push_back({w.request, w.join.name, w.join.token.has_value(), w.since});
    return out;
}

bool Room::approve_request(std::uint64_t request, const std::string& role, Clock::time_point now) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->request != request) continue;
        Waiting w = std::move(*it);
        waiting_.erase(it);
        w.join.role = role_taken(role);
        admit(w.conn, w.join, now);
        broadcast_requests();
        return true;
    }
    return false;
}

bool Room::decline_request(std::uint64_t request) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->request != request) continue;
        send(it->conn, proto::ServerMsg::Denied{"A director declined your request",
                                                proto::DenyReason::Declined});
        actions_.emplace_back(Close{it->conn});
        waiting_.erase(it);
        broadcast_requests();
        return true;
    }
    return false;
}

bool Room::move_station(proto::StationId station, const std::string& role, const std::string& by) {
    Station* target = by_id(station);
    if (!target) return false;
    target->role = role_taken(role);
    target->talk.clear();
    target->listen = proto::listen_parties(parties_, preset(target->role));
    target->listen_later.clear();
    send_to(*target,
            proto::ServerMsg::Moved{target->role, by, parties_, show_.roles, manages(*target)});
    broadcast_roster();
    if (manages(*target)) broadcast_requests();
    update_slots();
    return true;
}

bool Room::remove_station_by_operator(proto::StationId station) {
    Station* target = by_id(station);
    if (!target) return false;
    if (target->conn) {
        send(*target->conn,
             proto::ServerMsg::Denied{"A director removed you", proto::DenyReason::Removed});
        actions_.emplace_back(Close{*target->conn});
    }
    remove_station(station);
    return true;
}

}  // namespace stand_in

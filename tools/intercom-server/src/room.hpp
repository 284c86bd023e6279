#pragma once

// The signalling side of the stand-in media server, without I/O: stations
// join, key parties, call, ping, cue and text each other; the room answers with
// the server messages each connection should get and the actions the I/O layer
// must take. Time comes in from the caller.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "proto/proto.hpp"

namespace stand_in {

using Clock = std::chrono::steady_clock;
using ConnId = std::uint64_t;

// The show the room runs: its parties and roles.
struct Show {
    std::vector<proto::Party> parties;
    std::vector<proto::RolePreset> roles;
};

// Send a message on a connection.
struct Send {
    ConnId conn;
    proto::ServerMsg msg;
};
// Close a connection (after sending what was queued for it).
struct Close {
    ConnId conn;
};
// A station offered its media; the I/O layer answers it.
struct MediaOffer {
    ConnId conn;
    proto::StationId station;
    proto::ClientMsg::Offer offer;
};
// A station is gone for good; the I/O layer drops its media.
struct StationGone {
    proto::StationId station;
};
using Action = std::variant<Send, Close, MediaOffer, StationGone>;

// Behaviour that tests switch on to provoke the station's fault handling.
struct TestHooks {
    bool answer_pings = true;
    // The next join is held for a director's approval.
    bool hold_next_join = false;
    // The next join is refused with this message and reason.
    std::optional<std::pair<std::string, std::optional<proto::DenyReason>>> deny_next_join;
};

// Where a connection comes from, as the I/O layer tells the room.
struct Origin {
    std::uint32_t address = 0;  // IPv4, host order
    bool local = true;          // this computer
};

class Room {
  public:
    static constexpr auto call_timeout = std::chrono::seconds(30);
    // How long a station whose signalling dropped keeps its place for a resume.
    static constexpr auto resume_grace = std::chrono::seconds(15);
    // A station from the network that has set up no media this long after its join (or after
    // a director let it in, or after a resume that kept no media) is dropped: a real station
    // sets it up at once, and gives up itself at this point.
    static constexpr auto media_setup_limit = std::chrono::seconds(10);
    // Stations and join requests from the network, together: far above a large crew, so that
    // a crowd of fakes cannot take every place. This computer's own stations are not counted.
    static constexpr std::size_t max_network_stations = 256;
    // Join requests waiting for a director, from one network address and from the whole
    // network.
    static constexpr std::size_t max_waiting_per_address = 4;
    static constexpr std::size_t max_waiting = 32;
    static constexpr std::string_view echo_party = "echo";
    // Listen keys a station may wait with for parties to come: a few feeds' parties; a keys
    // message can name a hundred thousand.
    static constexpr std::size_t max_listen_later = 16;
    static constexpr std::string_view already_joined_text = "This connection has joined already";
    static constexpr std::string_view full_text = "This intercom is full";
    static constexpr std::string_view too_many_waiting_text =
        "Too many people are waiting to be let in";
    static constexpr std::string_view no_media_text = "No audio was set up in time";

    explicit Room(Show show);

    // A new connection and where it comes from. A connection the room was never told of counts
    // as this computer's.
    void connected(ConnId conn, Origin origin);
    // A connection's first message. Messages before a join are refused.
    void join(ConnId conn, const proto::ClientMsg::Join& join, Clock::time_point now);
    void message(ConnId conn, const proto::ClientMsg& msg, Clock::time_point now);
    // The connection is gone (closed by the peer or by the I/O layer).
    void closed(ConnId conn, Clock::time_point now);
    void tick(Clock::time_point now);

    void set_show(Show show);
    // Whether the media of a station is still up (a rejoin may keep it).
    void set_media_alive(proto::StationId station, bool alive);

    std::vector<Action> take_actions();

    // Who hears a talker, and in which slot of theirs.
    struct Listener {
        proto::StationId station;
        std::uint8_t slot;
    };
    std::vector<Listener> listeners_of(proto::StationId talker) const;

    std::optional<proto::StationId> station_of(ConnId conn) const;
    std::optional<ConnId> conn_of(proto::StationId station) const;
    std::vector<proto::StationInfo> roster() const;
    // The show as it was set, without the parties the room makes for feeds.
    const Show& show() const { return show_; }
    // The parties stations are told of: the show's, then one listen-only program party for each
    // feed name that the show has no program party of, while a feed of that name is on.
    const std::vector<proto::Party>& parties() const { return parties_; }

    TestHooks hooks;

    // What the local HTTP interface reports and does, for the operator on this computer.
    struct StationView {
        proto::StationId id = 0;
        ConnId conn = 0;  // 0 while its signalling is down
        std::string name;
        std::string role;
        bool feed = false;
        bool guest = false;
        bool media_alive = false;
        std::optional<std::uint16_t> camera;
        std::vector<std::string> talking;
        std::vector<std::string> listening;
        Clock::time_point joined;
    };
    struct RequestView {
        std::uint64_t id = 0;
        std::string name;
        bool verified = false;
        Clock::time_point since;
    };
    std::vector<StationView> station_views() const;
    std::vector<RequestView> request_views() const;
    std::size_t calls_ringing() const { return calls_.size(); }
    bool has_role(const std::string& role) const { return preset(role) != nullptr; }
    // Each is false when there is no such request or station.
    bool approve_request(std::uint64_t request, const std::string& role, Clock::time_point now);
    bool decline_request(std::uint64_t request);
    bool move_station(proto::StationId station, const std::string& role, const std::string& by);
    bool remove_station_by_operator(proto::StationId station);
    // Whether guests (joins with a guest id and no token) may ask to join: absent lets every
    // join in at once, true holds guests for approval, false turns them away.
    std::optional<bool> guests_may_ask;

  private:
    struct SlotState {
        proto::StationId station;
        std::vector<std::string> parties;
    };
    struct Station {
        proto::StationId id = 0;
        std::optional<ConnId> conn;  // absent while its signalling is down
        std::optional<Clock::time_point> detached_since;
        std::string name;
        std::string role;
        bool feed = false;
        bool guest = false;
        std::optional<std::uint16_t> camera;
        std::string session;
        bool media_alive = false;
        std::vector<std::string> talk;
        std::vector<std::string> listen;
        // Listen keys on parties not there when keyed, listened to once they are: a server
        // started again has its crew back before the feeds whose parties they listened to.
        std::vector<std::string> listen_later;
        std::array<std::optional<SlotState>, 8> slots;
        Clock::time_point joined;
        Origin origin;
        // Set while a station from the network owes its media: when it is dropped.
        std::optional<Clock::time_point> media_due;
    };
    struct Waiting {
        std::uint64_t request;
        ConnId conn;
        proto::ClientMsg::Join join;
        Clock::time_point since;
    };
    struct Call {
        std::uint64_t id;
        proto::StationId caller;
        std::set<proto::StationId> callees;
        bool to_station;
        Clock::time_point started;
    };
    struct PrivateLine {
        std::string party;
        proto::StationId a;
        proto::StationId b;
    };

    void send(ConnId conn, proto::ServerMsg msg);
    void send_to(const Station& s, proto::ServerMsg msg);
    void admit(ConnId conn, const proto::ClientMsg::Join& join, Clock::time_point now);
    void welcome(Station& s, bool resumed, bool media_kept);
    void broadcast_roster();
    void broadcast_requests();
    void update_slots();
    void remove_station(proto::StationId id);
    void end_calls_of(proto::StationId id);
    void close_private_lines_of(proto::StationId id);

    // A join as the room keeps it: its texts cut to their bounds, of its credentials only
    // whether they came.
    proto::ClientMsg::Join taken(proto::ClientMsg::Join join) const;
    // A role a station names: the show's own name for it when the show has it, else without the
    // characters kept out of names and cut like a name.
    std::string role_taken(std::string role) const;
    // Of the parties a station keys, those it can be on (the show's, the echo party, its own
    // private lines), each once.
    std::vector<std::string> parties_taken(proto::StationId station,
                                           const std::vector<std::string>& keyed) const;
    // Of the parties a station keys, those that are not there yet, each once, at most
    // `max_listen_later`. Only the show's and the feeds' parties are ever taken up from them.
    std::vector<std::string> parties_to_come(const std::vector<std::string>& keyed) const;

    const proto::RolePreset* preset(const std::string& role) const;
    bool manages(const Station& s) const;
    std::vector<std::string> talking(const Station& s) const;
    bool made_for_a_feed(const std::string& party) const;
    // Makes and drops the feeds' own parties for the feeds and the show there are now, and puts
    // them after the show's; whether the ones made for feeds changed.
    bool update_feed_parties();
    // Tells every station but one just welcomed with them of the parties.
    void announce_parties(std::optional<proto::StationId> welcomed);
    // Stations listen to the parties they waited for that are there now.
    void take_up_listen_later();
    std::vector<proto::StationId> listeners_of_party(const std::string& party,
                                                     proto::StationId except) const;
    Station* by_conn(ConnId conn);
    Station* by_id(proto::StationId id);
    Origin origin_of(ConnId conn) const;
    // Why a new join from this origin is turned away; nothing when it may go on.
    std::optional<std::string_view> refusal(const Origin& origin, bool held) const;
    void drop_stations_without_media(Clock::time_point now);

    Show show_;
    // Made for feeds, in the order they were made.
    std::vector<proto::Party> feed_parties_;
    std::vector<proto::Party> parties_;
    std::map<proto::StationId, Station> stations_;
    std::map<ConnId, Origin> origins_;
    std::vector<Waiting> waiting_;
    std::vector<Call> calls_;
    std::vector<PrivateLine> lines_;
    std::vector<Action> actions_;
    proto::StationId next_station_ = 1;
    std::uint64_t next_signal_ = 1;
    std::uint64_t next_request_ = 1;
    std::uint64_t next_session_ = 1;
    bool parties_pending_ = false;
    bool roster_pending_ = false;
    bool slots_pending_ = false;
};

}  // namespace stand_in

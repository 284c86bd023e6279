/*
 * Runs one WebRTC audio session as a state machine without sockets or a clock of its own: the
 * caller passes in datagrams and times, and takes datagrams, events and the next deadline from
 * poll_output(). A session negotiates once, by offering its sections or by accepting an offer. ICE
 * then finds and authenticates a pair of addresses, DTLS over that pair yields the SRTP keys, and
 * from there audio and reports flow. handle_input() and handle_timeout() end in collect(), which
 * moves what ICE and DTLS produced into the output queue and takes the connection to its next
 * stage.
 */
#include "rtc/session.hpp"

#include <algorithm>
#include <deque>
#include <map>

#include "dtls.hpp"
#include "entropy/entropy.hpp"
#include "ice.hpp"
#include "rtp.hpp"
#include "srtp.hpp"
#include "stun.hpp"

namespace rtc {
namespace {

// The MID extension id in our own offers, within the 1 to 14 that the SDP parser allows. An answer
// repeats the offer's id instead.
constexpr std::uint8_t kMidExtensionId = 1;
// A ClientHello flight is one or two records; a few KB hold it with room to spare.
constexpr std::size_t kMaxEarlyDtlsRecords = 8;
constexpr std::size_t kMaxEarlyDtlsBytes = 8192;

template <class T>
T random_value() {
    return entropy::unpredictable<T>();
}

std::string random_id(std::size_t n) {
    return entropy::unpredictable_text(n, "abcdefghijklmnopqrstuvwxyz0123456789");
}

// A DTLS record header is 13 bytes long. First bytes 20 to 63 are the DTLS share of a port used by
// several protocols, clear of RTP's 128 to 191.
bool is_dtls(std::span<const std::uint8_t> b) {
    return b.size() >= 13 && b[0] >= 20 && b[0] <= 63;
}

IceConnectionState convert(ice::State s) {
    switch (s) {
        case ice::State::New:
            return IceConnectionState::New;
        case ice::State::Checking:
            return IceConnectionState::Checking;
        case ice::State::Connected:
            return IceConnectionState::Connected;
        case ice::State::Disconnected:
            return IceConnectionState::Disconnected;
        case ice::State::Failed:
            return IceConnectionState::Failed;
    }
    return IceConnectionState::Failed;
}

// NTP-format time from the caller's monotonic clock; peers only use it to measure the
// round trip of reports, so any steady origin serves.
std::uint64_t ntp_time(Clock::time_point now) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    auto seconds = static_cast<std::uint64_t>(us / 1000000);
    // The remainder is below 2^20, so shifting it by 32 fits in 64 bits. For 2.5 s, us is 2500000,
    // seconds is 2 and frac is 500000 * 2^32 / 1000000 = 2^31, one half.
    auto frac = (static_cast<std::uint64_t>(us % 1000000) << 32) / 1000000;
    return seconds << 32 | frac;
}

}  // namespace

// Sections are referred to by index, in ssrc_to_section and against the media lists of offer and
// answer, so their order must not change once negotiated.
struct Session::Impl {
    struct Section {
        Mid mid;
        Direction direction = Direction::SendOnly;  // ours
        std::string stream_id;
        std::string track_id;
        // Sending
        std::uint32_t ssrc = 0;
        // Wraps from 65535 to 0 by itself, as RTP expects.
        std::uint16_t sequence = 0;
        std::uint32_t timestamp_offset = 0;
        std::uint32_t packets = 0;
        std::uint32_t octets = 0;
        std::uint32_t last_rtp_timestamp = 0;
        // Set by the first packet that was protected. Until then the section's next packet gets
        // the marker bit and the section sends no sender report.
        bool sent_any = false;
        std::uint8_t payload_type = 111;
        // True when our direction sends and the peer agreed to receive. write_audio() drops audio
        // quietly while it is false.
        bool can_send = false;
        // Receiving
        std::vector<std::uint32_t> remote_ssrcs;
        // The source now heard on this section. When another takes over, handle_rtp() resets the
        // unwrapper, the statistics and last_sr_at.
        std::optional<std::uint32_t> latched_ssrc;
        rtp::TimestampUnwrapper unwrapper;
        rtp::ReceiveStats stats;
        // Middle 32 bits of the NTP time in the peer's latest sender report. It counts only while
        // last_sr_at is set.
        std::uint32_t last_sr = 0;
        std::optional<Clock::time_point> last_sr_at;

        bool sends() const {
            return direction == Direction::SendOnly || direction == Direction::SendRecv;
        }
        bool receives() const {
            return direction == Direction::RecvOnly || direction == Direction::SendRecv;
        }
    };

    SessionConfig config;
    // Latest time the caller has given. The handlers take the maximum, so it does not run
    // backwards when calls bring times out of order.
    Clock::time_point now;
    dtls::Certificate certificate;
    // Made with the object, so the ICE agent and the SDP text are given the same pair.
    ice::Credentials credentials = ice::Credentials::random();
    // Unset until create_offer() or accept_offer() makes it.
    std::optional<ice::Agent> agent;
    std::unique_ptr<dtls::Endpoint> dtls;
    // Set together with connected. Code that uses it without a null test, such as send_reports(),
    // must run only after that.
    std::unique_ptr<srtp::Context> srtp;
    std::vector<Section> sections;
    std::vector<IceCandidate> local_candidates;
    std::deque<Output> out;
    // Our address and the peer's for the latest DTLS datagram: the way back for replies while ICE
    // has not selected a pair.
    std::optional<std::pair<SocketAddr, SocketAddr>> dtls_peer;
    // DTLS records from a verified peer that arrived before the answer told us our role:
    // an active answerer may send its ClientHello as soon as ICE connects.
    std::vector<std::pair<std::pair<SocketAddr, SocketAddr>, std::vector<std::uint8_t>>> early_dtls;
    std::size_t early_dtls_bytes = 0;
    std::optional<std::uint8_t> remote_mid_extension;
    // Filled from a=ssrc lines and from packets that carry a MID. Sender reports, and packets
    // without a MID, find their section through it.
    std::map<std::uint32_t, std::size_t> ssrc_to_section;
    // Clock rate by payload type for the codecs agreed on. A packet of any other type is dropped
    // as an unknown stream.
    std::map<std::uint8_t, std::uint32_t> clock_rates;
    std::string cname = random_id(16);
    // Names us in receiver reports, which are sent when no section has sent audio and so no sender
    // report goes out.
    std::uint32_t receiver_ssrc = random_value<std::uint32_t>();
    // The shift keeps the id below 2^62, so it also fits a signed 64-bit integer.
    std::uint64_t session_id = random_value<std::uint64_t>() >> 2;
    std::uint64_t offer_count = 0;
    std::optional<std::uint64_t> pending_offer;
    bool negotiated = false;
    bool alive = true;
    bool connected = false;
    std::optional<Clock::time_point> next_report;
    DropCounters drops;

    // The first failure wins; later ones find alive cleared and add no second event. The event
    // stays in the queue, from which poll_output() still hands it out.
    void fail_session(std::string reason) {
        if (!alive) return;
        out.push_back(Event{event::Failed{std::move(reason)}});
        alive = false;
    }

    // Without a selected pair there is nowhere to send, and the packet is dropped.
    void send(std::vector<std::uint8_t> bytes) {
        auto pair = agent ? agent->selected() : std::nullopt;
        if (pair) out.push_back(Transmit{pair->first, pair->second, std::move(bytes)});
    }

    // ICE is drained before DTLS because a selected pair is what lets the handshake start and
    // gives its records an address.
    void collect() {
        if (!agent) return;
        for (auto& d : agent->take_transmits())
            out.push_back(Transmit{d.source, d.destination, std::move(d.bytes)});
        for (ice::State s : agent->take_state_changes()) {
            out.push_back(Event{event::IceState{convert(s)}});
            // Once connected, a failed ICE state is reported as an event but does not end the
            // session.
            if (s == ice::State::Failed && !connected)
                fail_session("ice: no working candidate pair");
        }
        // The client speaks first and so waits for a pair to send its ClientHello on. A server has
        // been started in start_dtls() already.
        if (dtls && !dtls->started() && dtls->is_client() && agent->selected()) dtls->start(now);
        if (dtls) {
            for (auto& d : dtls->take_outgoing()) {
                auto pair = agent->selected();
                // A server may have to reply before a pair is selected. The addresses of the
                // record it answers serve until then.
                if (!pair) pair = dtls_peer;
                if (pair) out.push_back(Transmit{pair->first, pair->second, std::move(d)});
            }
            // Comes after the loop above, so the last handshake records are queued ahead of the
            // Connected event.
            if (!connected && dtls->connected()) on_dtls_connected();
        }
    }

    // May run only once dtls->connected() holds, since it reads the SRTP keys straight away. The
    // first report falls due one full interval later.
    void on_dtls_connected() {
        auto ctx = srtp::Context::create(*dtls->srtp_keys());
        if (!ctx) {
            fail_session(ctx.error().text);
            return;
        }
        srtp = std::move(*ctx);
        connected = true;
        next_report = now + config.report_interval;
        out.push_back(Event{event::Connected{}});
    }

    // client is our own role. Failure to create the endpoint is returned to the caller, while a
    // failure in a kept record comes out as a Failed event.
    Status start_dtls(const SessionDescription& remote, bool client) {
        const MediaSection& first = remote.media.front();
        auto created = dtls::Endpoint::create(certificate, client, first.fingerprint);
        if (!created) return created.error();
        dtls = std::move(*created);
        if (!client) dtls->start(now);
        // The list is taken out and left empty, so a record is replayed once, in order of arrival.
        auto early = std::exchange(early_dtls, {});
        early_dtls_bytes = 0;
        for (auto& [pair, bytes] : early) {
            dtls_peer = pair;
            if (auto r = dtls->handle_datagram(bytes, now); !r) {
                fail_session(r.error().text);
                break;
            }
        }
        return Ok{};
    }

    void keep_early_dtls(const Receive& in) {
        // Either limit stops the intake. Eight records of 1000 bytes fit and a ninth fails on the
        // count; with 8000 bytes held, a record of 200 fails on size, as 8200 exceeds 8192.
        if (early_dtls.size() >= kMaxEarlyDtlsRecords ||
            early_dtls_bytes + in.bytes.size() > kMaxEarlyDtlsBytes) {
            ++drops.not_connected;
            return;
        }
        early_dtls_bytes += in.bytes.size();
        early_dtls.push_back({{in.destination, in.source}, {in.bytes.begin(), in.bytes.end()}});
    }

    // Looks at the first section alone, because the bundled sections share its transport. Callers
    // dereference setup right afterwards, so this has to pass first.
    static Status check_transport(const SessionDescription& d) {
        if (d.media.empty()) return fail("no media sections");
        const MediaSection& m = d.media.front();
        if (m.ice_ufrag.empty() || m.ice_pwd.empty()) return fail("missing ICE credentials");
        if (m.fingerprint_algorithm != "sha-256" || m.fingerprint.empty())
            return fail("missing sha-256 fingerprint");
        if (!m.setup) return fail("missing a=setup");
        return Ok{};
    }

    // Needs the agent in place and as many sections as remote.media has, since the loop below uses
    // one index for both.
    void learn_remote(const SessionDescription& remote) {
        agent->set_remote_credentials(
            {remote.media.front().ice_ufrag, remote.media.front().ice_pwd});
        for (const MediaSection& m : remote.media)
            for (const IceCandidate& c : m.candidates)
                if (c.transport == "udp" && c.component == 1)
                    agent->add_remote_candidate(c.address, c.priority);
        remote_mid_extension = remote.media.front().mid_extension_id;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            sections[i].remote_ssrcs = remote.media[i].ssrcs;
            for (std::uint32_t ssrc : remote.media[i].ssrcs)
                if (sections[i].receives()) ssrc_to_section[ssrc] = i;
        }
    }

    // The peer's order decides: its first codec that matches one of ours is taken, with the
    // payload type it gave. A clock rate of 0 means no rtpmap was read, so such an entry cannot
    // match. The pointer leads into m.
    const Codec* find_codec(const MediaSection& m) const {
        for (const Codec& c : m.codecs)
            for (const Codec& mine : config.codecs)
                if (c.clock_rate != 0 && c.clock_rate == mine.clock_rate &&
                    c.channels == mine.channels && strcasecmp_eq(c.name, mine.name))
                    return &c;
        return nullptr;
    }

    static bool strcasecmp_eq(const std::string& a, const std::string& b) {
        // Encoding names ignore case. The form of std::equal with both ends also compares lengths,
        // so a name does not match a longer one that begins with it.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    }

    // Works on the packet in place, so the caller passes its own copy. From the contents only
    // sender reports of known sources are used.
    void handle_rtcp(std::vector<std::uint8_t>& packet) {
        if (!srtp->unprotect_rtcp(packet)) {
            ++drops.srtp;
            return;
        }
        auto summary = rtp::parse_rtcp(packet);
        if (!summary) {
            ++drops.malformed;
            return;
        }
        for (const auto& sr : summary->sender_reports) {
            auto it = ssrc_to_section.find(sr.ssrc);
            if (it == ssrc_to_section.end()) continue;
            // Both values return to the peer in our next report block, which lets it work out the
            // round trip.
            sections[it->second].last_sr = sr.ntp_middle;
            sections[it->second].last_sr_at = now;
        }
    }

    void handle_rtp(std::vector<std::uint8_t>& packet) {
        if (!srtp->unprotect_rtp(packet)) {
            ++drops.srtp;
            return;
        }
        auto h = rtp::parse(packet, remote_mid_extension);
        if (!h) {
            ++drops.malformed;
            return;
        }
        std::optional<std::size_t> index;
        // The MID goes before the SSRC. A match is remembered, so later packets of that source are
        // placed even when they no longer carry the MID.
        if (!h->mid.empty()) {
            for (std::size_t i = 0; i < sections.size(); ++i)
                if (sections[i].mid == h->mid && sections[i].receives()) index = i;
            if (index) ssrc_to_section[h->ssrc] = *index;
        }
        if (!index) {
            auto it = ssrc_to_section.find(h->ssrc);
            if (it != ssrc_to_section.end()) index = it->second;
        }
        auto rate = clock_rates.find(h->payload_type);
        if (!index || rate == clock_rates.end()) {
            ++drops.unknown_stream;
            return;
        }
        Section& s = sections[*index];
        // An empty optional differs from any value, so the first packet of a section takes this
        // branch too.
        if (s.latched_ssrc != h->ssrc) {
            // A new source on this section: its timestamps start afresh.
            s.latched_ssrc = h->ssrc;
            s.unwrapper.reset();
            s.stats = rtp::ReceiveStats{};
            s.last_sr_at.reset();
        }
        // Put into clock-rate units so that it can be set against RTP timestamps: 20 ms at 48000
        // Hz is 20000 * 48000 / 1000000 = 960. Cut to 32 bits, it wraps as they do.
        auto arrival = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() *
            rate->second / 1000000);
        s.stats.on_packet(h->sequence, h->timestamp, arrival);
        event::MediaData data;
        data.mid = s.mid;
        data.ssrc = h->ssrc;
        data.sequence = h->sequence;
        data.timestamp = s.unwrapper.extend(h->timestamp);
        data.clock_rate = rate->second;
        data.payload_type = h->payload_type;
        data.payload.assign(
            packet.begin() + static_cast<std::ptrdiff_t>(h->payload_offset),
            packet.begin() + static_cast<std::ptrdiff_t>(h->payload_offset + h->payload_size));
        out.push_back(Event{std::move(data)});
    }

    // Blocks are built once per round because report_block() updates the interval counters. The
    // first sender report carries them all and further ones get an empty list; if no section has
    // sent, a receiver report takes them.
    void send_reports() {
        std::vector<std::vector<std::uint8_t>> blocks;
        for (Section& s : sections) {
            if (!s.latched_ssrc || !s.stats.any()) continue;
            // Delay since the last sender report in units of 1/65536 s: 1.5 s is 1500000 * 65536 /
            // 1000000 = 98304. It stays 0, like the report time sent with it, when none has come.
            std::uint32_t dlsr = 0;
            if (s.last_sr_at)
                dlsr = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - *s.last_sr_at)
                        .count() *
                    65536 / 1000000);
            blocks.push_back(
                s.stats.report_block(*s.latched_ssrc, s.last_sr_at ? s.last_sr : 0, dlsr));
        }
        bool sent = false;
        for (Section& s : sections) {
            if (!s.sends() || !s.sent_any) continue;
            auto packet = rtp::sender_report(s.ssrc, ntp_time(now), s.last_rtp_timestamp, s.packets,
                                             s.octets, sent ? decltype(blocks){} : blocks, cname);
            sent = true;
            if (srtp->protect_rtcp(packet)) send(std::move(packet));
        }
        if (!sent && !blocks.empty()) {
            auto packet = rtp::receiver_report(receiver_ssrc, blocks, cname);
            if (srtp->protect_rtcp(packet)) send(std::move(packet));
        }
    }

    // Covers the same timers handle_timeout() serves, so DTLS counts before the connection and
    // reports after it. Unset timers are passed over.
    std::optional<Clock::time_point> next_timeout() const {
        std::optional<Clock::time_point> t;
        auto earliest = [&t](std::optional<Clock::time_point> c) {
            if (c && (!t || *c < *t)) t = c;
        };
        if (agent) earliest(agent->next_timeout());
        if (dtls && !connected) earliest(dtls->next_timeout());
        if (connected) earliest(next_report);
        return t;
    }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moves and the destructor are defaulted here, after Impl is defined, because destroying the
// unique_ptr needs the complete type.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Status initialize() {
    return srtp::init_library();
}

// Makes a new certificate for each session, so the fingerprint differs between sessions. No agent
// exists yet.
Result<Session> Session::create(SessionConfig config, Clock::time_point now) {
    if (config.codecs.empty()) return fail("no codecs configured");
    auto cert = dtls::Certificate::generate();
    if (!cert) return cert.error();
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->now = now;
    impl->certificate = std::move(*cert);
    return Session(std::move(impl));
}

// The mid is the section's index as text, "0" for the first, which is unique because sections are
// added but not removed. Adding ends with the offer, as the answer is matched to it by index.
Result<Mid> Session::add_send_section(std::string stream_id) {
    Impl& s = *impl_;
    if (s.offer_count > 0 || s.negotiated) return fail("sections are fixed once offered");
    Impl::Section sec;
    sec.mid = std::to_string(s.sections.size());
    sec.direction = Direction::SendOnly;
    sec.stream_id = std::move(stream_id);
    sec.track_id = random_id(12);
    sec.ssrc = random_value<std::uint32_t>();
    sec.sequence = random_value<std::uint16_t>();
    sec.timestamp_offset = random_value<std::uint32_t>();
    s.sections.push_back(std::move(sec));
    return s.sections.back().mid;
}

Result<Mid> Session::add_recv_section() {
    Impl& s = *impl_;
    if (s.offer_count > 0 || s.negotiated) return fail("sections are fixed once offered");
    Impl::Section sec;
    sec.mid = std::to_string(s.sections.size());
    sec.direction = Direction::RecvOnly;
    s.sections.push_back(std::move(sec));
    return s.sections.back().mid;
}

// Succeeds once per session: afterwards offer_count is above 0 and another call fails.
Result<Offer> Session::create_offer() {
    Impl& s = *impl_;
    if (!s.alive) return fail("session closed");
    if (s.sections.empty()) return fail("nothing to offer");
    if (s.negotiated || s.offer_count > 0) return fail("nothing to offer");
    if (!s.agent)
        s.agent.emplace(ice::Config{false, s.config.max_ice_retransmit_interval,
                                    s.config.consent_interval, s.config.consent_timeout},
                        s.credentials);
    // Candidates added before the agent existed are handed over now; later ones reach it through
    // add_local_candidate().
    for (const IceCandidate& c : s.local_candidates) s.agent->add_local_candidate(c.address);
    SessionDescription d;
    d.session_id = s.session_id;
    d.session_version = 2;
    for (std::size_t i = 0; i < s.sections.size(); ++i) {
        const auto& sec = s.sections[i];
        d.bundle.push_back(sec.mid);
        MediaSection m;
        m.mid = sec.mid;
        m.direction = sec.direction;
        m.codecs = s.config.codecs;
        m.ptime = s.config.ptime_ms;
        m.mid_extension_id = kMidExtensionId;
        m.rtcp_mux = true;
        m.ice_ufrag = s.credentials.ufrag;
        m.ice_pwd = s.credentials.pwd;
        m.fingerprint_algorithm = "sha-256";
        m.fingerprint = s.certificate.fingerprint();
        // ActPass leaves the DTLS role to the answerer, which is why accept_answer() refuses an
        // answer that says it again.
        m.setup = Setup::ActPass;
        if (sec.sends()) {
            m.msid_stream = sec.stream_id;
            m.msid_track = sec.track_id;
            m.ssrcs = {sec.ssrc};
            m.cname = s.cname;
        }
        // The bundled sections run over the first one's transport, so only that one lists
        // candidates.
        if (i == 0) {
            m.candidates = s.local_candidates;
            m.end_of_candidates = true;
        }
        d.media.push_back(std::move(m));
    }
    // Ids start at 1. The caller hands the id back with the answer, where it must equal the
    // pending one.
    s.pending_offer = ++s.offer_count;
    return Offer{d.to_string(), PendingOffer{*s.pending_offer}};
}

// The checks up to the end of the loop return before pending_offer is cleared, so after a refused
// answer the same offer can still be answered.
Status Session::accept_answer(PendingOffer pending, const SessionDescription& answer) {
    Impl& s = *impl_;
    if (!s.alive) return fail("session closed");
    if (!s.pending_offer || *s.pending_offer != pending.id) return fail("no such pending offer");
    if (auto r = Impl::check_transport(answer); !r) return r;
    if (answer.media.size() != s.sections.size())
        return fail("answer has a different number of sections");
    Setup setup = *answer.media.front().setup;
    if (setup == Setup::ActPass) return fail("answer must not say a=setup:actpass");
    for (std::size_t i = 0; i < s.sections.size(); ++i) {
        const MediaSection& m = answer.media[i];
        auto& sec = s.sections[i];
        if (m.mid != sec.mid)
            return fail("answer section " + std::to_string(i) + " has mid \"" + m.mid + "\"");
        // Port 0 is how a peer turns a section down. That is no error: the section just cannot
        // send.
        const Codec* codec = m.port == 0 ? nullptr : s.find_codec(m);
        if (m.port != 0 && !codec) return fail("answer section " + m.mid + " has no common codec");
        if (codec) {
            sec.payload_type = codec->payload_type;
            s.clock_rates[codec->payload_type] = codec->clock_rate;
        }
        // The answer gives the peer's own direction, so we may send where it receives.
        sec.can_send = codec && sec.sends() &&
                       (m.direction == Direction::RecvOnly || m.direction == Direction::SendRecv);
    }
    s.pending_offer.reset();
    s.learn_remote(answer);
    // The answer names the peer's role, so a passive peer makes us the client.
    if (auto r = s.start_dtls(answer, setup == Setup::Passive); !r) return r;
    s.negotiated = true;
    s.collect();
    return Ok{};
}

// Takes a fresh session with no sections of its own; they are built here from the offer, one for
// each media section and in the same order.
Result<std::string> Session::accept_offer(const SessionDescription& offer) {
    Impl& s = *impl_;
    if (!s.alive) return fail("session closed");
    if (s.negotiated || s.offer_count > 0 || !s.sections.empty())
        return fail("session already negotiated");
    if (auto r = Impl::check_transport(offer); !r) return r.error();
    Setup remote_setup = *offer.media.front().setup;
    // We act as client unless the offerer claims that role: actpass and passive give an active
    // answer, active gives a passive one.
    bool client = remote_setup != Setup::Active;
    s.agent.emplace(ice::Config{true, s.config.max_ice_retransmit_interval,
                                s.config.consent_interval, s.config.consent_timeout},
                    s.credentials);
    for (const IceCandidate& c : s.local_candidates) s.agent->add_local_candidate(c.address);

    SessionDescription d;
    d.session_id = s.session_id;
    d.ice_lite = true;
    d.bundle = offer.bundle;
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const MediaSection& om = offer.media[i];
        Impl::Section sec;
        sec.mid = om.mid;
        MediaSection m;
        m.kind = om.kind;
        m.protocol = om.protocol;
        m.mid = om.mid;
        const Codec* codec = om.kind == "audio" && om.port != 0 ? s.find_codec(om) : nullptr;
        // A section we cannot use stays in the answer with port 0, because the answer must line up
        // with the offer section by section. Its codecs are repeated to fill the format list.
        if (!codec) {
            m.port = 0;
            m.direction = Direction::Inactive;
            sec.direction = Direction::Inactive;
            m.codecs = om.codecs;
        } else {
            // Name and payload type are the peer's, while fmtp is ours, since it tells the peer
            // what we want to receive.
            Codec answer_codec = *codec;
            for (const Codec& mine : s.config.codecs)
                if (Impl::strcasecmp_eq(mine.name, codec->name)) answer_codec.fmtp = mine.fmtp;
            m.codecs = {answer_codec};
            s.clock_rates[codec->payload_type] = codec->clock_rate;
            sec.payload_type = codec->payload_type;
            sec.direction = reverse(om.direction);
            m.direction = sec.direction;
        }
        // An answer keeps the id the offerer chose, which need not be kMidExtensionId.
        m.mid_extension_id = om.mid_extension_id;
        m.rtcp_mux = true;
        m.ice_ufrag = s.credentials.ufrag;
        m.ice_pwd = s.credentials.pwd;
        m.fingerprint_algorithm = "sha-256";
        m.fingerprint = s.certificate.fingerprint();
        m.setup = client ? Setup::Active : Setup::Passive;
        if (sec.sends()) {
            sec.stream_id = random_id(8);
            sec.track_id = random_id(12);
            sec.ssrc = random_value<std::uint32_t>();
            sec.sequence = random_value<std::uint16_t>();
            sec.timestamp_offset = random_value<std::uint32_t>();
            // Our direction is the offer's reversed, so sends() already means the peer receives.
            sec.can_send = true;
            m.msid_stream = sec.stream_id;
            m.msid_track = sec.track_id;
            m.ssrcs = {sec.ssrc};
            m.cname = s.cname;
        }
        if (i == 0) {
            m.candidates = s.local_candidates;
            m.end_of_candidates = true;
        }
        s.sections.push_back(std::move(sec));
        d.media.push_back(std::move(m));
    }
    // Has to follow the loop, since it indexes the sections built there.
    s.learn_remote(offer);
    if (auto r = s.start_dtls(offer, client); !r) return r.error();
    s.negotiated = true;
    return d.to_string();
}

Result<IceCandidate> Session::add_local_candidate(const SocketAddr& address) {
    Impl& s = *impl_;
    if (address.port() == 0) return fail("candidate needs a port");
    IceCandidate c;
    c.foundation = std::to_string(s.local_candidates.size() + 1);
    c.priority = ice::Agent::host_priority();
    c.address = address;
    // Adding an address again replaces its entry instead of listing it twice.
    std::erase_if(s.local_candidates, [&](const IceCandidate& x) { return x.address == address; });
    s.local_candidates.push_back(c);
    if (s.agent) {
        s.agent->add_local_candidate(address);
        s.collect();
    }
    return c;
}

bool Session::remove_local_candidate(const SocketAddr& address) {
    Impl& s = *impl_;
    auto before = s.local_candidates.size();
    std::erase_if(s.local_candidates, [&](const IceCandidate& x) { return x.address == address; });
    bool removed = before != s.local_candidates.size();
    // The agent's call stands left of || so that it runs even when the list already had the
    // address.
    if (s.agent) removed = s.agent->remove_local_candidate(address) || removed;
    return removed;
}

// Judges by the shape of the bytes alone. A datagram that passes can still be dropped by
// handle_input().
bool Session::accepts(std::span<const std::uint8_t> b) {
    return stun::looks_like_stun(b) || is_dtls(b) || rtp::looks_like_rtp(b);
}

// Returns Ok for every datagram: dropped ones are counted in drops, and a DTLS failure comes out
// as a Failed event.
Status Session::handle_input(const Receive& in) {
    Impl& s = *impl_;
    if (!s.alive) return Ok{};
    s.now = std::max(s.now, in.now);
    auto b = in.bytes;
    if (stun::looks_like_stun(b)) {
        if (!s.agent || !s.agent->handle_stun(in.source, in.destination, b, s.now))
            ++s.drops.unauthenticated;
    } else if (is_dtls(b) || rtp::looks_like_rtp(b)) {
        // Address pairs are kept as ours, then the peer's, so an incoming packet's destination
        // comes first. DTLS and media count only from a pair that ICE has authenticated.
        if (!s.agent || !s.agent->is_authenticated(in.destination, in.source)) {
            ++s.drops.unknown_source;
        } else if (is_dtls(b)) {
            if (!s.dtls) {
                // After an offer the peer may start DTLS before its answer reaches us, so the
                // record is kept for start_dtls(). With no negotiation under way it is dropped.
                if (s.negotiated || s.pending_offer)
                    s.keep_early_dtls(in);
                else
                    ++s.drops.not_connected;
            } else {
                s.dtls_peer = {in.destination, in.source};
                auto r = s.dtls->handle_datagram(b, s.now);
                if (!r) s.fail_session(r.error().text);
            }
        } else if (!s.srtp) {
            ++s.drops.not_connected;
        } else {
            // Decryption changes the packet, so it works on a copy of the caller's bytes.
            std::vector<std::uint8_t> packet(b.begin(), b.end());
            if (rtp::is_rtcp(b))
                s.handle_rtcp(packet);
            else
                s.handle_rtp(packet);
        }
    } else {
        ++s.drops.malformed;
    }
    s.collect();
    return Ok{};
}

Status Session::handle_timeout(Clock::time_point now) {
    Impl& s = *impl_;
    if (!s.alive) return Ok{};
    s.now = std::max(s.now, now);
    if (s.agent) s.agent->handle_timeout(s.now);
    if (s.dtls && !s.connected) {
        auto r = s.dtls->handle_timeout(s.now);
        if (!r) s.fail_session(r.error().text);
    }
    // The next report is counted from now and not from the missed deadline, so a late call sends
    // one round of reports and not a burst.
    if (s.connected && s.next_report && s.now >= *s.next_report) {
        s.send_reports();
        s.next_report = s.now + s.config.report_interval;
    }
    s.collect();
    return Ok{};
}

// Call it until it gives a Timeout or nothing. A failed session still hands out what is queued,
// then nothing. With no timer set, the deadline is one second ahead.
std::optional<Output> Session::poll_output() {
    Impl& s = *impl_;
    if (!s.out.empty()) {
        Output o = std::move(s.out.front());
        s.out.pop_front();
        return o;
    }
    if (!s.alive) return std::nullopt;
    // Timers already due are reported as due now.
    return Timeout{std::max(s.now, s.next_timeout().value_or(s.now + std::chrono::seconds(1)))};
}

// An unknown or receive-only section is an error. Audio for a session that is not connected, or
// that the peer does not want, is dropped with Ok, so a source may run from the start.
Status Session::write_audio(const Mid& mid, std::uint64_t media_time,
                            std::span<const std::uint8_t> payload, Clock::time_point now) {
    Impl& s = *impl_;
    auto sec = std::find_if(s.sections.begin(), s.sections.end(),
                            [&](const Impl::Section& x) { return x.mid == mid; });
    if (sec == s.sections.end()) return fail("no section " + mid);
    if (!sec->sends()) return fail("section " + mid + " does not send");
    if (!s.alive || !s.connected || !sec->can_send) return Ok{};
    s.now = std::max(s.now, now);
    rtp::Header h;
    h.payload_type = sec->payload_type;
    h.marker = !sec->sent_any;
    // The number is used up even if protection fails below, so no two packets share one before it
    // wraps.
    h.sequence = sec->sequence++;
    // The sum is cut to 32 bits: media time 960 with offset 4294967000 gives 4294967960, which
    // becomes 664.
    h.timestamp = static_cast<std::uint32_t>(media_time + sec->timestamp_offset);
    h.ssrc = sec->ssrc;
    h.mid = sec->mid;
    auto packet = rtp::write(h, s.remote_mid_extension, payload);
    if (auto r = s.srtp->protect_rtp(packet); !r) return r;
    // Counted after protection has succeeded, so sender reports leave out packets that failed.
    // Octets are payload bytes without the header.
    sec->sent_any = true;
    ++sec->packets;
    sec->octets += static_cast<std::uint32_t>(payload.size());
    sec->last_rtp_timestamp = h.timestamp;
    s.send(std::move(packet));
    return Ok{};
}

bool Session::is_alive() const {
    return impl_->alive;
}
// Drops queued output as well, so poll_output() gives nothing from then on and no event tells of
// the close.
void Session::close() {
    impl_->alive = false;
    impl_->out.clear();
}
// Stays true after a failure or close(); is_alive() tells whether the session still runs.
bool Session::is_connected() const {
    return impl_->connected;
}
const DropCounters& Session::drops() const {
    return impl_->drops;
}
const std::string& Session::local_fingerprint() const {
    return impl_->certificate.fingerprint();
}
// Our address first, then the peer's. Empty until there is an agent and it has selected a pair.
std::optional<std::pair<SocketAddr, SocketAddr>> Session::selected_pair() const {
    return impl_->agent ? impl_->agent->selected() : std::nullopt;
}

}  // namespace rtc

/*
 * Gives each station that makes an offer its own rtc session and passes the audio it sends on to
 * its listeners' sessions. It does no I/O: datagrams and the time are handed in, and outgoing
 * datagrams and messages wait in queues until the take methods collect them. After a session is
 * given input, drain moves its output into those queues and process_events acts on the events.
 * Sessions are kept by station, with two indexes, by user fragment and by source address, that
 * must change together with them. The room is told only when a station's liveness changes.
 */
#include "media.hpp"

#include <algorithm>
#include <type_traits>

#include "proto/datagrams.hpp"

namespace stand_in {
namespace {

// The sum lets receive compare two readings: if it has not risen across handle_input, the session
// counted no drop for that datagram.
std::uint64_t total_drops(const rtc::DropCounters& d) {
    return d.malformed + d.unauthenticated + d.unknown_source + d.srtp + d.unknown_stream +
           d.not_connected;
}

}  // namespace

MediaHub::MediaHub(Room& room, std::vector<rtc::SocketAddr> host_candidates)
    : room_(room), candidates_(std::move(host_candidates)) {}

// Only queues the message. It goes to the connection that made the offer, so it works before any
// session is stored.
void MediaHub::refuse(ConnId conn, const std::string& why) {
    messages_.push_back(Send{conn, proto::ServerMsg::Error{"Media offer refused: " + why}});
}

// Builds the session completely in a local variable and stores it only once nothing can fail, so a
// refusal leaves no half-made entry in the maps.
void MediaHub::offer(const MediaOffer& offer, Clock::time_point now) {
    // The station's earlier session ends first, so even an offer that is then refused leaves the
    // station without media.
    drop(offer.station);
    auto parsed = rtc::SessionDescription::parse(offer.offer.sdp);
    if (!parsed) return refuse(offer.conn, parsed.error().text);
    auto session = rtc::Session::create({}, now);
    if (!session) return refuse(offer.conn, session.error().text);
    for (const auto& address : candidates_) {
        if (auto added = session->add_local_candidate(address); !added) {
            return refuse(offer.conn, added.error().text);
        }
    }
    auto answer = session->accept_offer(*parsed);
    if (!answer) return refuse(offer.conn, answer.error().text);
    // The station's checks name this ufrag, which routes them before their source is known.
    auto own = rtc::SessionDescription::parse(*answer);
    if (!own || own->media.empty() || own->media.front().ice_ufrag.empty()) {
        return refuse(offer.conn, "the answer has no ICE user fragment");
    }

    Media media{std::move(*session)};
    // A fresh number for each session, so that events still queued from the station's previous one
    // can be told apart in process_events.
    media.generation = next_generation_++;
    media.send_mid = offer.offer.send_mid;
    media.slot_mids = offer.offer.slot_mids;
    media.ufrag = own->media.front().ice_ufrag;
    media.last_heard = now;
    by_ufrag_[media.ufrag] = offer.station;
    auto& placed = media_.insert_or_assign(offer.station, std::move(media)).first->second;

    // The flag works once: the next accepted offer gets its answer twice and clears it, while a
    // refused offer returns earlier and leaves it set.
    const int copies = std::exchange(answer_twice, false) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        messages_.push_back(Send{offer.conn, proto::ServerMsg::Answer{*answer}});
    }
    drain(offer.station, placed);
    process_events(now);
}

void MediaHub::drop(proto::StationId station) {
    auto it = media_.find(station);
    if (it == media_.end()) return;
    // Copied before forget destroys the entry. The room hears of the loss only if it had been told
    // the station was alive.
    const bool was_alive = it->second.alive_reported;
    forget(station);
    if (was_alive) room_.set_media_alive(station, false);
}

// Removes the session and its index entries without telling the room; callers settle liveness
// themselves.
void MediaHub::forget(proto::StationId station) {
    auto it = media_.find(station);
    if (it == media_.end()) return;
    for (const auto& source : it->second.sources) by_source_.erase(source);
    by_ufrag_.erase(it->second.ufrag);
    media_.erase(it);
}

void MediaHub::receive(const rtc::SocketAddr& source, const rtc::SocketAddr& destination,
                       std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (proto::PathProbe::decode(bytes)) {
        // Echoed whoever sent it: a station judges its paths before any session exists.
        if (echo_probes) transmits_.push_back({destination, source, {bytes.begin(), bytes.end()}});
        return;
    }
    // A check's user fragment names its session even when the source is known, since
    // a source may move to a new session of its station (or, its port reused, of another).
    std::optional<proto::StationId> station;
    bool named = false;
    if (auto ufrag = proto::stun_receiver_ufrag(bytes)) {
        if (auto it = by_ufrag_.find(*ufrag); it != by_ufrag_.end()) {
            station = it->second;
            named = true;
        }
    }
    // Packets without a known user fragment, such as audio, are routed by the source an earlier
    // check taught.
    if (!station) {
        if (auto it = by_source_.find(source); it != by_source_.end()) station = it->second;
    }
    if (!station) return;
    auto it = media_.find(*station);
    if (it == media_.end()) return;
    Media& media = it->second;
    const auto drops_before = total_drops(media.session.drops());
    (void)media.session.handle_input({now, source, destination, bytes});
    if (total_drops(media.session.drops()) == drops_before) {
        media.last_heard = now;
        // Only a check that passed its integrity test teaches a path.
        if (named) learn_source(*station, media, source);
    }
    drain(*station, media);
    process_events(now);
    // Looked up again because a Failed event handled just above may have erased this session,
    // leaving the earlier reference dangling.
    if (auto again = media_.find(*station); again != media_.end()) {
        update_alive(*station, again->second, now);
    }
}

// Keeps by_source_ and each session's source list in step: an address belongs to one station at a
// time, so learning it here takes it from any other.
void MediaHub::learn_source(proto::StationId station, Media& media, const rtc::SocketAddr& source) {
    if (std::find(media.sources.begin(), media.sources.end(), source) != media.sources.end()) {
        return;
    }
    if (auto it = by_source_.find(source); it != by_source_.end() && it->second != station) {
        if (auto other = media_.find(it->second); other != media_.end()) {
            std::erase(other->second.sources, source);
        }
    }
    by_source_[source] = station;
    media.sources.push_back(source);
    // The list is in the order of learning, and hearing a known source again does not move it. One
    // address is added per call, so removing the oldest is enough to get back to the limit.
    if (media.sources.size() > max_sources) {
        by_source_.erase(media.sources.front());
        media.sources.erase(media.sources.begin());
    }
}

// Must follow each input to a session, since wake is only renewed here. It stays at the maximum,
// meaning no timer, unless the session ends its output with a Timeout.
void MediaHub::drain(proto::StationId station, Media& media) {
    media.wake = Clock::time_point::max();
    while (auto out = media.session.poll_output()) {
        if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
            transmits_.push_back({t->source, t->destination, std::move(t->bytes)});
        } else if (auto* e = std::get_if<rtc::Event>(&*out)) {
            events_.push_back({station, media.generation, std::move(*e)});
        } else {
            media.wake = std::get<rtc::Timeout>(*out).at;
            break;
        }
    }
}

void MediaHub::process_events(Clock::time_point now) {
    // Forwarding drains other sessions, whose events queue behind these ones.
    while (!events_.empty()) {
        PendingEvent pending = std::move(events_.front());
        events_.pop_front();
        auto it = media_.find(pending.station);
        // Skips events whose session has gone or been replaced, so an old session's failure cannot
        // take down the new one.
        if (it == media_.end() || it->second.generation != pending.generation) continue;
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, rtc::event::MediaData>) {
                    if (e.mid == it->second.send_mid) forward(pending.station, e, now);
                } else if constexpr (std::is_same_v<E, rtc::event::Connected>) {
                    update_alive(pending.station, it->second, now);
                } else if constexpr (std::is_same_v<E, rtc::event::Failed>) {
                    // Liveness is settled first because forget erases the entry that records what
                    // the room was told.
                    update_alive(pending.station, it->second, now);
                    forget(pending.station);
                }
            },
            pending.event);
    }
}

void MediaHub::forward(proto::StationId talker, const rtc::event::MediaData& data,
                       Clock::time_point now) {
    for (const auto& listener : room_.listeners_of(talker)) {
        auto it = media_.find(listener.station);
        // A listener may have no session yet, or fewer slots than the room assigns: with two
        // slot_mids, slots 0 and 1 are served and slot 2 is skipped.
        if (it == media_.end() || listener.slot >= it->second.slot_mids.size()) continue;
        Media& media = it->second;
        // A write to a section the offer did not make sending is the station's fault, not ours.
        (void)media.session.write_audio(media.slot_mids[listener.slot], data.timestamp,
                                        data.payload, now);
        drain(listener.station, media);
    }
}

// Reports changes only. Silence of exactly silence_limit still counts as alive.
void MediaHub::update_alive(proto::StationId station, Media& media, Clock::time_point now) {
    const bool alive = media.session.is_alive() && media.session.is_connected() &&
                       now - media.last_heard <= silence_limit;
    if (alive == media.alive_reported) return;
    media.alive_reported = alive;
    room_.set_media_alive(station, alive);
}

void MediaHub::handle_timeout(Clock::time_point now) {
    for (auto& [station, media] : media_) {
        if (media.wake > now) continue;
        (void)media.session.handle_timeout(now);
        drain(station, media);
    }
    // Runs after the loop, not inside it, because a Failed event erases from the map being walked.
    process_events(now);
    // Checks the sessions whose timer was not due as well, since silence can run out without one.
    for (auto& [station, media] : media_) update_alive(station, media, now);
}

std::optional<Clock::time_point> MediaHub::next_timeout() const {
    std::optional<Clock::time_point> at;
    for (const auto& [station, media] : media_) {
        auto wake = media.wake;
        if (media.alive_reported) {
            // One millisecond past the limit, because at the limit itself update_alive would still
            // find the station alive and the wake-up would change nothing.
            wake = std::min(wake, media.last_heard + silence_limit + std::chrono::milliseconds(1));
        }
        if (wake != Clock::time_point::max() && (!at || wake < *at)) at = wake;
    }
    return at;
}

std::vector<Datagram> MediaHub::take_transmits() {
    return std::exchange(transmits_, {});
}

std::vector<Send> MediaHub::take_messages() {
    return std::exchange(messages_, {});
}

}  // namespace stand_in

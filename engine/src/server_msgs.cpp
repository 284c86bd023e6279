// What every server message does to the station.

#include <fmt/format.h>

#include "connection.hpp"
#include "proto/debug_text.hpp"

namespace engine::net {
namespace {

// The switch has no default, so the compiler can warn when a new cue lacks a name; the last return
// covers values outside the enumeration.
std::string_view cue_name(proto::Cue cue) {
    switch (cue) {
        case proto::Cue::Standby:
            return "Standby";
        case proto::Cue::Ready:
            return "Ready";
        case proto::Cue::Go:
            return "Go";
        case proto::Cue::Clear:
            return "Clear";
    }
    return "?";
}

// The reason as the log shows it: `Answered { by: 7, by_name: "Camera 2" }`.
std::string debug_reason(const proto::CallEndReason& reason) {
    // There is no catch-all lambda, so a new kind of reason fails to compile until it gets its
    // text here.
    return std::visit(
        overloaded{
            [](const proto::CallEndReason::Answered& a) {
                // Doubled braces are fmt's escape for a single literal brace.
                return fmt::format("Answered {{ by: {}, by_name: {} }}", a.by,
                                   proto::debug_quoted(a.by_name));
            },
            [](const proto::CallEndReason::Declined& d) {
                return fmt::format("Declined {{ by_name: {} }}", proto::debug_quoted(d.by_name));
            },
            [](const proto::CallEndReason::Cancelled&) { return std::string("Cancelled"); },
            [](const proto::CallEndReason::NoAnswer&) { return std::string("NoAnswer"); },
            [](const proto::CallEndReason::Unavailable&) { return std::string("Unavailable"); },
        },
        reason.value);
}

// Turns the server's reason into the phase kept on the outgoing call. Only the name is carried
// over; the id of the station that answered is dropped.
shared::CallPhase ended_phase(const proto::CallEndReason& reason) {
    return std::visit(overloaded{
                          [](const proto::CallEndReason::Answered& a) {
                              return shared::CallPhase{shared::CallPhase::Answered{a.by_name}};
                          },
                          [](const proto::CallEndReason::Declined& d) {
                              return shared::CallPhase{shared::CallPhase::Declined{d.by_name}};
                          },
                          [](const proto::CallEndReason::Cancelled&) {
                              return shared::CallPhase{shared::CallPhase::Cancelled{}};
                          },
                          [](const proto::CallEndReason::NoAnswer&) {
                              return shared::CallPhase{shared::CallPhase::NoAnswer{}};
                          },
                          [](const proto::CallEndReason::Unavailable&) {
                              return shared::CallPhase{shared::CallPhase::Unavailable{}};
                          },
                      },
                      reason.value);
}

// Party names are shown; their ids are keys and stay whole.
std::vector<proto::Party> with_bounded_names(std::vector<proto::Party> parties) {
    // The list is taken by value so that callers can move theirs in and the names are shortened in
    // place. An absent group stays absent instead of becoming an empty one.
    for (auto& party : parties) {
        party.name = shared::keep_chars(std::move(party.name), shared::kMaxOutsideName);
        if (party.group)
            party.group = shared::keep_chars(std::move(*party.group), shared::kMaxOutsideName);
    }
    return parties;
}

}  // namespace

// Runs the one branch that fits the message and returns nothing on success or a text on failure.
// The message is owned here, so branches take it by reference and move strings out of it; anything
// that still needs a field, such as a log line, has to come before the move. Locks on the roster,
// the keys and the calls are released before send_keys or update_mix is called.
StepResult handle_server_msg(Connection& c, proto::ServerMsg msg, shared::Shared& sh) {
    namespace s = proto::server_msg;
    const Instant now = sh.now();
    return std::visit(
        overloaded{
            [&](s::Welcome& w) -> StepResult {
                // Media restarts only when both hold: the server did not keep the old media, and
                // this connection's media is not fresh. The Waiting branch clears media_fresh, so
                // being let in after a wait restarts media unless the server kept it.
                if (!w.media_kept && !c.media_fresh) c.restart_media = true;
                if (c.waiting) {
                    c.waiting = false;
                    c.media_started = now;  // the server answers only once we are in
                    sh.log("let in");
                    sh.set_status(ConnectionStatus::Connecting{});
                }
                sh.admission.lock()->can_manage = w.can_manage;
                if (w.resumed) {
                    sh.log(fmt::format("picked up station {} again", w.station_id));
                } else {
                    sh.log(fmt::format("joined as station {}", w.station_id));
                    // A new join drops the call state of the earlier one, while a resumed station
                    // keeps its calls.
                    clear_calls(sh, now);
                }
                // Cleared on a resume too. The PrivateLine branch appends without looking for
                // duplicates, so a line kept here would be listed twice if the server announced it
                // again.
                sh.calls.lock()->private_lines.clear();
                c.session_token = std::move(w.session);
                // A welcome without a role leaves the current one in place.
                if (w.role) sh.role.set(std::move(*w.role));
                {
                    auto roster = sh.roster.lock();
                    roster->station_id = w.station_id;
                    roster->parties = with_bounded_names(std::move(w.parties));
                    roster->roles = std::move(w.roles);
                }
                // Sent after the role, the roster and the private lines are up to date, and before
                // the camera. A failure here ends the branch, so the camera is then not sent.
                if (auto error = send_keys(c, sh)) return error;
                const auto camera = sh.camera.get();
                if (camera && c.ws) {
                    if (auto error = send_msg(*c.ws, proto::ClientMsg::Camera{camera}))
                        return error;
                }
                return std::nullopt;
            },
            [&](s::Answer& a) -> StepResult {
                auto answer = rtc::SessionDescription::parse(a.sdp);
                if (!answer) return "bad answer: " + answer.error().text;
                // The paths take the server's addresses as soon as the answer parses, before it is
                // matched to an offer.
                c.paths->set_remote_candidates(answer.value());
                if (!c.pending_offer) return std::string("unexpected answer");
                // The offer is copied out and cleared before it is used, so it can take one answer
                // only. A second answer gets "unexpected answer", even when the first was
                // rejected.
                const rtc::PendingOffer pending = *c.pending_offer;
                c.pending_offer.reset();
                auto accepted = c.rtc.accept_answer(pending, answer.value());
                if (!accepted) return "answer rejected: " + accepted.error().text;
                return std::nullopt;
            },
            [&](s::Roster& r) -> StepResult {
                // Names are shortened before the roster is locked, so the lock covers only the
                // move of the finished list.
                for (auto& station : r.stations) {
                    station.name = shared::keep_chars(std::move(station.name), shared::kMaxOutsideName);
                    station.role = shared::keep_chars(std::move(station.role), shared::kMaxOutsideName);
                }
                sh.roster.lock()->stations = std::move(r.stations);
                return std::nullopt;
            },
            [&](s::Parties& p) -> StepResult {
                {
                    auto roster = sh.roster.lock();
                    roster->parties = with_bounded_names(std::move(p.parties));
                    roster->roles = std::move(p.roles);
                }
                // An absent value means no change to the right to manage. Losing the right also
                // empties the join requests, which would otherwise stay listed for someone who can
                // no longer manage them.
                if (p.can_manage) {
                    auto admission = sh.admission.lock();
                    admission->can_manage = *p.can_manage;
                    if (!*p.can_manage) admission->join_requests.clear();
                }
                // The mix is updated once the new parties are stored and the roster lock is
                // released.
                sh.update_mix();
                return std::nullopt;
            },
            [&](s::Cue& cue) -> StepResult {
                // Logged first, because the next statement moves the name and the party out of the
                // message.
                sh.log(fmt::format("cue {} on {} from {}", cue_name(cue.cue), cue.party,
                                   cue.from_name));
                sh.calls.lock()->push_cue(shared::CueEvent{0, std::move(cue.from_name),
                                                           std::move(cue.party), cue.cue, now});
                return std::nullopt;
            },
            [&](s::Tally& t) -> StepResult {
                // One lock covers both fields, so a reader that locks the roster never sees the
                // new connection state with the old sources.
                auto roster = sh.roster.lock();
                roster->tally_connected = t.connected;
                roster->tally_sources = std::move(t.sources);
                return std::nullopt;
            },
            [&](s::Slot& slot) -> StepResult {
                // The number comes from the server and indexes fixed per-slot arrays, so one
                // outside the range is ignored.
                if (slot.slot >= kSlots) return std::nullopt;
                {
                    auto roster = sh.roster.lock();
                    auto& entry = roster->slots[slot.slot];
                    const std::optional<std::uint32_t> before =
                        entry ? std::optional(entry->station) : std::nullopt;
                    // The generation counts changes of station, not of parties. Station 4 followed
                    // by station 4 with other parties keeps it; 4 to 5, 4 to empty and empty to 4
                    // each raise it by one. The old station has to be read before the entry is
                    // overwritten below.
                    if (before != slot.station) {
                        sh.slot_generation[slot.slot].fetch_add(1, std::memory_order_relaxed);
                    }
                    if (slot.station) {
                        entry = shared::TalkerSlot{std::move(slot.parties), *slot.station};
                    } else {
                        entry.reset();
                    }
                }
                sh.update_mix();
                return std::nullopt;
            },
            [&](s::Pong& p) -> StepResult {
                // The time in the pong is compared with microseconds since clock_origin, so it
                // must come from that same clock. With 5,000,000 elapsed and 4,980,000 in the
                // message, the difference is 20,000 and the stored round trip 20.0 ms.
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - c.clock_origin)
                        .count();
                // The unsigned value is capped before the cast; a larger one would turn negative
                // and be added instead of subtracted.
                const std::int64_t since =
                    elapsed - static_cast<std::int64_t>(std::min<std::uint64_t>(p.t, INT64_MAX));
                // A time at or ahead of our own clock gives zero, not a negative round trip.
                sh.rtt_ms.store(since > 0 ? static_cast<float>(since) / 1000.0f : 0.0f);
                return std::nullopt;
            },
            [&](s::Error& e) -> StepResult {
                sh.log("server: " + e.message);
                // The server's exact wording is the only link to the failed message, so a change
                // of that text on either side stops the marking.
                if (e.message == "Nobody there to read your message") {
                    auto calls = sh.calls.lock();
                    // Searches from the newest message back and marks only the latest one of our
                    // own; received messages in between are passed over.
                    for (auto it = calls->messages.rbegin(); it != calls->messages.rend(); ++it) {
                        if (it->mine) {
                            it->undelivered = true;
                            break;
                        }
                    }
                }
                // Only this error makes the step fail. Other server errors are logged and the
                // connection goes on. The match is on part of the text, so words around it do not
                // matter.
                if (e.message.find("media connection lost") != std::string::npos)
                    return shared::keep_chars(std::move(e.message), shared::kMaxMessageText);
                return std::nullopt;
            },
            [&](s::Denied& d) -> StepResult {
                // The reason is stored separately because the returned text carries only the
                // prefix and the shortened message.
                sh.admission.lock()->deny_reason = d.reason;
                return std::string(denied_prefix) +
                       shared::keep_chars(std::move(d.message), shared::kMaxMessageText);
            },
            [&](s::Waiting& w) -> StepResult {
                sh.log("asking a director to let us in");
                c.waiting = true;
                // Makes the Welcome that ends the wait ask for a media restart, unless the server
                // reports the media as kept.
                c.media_fresh = false;
                sh.set_status(ConnectionStatus::Waiting{w.request});
                return std::nullopt;
            },
            [&](s::Moved& m) -> StepResult {
                sh.log(fmt::format("{} moved us to {}", m.by, m.role));
                // The preset and the listen list are worked out from the message's roles and
                // parties, so this must come before both are moved into the roster.
                const proto::RolePreset* preset = proto::preset_for(m.roles, m.role);
                auto listen = proto::listen_parties(m.parties, preset);
                {
                    auto keys = sh.keys.lock();
                    // No talk key of the old role survives the move, and the listen keys are
                    // replaced by those of the new role. Both are in place before send_keys runs.
                    keys->talk.clear();
                    keys->listen = std::move(listen);
                }
                sh.role.set(m.role);
                {
                    auto roster = sh.roster.lock();
                    roster->parties = with_bounded_names(std::move(m.parties));
                    roster->roles = std::move(m.roles);
                }
                {
                    auto admission = sh.admission.lock();
                    admission->can_manage = m.can_manage;
                    // fetch_add returns the old count, so with the counter at 4 this move gets id
                    // 5. Two moves to the same role by the same person can thus still be told
                    // apart.
                    const std::uint64_t id =
                        sh.move_seq.fetch_add(1, std::memory_order_relaxed) + 1;
                    admission->moved = shared::MovedEntry{
                        id, m.role, shared::keep_chars(m.by, shared::kMaxOutsideName)};
                }
                if (auto error = send_keys(c, sh)) return error;
                sh.update_mix();
                return std::nullopt;
            },
            [&](s::Requests& r) -> StepResult {
                // Each message carries the full list: it replaces the stored one, so a request
                // missing from it disappears. The time stored with it is when this list was
                // handled.
                for (auto& request : r.requests) {
                    request.name = shared::keep_chars(std::move(request.name), shared::kMaxOutsideName);
                    request.role = shared::keep_chars(std::move(request.role), shared::kMaxOutsideName);
                }
                auto admission = sh.admission.lock();
                admission->join_requests = std::move(r.requests);
                admission->requests_at = now;
                return std::nullopt;
            },
            [&](s::Signal& sig) -> StepResult {
                // Every kind other than Call is logged as a ping and queued with the call flag
                // false.
                const bool call = sig.kind == proto::SignalKind::Call;
                sh.log(fmt::format("{} from {}", call ? "Call" : "Ping", sig.from_name));
                sh.calls.lock()->push_incoming(
                    shared::Incoming{sig.id, call, sig.from, std::move(sig.from_name),
                                     std::move(sig.from_role), std::move(sig.party), now});
                return std::nullopt;
            },
            [&](s::CallStarted& started) -> StepResult {
                auto calls = sh.calls.lock();
                // Without an outgoing call the message is ignored. Otherwise the phase becomes
                // Ringing and holds the server's call id, which CallEnded later compares.
                if (calls->outgoing) {
                    calls->outgoing->to_name =
                        shared::keep_chars(std::move(started.to_name), shared::kMaxOutsideName);
                    calls->outgoing->phase =
                        shared::CallPhase{shared::CallPhase::Ringing{started.id}};
                }
                return std::nullopt;
            },
            [&](s::CallEnded& ended) -> StepResult {
                sh.log(fmt::format("call {} ended: {}", ended.id, debug_reason(ended.reason)));
                auto calls = sh.calls.lock();
                // This search has to run before the removal below, after which the id could no
                // longer be found. The flush is requested only when the ended call was an incoming
                // one, so the end of our own outgoing call does not trigger it.
                for (const auto& incoming : calls->incoming) {
                    if (incoming.id == ended.id) {
                        sh.flush_announcements.store(true, std::memory_order_relaxed);
                        break;
                    }
                }
                calls->remove_incoming(ended.id);
                if (calls->outgoing) {
                    const auto& phase = calls->outgoing->phase.value;
                    const auto* ringing = std::get_if<shared::CallPhase::Ringing>(&phase);
                    // A ringing call must match by id: with call 12 ringing, the end of call 9
                    // leaves it alone. A call still being placed has no id to compare, because
                    // that arrives with CallStarted.
                    if (std::holds_alternative<shared::CallPhase::Placing>(phase) ||
                        (ringing && ringing->call == ended.id)) {
                        // This overwrites the object that phase and ringing refer to, so neither
                        // may be used after this line.
                        calls->outgoing->phase = ended_phase(ended.reason);
                        calls->outgoing->since = now;
                    }
                }
                return std::nullopt;
            },
            [&](s::PrivateLine& line) -> StepResult {
                sh.log("private line with " + line.with_name);
                // The lock lasts only for this statement, so it is free again when send_keys runs,
                // and the new line is already stored by then.
                sh.calls.lock()->private_lines.push_back(shared::PrivateLine{
                    std::move(line.party.id), line.with,
                    shared::keep_chars(std::move(line.with_name), shared::kMaxOutsideName)});
                return send_keys(c, sh);
            },
            [&](s::PrivateLineClosed& closed) -> StepResult {
                sh.log("private line closed");
                // The line is removed before the keys are sent, so they are sent from a state
                // without it.
                sh.calls.lock()->remove_private_lines(closed.party);
                return send_keys(c, sh);
            },
            [&](s::Text& t) -> StepResult {
                sh.log("message from " + t.from_name);
                shared::TextEvent event;
                // Keeps received messages out of the undelivered marking in the Error branch,
                // which looks only at our own.
                event.mine = false;
                event.from = t.from;
                event.from_name = std::move(t.from_name);
                event.from_role = std::move(t.from_role);
                // A message without a party is a direct one, so the other side of the conversation
                // is the sender. With a party the peer stays unset.
                if (!t.party) event.peer = t.from;
                event.party = std::move(t.party);
                event.text = std::move(t.text);
                event.at = now;
                // The temporary lock lives until the end of the full statement, so the calls stay
                // locked for the whole push.
                shared::Shared::push_message(*sh.calls.lock(), std::move(event));
                return std::nullopt;
            },
        },
        msg.value);
}

}  // namespace engine::net

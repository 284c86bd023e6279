/*
 * Keeps the bounded lists of messages, cues and calls, the log, and the mix values for each slot.
 * The Calls methods take no lock themselves, so callers hold the lock around calls, as clear_calls
 * does. Log lines are cut, escaped and passed through a limiter before they are kept and written
 * out. update_mix combines the roster with the listener's levels and ears and publishes the result
 * in atomics, which can be read without taking either lock.
 */
#include "engine/shared.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <algorithm>

#include "log_target.hpp"

namespace engine::shared {
namespace {

spdlog::logger& shared_logger() {
    static const auto logger = make_target_logger("intercom_engine::shared");
    return *logger;
}

template <class V, class Pred>
void erase_where(V& v, Pred pred) {
    // remove_if moves the kept elements forward in their order, and erase cuts off the rest.
    v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

}  // namespace

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (binary 10xxxxxx). With a
// limit of 2, "añb" is cut at byte 3, where the third character starts, leaving "añ" whole.
std::string keep_chars(std::string text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (chars == max_chars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

std::string keep_bytes(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    text.resize(max_bytes);
    // The byte limit may fall inside a character, so trailing continuation bytes go first and then
    // the lead byte they belonged to. Cutting "añb" to 2 bytes leaves half of the "ñ", which is
    // removed, giving "a".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

// Texts are shortened before they are stored, and at the limit the oldest message makes room. Ids
// keep rising, so a dropped message's id is not given to the next one.
void Calls::push_message(TextEvent event) {
    event.text = keep_chars(std::move(event.text), kMaxMessageText);
    event.from_name = keep_chars(std::move(event.from_name), kMaxOutsideName);
    event.from_role = keep_chars(std::move(event.from_role), kMaxOutsideName);
    event.to_name = keep_chars(std::move(event.to_name), kMaxOutsideName);
    event.id = ++message_seq;
    if (messages.size() >= kMaxMessages) messages.pop_front();
    messages.push_back(std::move(event));
}

void Calls::push_cue(CueEvent event) {
    event.from_name = keep_chars(std::move(event.from_name), kMaxOutsideName);
    // A party has one cue at a time: the new one replaces the old and gets a new id, so a late
    // remove_cue with the old id does not hit it.
    remove_cues(event.party);
    event.id = ++cue_seq;
    cues.push_back(std::move(event));
}

void Calls::push_incoming(Incoming signal) {
    signal.from_name = keep_chars(std::move(signal.from_name), kMaxOutsideName);
    signal.from_role = keep_chars(std::move(signal.from_role), kMaxOutsideName);
    // A newer ping replaces the station's earlier one; calls from that station stay.
    if (!signal.is_call) remove_pings_from(signal.from);
    incoming.push_back(std::move(signal));
}

void Calls::remove_incoming(std::uint64_t id) {
    erase_where(incoming, [&](const Incoming& i) { return i.id == id; });
}

void Calls::remove_cue(std::uint64_t id) {
    erase_where(cues, [&](const CueEvent& c) { return c.id == id; });
}

void Calls::remove_cues(std::string_view party) {
    erase_where(cues, [&](const CueEvent& c) { return c.party == party; });
}

void Calls::remove_private_lines(std::string_view party) {
    erase_where(private_lines, [&](const PrivateLine& p) { return p.party == party; });
}

void Calls::remove_pings_from(std::uint32_t station) {
    erase_where(incoming, [&](const Incoming& i) { return !i.is_call && i.from == station; });
}

void Calls::prune_pings(Instant now) {
    erase_where(incoming, [&](const Incoming& i) {
        // Calls do not expire here. The comparison with now keeps a ping whose time lies ahead of
        // the given one.
        return !i.is_call && now > i.at &&
               std::chrono::duration_cast<std::chrono::seconds>(now - i.at) >= kPingLifetime;
    });
}

void Calls::prune_outgoing(Instant now) {
    // A live call is kept however old it is; since then marks when an ended call began to count
    // down.
    if (outgoing && !outgoing->phase.live() && now > outgoing->since &&
        now - outgoing->since > kEndedCallLifetime) {
        outgoing.reset();
    }
}

void Admission::remove_request(std::uint64_t id) {
    erase_where(join_requests, [&](const proto::JoinRequest& r) { return r.id == id; });
}

Shared::Shared(ClockFn clock_fn) : clock_(clock_fn) {
    for (auto& g : slot_gain) g.store(1.0f);
}

namespace {

// Texts from the server reach the log; control characters in them are shown
// escaped so that a line stays one line and cannot fake another.
std::string escape_controls(std::string line) {
    const auto bad = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // The unsigned value matters: as a signed char, the bytes of UTF-8 characters would be
        // negative and count as controls.
        return b < 0x20 || b == 0x7F;
    };
    if (std::none_of(line.begin(), line.end(), bad)) return line;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : line) {
        if (!bad(c)) {
            out.push_back(c);
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out += "\\u{";
        if (b >= 0x10) out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
        out.push_back('}');
    }
    return out;
}

}  // namespace

void Shared::log(std::string line) {
    // Cut before escaping too, so a huge server text is never copied whole.
    if (line.size() > kMaxLogLineBytes) line = keep_chars(std::move(line), kMaxLogLineBytes);
    // Escaping can turn one byte into six, so the line is cut again, this time by bytes.
    line = keep_bytes(escape_controls(std::move(line)), kMaxLogLineBytes);
    auto log = log_.lock();
    keep_lines(*log, log->limiter.take(std::move(line), now()));
}

std::vector<std::string> Shared::log_lines() {
    auto log = log_.lock();
    // A run of repeats or drops that has gone quiet shows without waiting for another line.
    keep_lines(*log, log->limiter.due(now()));
    return {log->lines.begin(), log->lines.end()};
}

// Called with the log lock held. Lines go to the logger and to the list, which drops its oldest
// line when full.
void Shared::keep_lines(LogArea& log, std::vector<std::string> lines) {
    for (auto& line : lines) {
        shared_logger().info("{}", line);
        if (log.lines.size() >= kMaxLogLines) log.lines.pop_front();
        log.lines.push_back(std::move(line));
    }
}

void Shared::set_status(ConnectionStatus s) {
    status.set(std::move(s));
}

// Takes the roster lock before the mix lock; other code that holds both needs the same order to
// avoid a deadlock.
void Shared::update_mix() {
    auto r = roster.lock();
    auto m = mix.lock();
    auto is_program = [&](const std::string& id) {
        return std::any_of(r->parties.begin(), r->parties.end(),
                           [&](const proto::Party& p) { return p.id == id && p.program; });
    };
    auto party_level = [&](const std::string& id) {
        auto it = m->party_levels.find(id);
        return it == m->party_levels.end() ? 1.0f : it->second;
    };
    for (std::size_t i = 0; i < kSlots; ++i) {
        const auto& slot = r->slots[i];
        bool program = false;
        float gain = 1.0f;
        Ear ear = Ear::Both;
        if (slot) {
            const auto& parties = slot->parties;
            // all_of is true for an empty list, hence the separate check.
            program = !parties.empty() && std::all_of(parties.begin(), parties.end(), is_program);
            if (parties.empty()) {
                gain = 0.0f;
            } else {
                float party_part = party_level(parties.front());
                // The loudest party counts, then the station's own level scales it: parties at 0.5
                // and 0.8 with a station at 0.5 give 0.4.
                for (const auto& p : parties) party_part = std::max(party_part, party_level(p));
                auto st = m->station_levels.find(slot->station);
                gain = st == m->station_levels.end() ? party_part : party_part * st->second;
            }
            if (!parties.empty() && !m->party_ears.empty()) {
                auto ear_of = [&](const std::string& id) -> std::optional<Ear> {
                    auto it = m->party_ears.find(id);
                    if (it == m->party_ears.end()) return std::nullopt;
                    return it->second;
                };
                ear = ear_of(parties.front()).value_or(Ear::Both);
                for (std::size_t k = 1; k < parties.size(); ++k) {
                    // A party without an entry differs from one that has an ear set, so such a
                    // mixture ends as Both.
                    if (ear_of(parties[k]) != ear) {
                        ear = Ear::Both;
                        break;
                    }
                }
            }
        }
        slot_program[i].store(program, std::memory_order_relaxed);
        slot_gain[i].store(gain);
        slot_ear[i].store(static_cast<std::uint8_t>(ear), std::memory_order_relaxed);
    }
}

// Goes to the logger alone and does not appear in log_lines.
void report_fault(std::string_view what) {
    shared_logger().error("{}", what);
}

}  // namespace engine::shared

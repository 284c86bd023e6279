// Engine::snapshot: everything the application shows of one station, copied
// out of the shared state. roster and mix stay locked for the whole build so
// parties, stations, levels and talker slots agree with each other; every other
// area is read under its own lock in lock order.

#include <algorithm>
#include <limits>

#include "engine/engine.hpp"

namespace engine {
namespace {

// Kept as 64 bits so that sums can be compared with it before they are narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Milliseconds since `at`, or 0 when `at` is not in the past. 2.345 s is split into 2 s and 345 ms
// and gives 2345. Ages above 4294967295 ms, about 49.7 days, stay at that value instead of
// wrapping round to a small one.
std::uint32_t age_ms(Instant at, Instant now) {
    if (now <= at) return 0;
    const auto d = now - at;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d - secs);
    const auto total =
        static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(ms.count());
    return static_cast<std::uint32_t>(std::min(total, kU32Max));
}

// Maps each phase of a call to its public counterpart. The tests are made at compile time for the
// type the variant holds, so a new phase needs a line of its own here.
OutgoingCallState outgoing_state(const shared::CallPhase& phase) {
    using P = shared::CallPhase;
    using S = OutgoingCallState;
    return std::visit(
        [](const auto& p) -> S {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, P::Placing>) return S::Placing{};
            if constexpr (std::is_same_v<T, P::Ringing>) return S::Ringing{};
            if constexpr (std::is_same_v<T, P::Answered>) return S::Answered{p.by_name};
            if constexpr (std::is_same_v<T, P::Declined>) return S::Declined{p.by_name};
            if constexpr (std::is_same_v<T, P::Cancelled>) return S::Cancelled{};
            if constexpr (std::is_same_v<T, P::NoAnswer>) return S::NoAnswer{};
            if constexpr (std::is_same_v<T, P::Unavailable>) return S::Unavailable{};
        },
        phase.value);
}

}  // namespace

// This changes the state as well as reading it: the peak meters are reset and old pings and
// outgoing calls pruned. Two callers would therefore split the peaks between them.
EngineSnapshot Engine::snapshot() {
    auto& sh = *shared_;
    EngineSnapshot snap;
    snap.status = sh.status.get();

    auto roster = sh.roster.lock();
    auto mix = sh.mix.lock();
    std::array<float, kSlots> meters{};
    // Reading and clearing in one step loses no peak stored in between, so each snapshot shows the
    // loudest moment since the last one. Slots without a station are cleared too, so an old peak
    // does not turn up on whoever gets the slot next.
    for (std::size_t i = 0; i < kSlots; ++i) meters[i] = sh.slot_peak[i].exchange(0.0f);

    const std::string role = sh.role.get();
    const proto::RolePreset* preset = proto::preset_for(roster->roles, role);

    for (const auto& p : roster->parties) {
        PartyState ps;
        ps.id = p.id;
        ps.name = p.name;
        ps.color = p.color;
        auto level = mix->party_levels.find(p.id);
        // A party without a stored level plays at full level, and one without a stored ear on
        // both.
        ps.level = level == mix->party_levels.end() ? 1.0f : level->second;
        auto ear = mix->party_ears.find(p.id);
        ps.ear = ear == mix->party_ears.end() ? Ear::Both : ear->second;
        ps.program = p.program;
        // Without a preset for the role, talking is allowed to every party except program ones.
        ps.can_talk = !p.program && (preset == nullptr || preset->may_talk(p.id));
        ps.group = p.group;
        snap.parties.push_back(std::move(ps));
    }

    for (const auto& s : roster->stations) {
        StationState st;
        st.id = s.id;
        st.name = s.name;
        st.role = s.role;
        st.is_me = roster->station_id && *roster->station_id == s.id;
        st.feed = s.feed;
        st.camera = s.camera;
        st.talking = s.talking;
        auto level = mix->station_levels.find(s.id);
        st.level = level == mix->station_levels.end() ? 1.0f : level->second;
        float meter = 0.0f;
        // A station may hold several slots, and the loudest counts: peaks of 0.2 and 0.6 show as
        // 0.6.
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (roster->slots[i] && roster->slots[i]->station == s.id) {
                meter = std::max(meter, meters[i]);
            }
        }
        st.meter = meter;
        st.guest = s.guest;
        st.photo = s.face.photo;
        st.color = s.face.color;
        snap.stations.push_back(std::move(st));
    }

    auto& stats = snap.stats;
    stats.rtt_ms = sh.rtt_ms.load();
    stats.mic_peak = sh.mic_peak.exchange(0.0f);
    stats.out_peak = sh.out_peak.exchange(0.0f);
    // A frame lasts 10 ms, so 4 frames are shown as 40 ms.
    stats.jitter_ms = static_cast<float>(sh.jitter_frames.load(std::memory_order_relaxed)) * 10.0f;
    stats.late_packets = sh.late_packets.load(std::memory_order_relaxed);
    stats.concealed_frames = sh.concealed_frames.load(std::memory_order_relaxed);
    const std::uint64_t loopback = sh.loopback_us.load(std::memory_order_relaxed);
    // Zero means that nothing has been measured, and loopback_ms then keeps its default. 12500 us
    // becomes 12.5 ms.
    if (loopback != 0) stats.loopback_ms = static_cast<float>(loopback) / 1000.0f;
    stats.loopback_count = sh.loopback_count.load(std::memory_order_relaxed);

    {
        const Instant now = sh.now();
        auto calls = sh.calls.lock();
        // Pruned before copying, and with the same `now` that gives the ages, so expired entries
        // do not appear. The block ends the lock on calls, which is taken again further down.
        calls->prune_pings(now);
        calls->prune_outgoing(now);
        for (const auto& i : calls->incoming) {
            snap.incoming.push_back(IncomingSignal{i.id, i.is_call, i.from, i.from_name,
                                                   i.from_role, i.party, age_ms(i.at, now)});
        }
        if (calls->outgoing) {
            snap.outgoing =
                OutgoingCall{calls->outgoing->to_name, outgoing_state(calls->outgoing->phase)};
        }
        for (const auto& l : calls->private_lines) {
            snap.private_lines.push_back(PrivateLineState{l.party, l.with, l.with_name});
        }
    }

    for (const auto& r : roster->roles) snap.roles.push_back(RoleState{r.name, r.listen, r.talk});

    snap.tally.connected = roster->tally_connected;
    for (const auto& t : roster->tally_sources) {
        snap.tally.inputs.push_back(TallyInput{t.id, t.name, t.program, t.preview});
    }

    // Cues and messages are read under two separate locks but aged against this one instant, so
    // their ages can be compared.
    const Instant now = sh.now();
    {
        auto calls = sh.calls.lock();
        for (const auto& c : calls->cues) {
            snap.cues.push_back(CueState{c.id, c.from_name, c.party, static_cast<CueKind>(c.cue),
                                         age_ms(c.at, now)});
        }
    }
    snap.my_camera = sh.camera.get();
    {
        auto calls = sh.calls.lock();
        for (const auto& m : calls->messages) {
            snap.messages.push_back(TextMessage{m.id, m.mine, m.from, m.from_name, m.from_role,
                                                m.party, m.peer, m.to_name, m.text, m.undelivered,
                                                age_ms(m.at, now)});
        }
    }

    // Not in a block of its own, so this lock is held to the end, along with roster and mix.
    auto admission = sh.admission.lock();
    snap.can_manage = admission->can_manage;
    // A station that can't manage gets an empty list, whatever requests are stored.
    if (admission->can_manage) {
        std::uint64_t since = 0;
        if (admission->requests_at && now > *admission->requests_at) {
            since = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(now - *admission->requests_at)
                    .count());
        }
        for (const auto& r : admission->join_requests) {
            // asked_secs is how long the request had waited when the list arrived, and `since`
            // adds the whole seconds from then on: 40 s asked and 5.9 s passed give 45. Testing
            // asked_secs first keeps a huge value from wrapping the 64-bit sum.
            const std::uint64_t waited =
                r.asked_secs > kU32Max ? kU32Max : std::min(r.asked_secs + since, kU32Max);
            snap.join_requests.push_back(JoinRequestState{r.id, r.name, r.verified,
                                                          static_cast<std::uint32_t>(waited),
                                                          r.face.photo, r.face.color});
        }
    }
    // Copied and not cleared, so the notice shows again in later snapshots for as long as it is
    // stored.
    if (admission->moved) {
        snap.moved =
            MoveNotice{admission->moved->id, admission->moved->role, admission->moved->by_name};
    }
    snap.station_id = roster->station_id;
    snap.log = sh.log_lines();
    snap.vox_open = sh.voice_open.load(std::memory_order_relaxed);
    snap.network = sh.network.get();
    snap.remote = sh.remote.load(std::memory_order_relaxed);
    return snap;
}

}  // namespace engine

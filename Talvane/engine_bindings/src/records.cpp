/*
 * Produces one std::size_t per record by feeding its fields, one after another, into a running
 * hash. A record's hashValue starts an empty Hasher and chains add() calls; overload resolution
 * picks the encoding for each field's type, and a nested record goes back through its own
 * hashValue, so a snapshot is hashed depth first. Records that hold one of several cases go
 * through hash_cases instead. Values that compare equal must feed equal sequences, so a field's
 * equality and its add() overload have to change together.
 */
#include <bit>
#include <string_view>
#include <type_traits>

#include "engine_bindings/records.hpp"

namespace intercom_engine {
namespace {

// Combines fields in declaration order.
class Hasher {
  public:
    // Reading the value does not reset the state, so a Hasher serves a single record.
    std::size_t value() const { return h_; }

    // The other overloads end up here. The shifted copies of the old state make the result depend
    // on order: adding 1 then 2 differs from 2 then 1. The constant makes a zero still move an
    // empty state, so leading zeros are not lost.
    Hasher& add(std::uint64_t v) {
        h_ ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h_ << 6) + (h_ >> 2);
        return *this;
    }
    Hasher& add(std::uint32_t v) { return add(static_cast<std::uint64_t>(v)); }
    Hasher& add(std::uint16_t v) { return add(static_cast<std::uint64_t>(v)); }
    Hasher& add(bool v) { return add(static_cast<std::uint64_t>(v)); }
    // +0 and -0 are equal, so both contribute 0.
    Hasher& add(float v) {
        // Equal floats must hash equally, yet -0 has the bits 0x80000000 and +0 has none, hence
        // the test by value. Other floats use their exact bits, including a NaN, which does not
        // even equal itself.
        return add(static_cast<std::uint64_t>(v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v)));
    }
    Hasher& add(const std::string& v) {
        return add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(v)));
    }
    // Hashes the enumerator's numeric value. This is where the recursion ends for enumerations,
    // whose hashValue overloads call straight back into add().
    template <class E>
    requires std::is_enum_v<E> Hasher& add(E v) { return add(static_cast<std::uint64_t>(v)); }
    template <class T>
    Hasher& add(const std::optional<T>& v) {
        // The leading 0 or 1 keeps an absent value apart from a present zero: absent adds 0, while
        // a present 0 adds 1 and then 0.
        if (!v) return add(std::uint64_t{0});
        add(std::uint64_t{1});
        return add(*v);
    }
    template <class T>
    Hasher& add(const std::vector<T>& v) {
        // The length goes first so that neighbouring lists cannot run together: {"a","b"} followed
        // by {} adds 2,a,b,0, while {"a"} followed by {"b"} adds 1,a,1,b.
        add(static_cast<std::uint64_t>(v.size()));
        for (const auto& item : v) add(item);
        return *this;
    }
    // Takes any non-enumeration type that has a hashValue overload. Enumerations have such
    // overloads too, so they are excluded to leave them a single matching add().
    template <class T>
    requires(!std::is_enum_v<T>) && requires(const T& t) { hashValue(t); }
    Hasher& add(const T& v) { return add(static_cast<std::uint64_t>(hashValue(v))); }

  private:
    std::size_t h_ = 0;
};

// An enumeration with payloads: its case position from 0, then the payload.
template <class Variant, class AddPayload>
std::size_t hash_cases(const Variant& v, AddPayload add_payload) {
    // The callback gets the same Hasher that already holds the case position, so payload fields
    // mix on top of it. Cases without a payload are told apart by the position alone.
    Hasher h;
    h.add(static_cast<std::uint64_t>(v.index()));
    add_payload(h);
    return h.value();
}

}  // namespace

std::size_t hashValue(const AnnouncementTone& v) {
    return Hasher().add(v).value();
}
std::size_t hashValue(const CueKind& v) {
    return Hasher().add(v).value();
}
std::size_t hashValue(const DenyKind& v) {
    return Hasher().add(v).value();
}
std::size_t hashValue(const Ear& v) {
    return Hasher().add(v).value();
}

// Cases not named here carry nothing into the hash but their position. A new case with a payload
// needs its own branch, or values differing only in that payload would hash alike.
std::size_t hashValue(const ConnectionStatus& v) {
    return hash_cases(v.value, [&](Hasher& h) {
        if (const auto* c = std::get_if<ConnectionStatus::reconnecting>(&v.value)) {
            h.add(c->attempt).add(c->message);
        } else if (const auto* w = std::get_if<ConnectionStatus::waiting>(&v.value)) {
            h.add(w->request);
        } else if (const auto* f = std::get_if<ConnectionStatus::failed>(&v.value)) {
            // The reason is optional, so a failure without one adds 0 after the message, and one
            // with a reason adds 1 and the reason.
            h.add(f->message).add(f->reason);
        }
    });
}

std::size_t hashValue(const NaturalVoiceStatus& v) {
    return hash_cases(v.value, [&](Hasher& h) {
        if (const auto* d = std::get_if<NaturalVoiceStatus::downloading>(&v.value)) {
            h.add(d->fraction);
        } else if (const auto* f = std::get_if<NaturalVoiceStatus::failed>(&v.value)) {
            h.add(f->message);
        }
    });
}

std::size_t hashValue(const OutgoingCallState& v) {
    return hash_cases(v.value, [&](Hasher& h) {
        // At most one of the two tests succeeds, since a variant holds one case at a time.
        // answered{"Ann"} and declined{"Ann"} add the same name but start from different
        // positions.
        if (const auto* a = std::get_if<OutgoingCallState::answered>(&v.value)) h.add(a->byName);
        if (const auto* d = std::get_if<OutgoingCallState::declined>(&v.value)) h.add(d->byName);
    });
}

std::size_t hashValue(const SignalTarget& v) {
    return hash_cases(v.value, [&](Hasher& h) {
        if (const auto* s = std::get_if<SignalTarget::station>(&v.value)) h.add(s->id);
        if (const auto* p = std::get_if<SignalTarget::party>(&v.value)) h.add(p->id);
    });
}

std::size_t hashValue(const CueState& v) {
    return Hasher().add(v.id).add(v.fromName).add(v.party).add(v.cue).add(v.ageMs).value();
}

std::size_t hashValue(const EngineStats& v) {
    return Hasher()
        .add(v.rttMs)
        .add(v.micPeak)
        .add(v.outPeak)
        .add(v.jitterMs)
        .add(v.latePackets)
        .add(v.concealedFrames)
        .add(v.loopbackMs)
        .add(v.loopbackCount)
        .value();
}

std::size_t hashValue(const IncomingSignal& v) {
    return Hasher()
        .add(v.id)
        .add(v.isCall)
        .add(v.from)
        .add(v.fromName)
        .add(v.fromRole)
        .add(v.party)
        .add(v.ageMs)
        .value();
}

std::size_t hashValue(const JoinRequestState& v) {
    return Hasher()
        .add(v.id)
        .add(v.name)
        .add(v.verified)
        .add(v.waitedSecs)
        .add(v.photo)
        .add(v.color)
        .value();
}

std::size_t hashValue(const MoveNotice& v) {
    return Hasher().add(v.id).add(v.role).add(v.byName).value();
}

std::size_t hashValue(const NaturalVoiceOption& v) {
    return Hasher().add(v.id).add(v.name).add(v.accent).value();
}

std::size_t hashValue(const OutgoingCall& v) {
    return Hasher().add(v.toName).add(v.state).value();
}

std::size_t hashValue(const PartyState& v) {
    return Hasher()
        .add(v.id)
        .add(v.name)
        .add(v.color)
        .add(v.level)
        .add(v.ear)
        .add(v.program)
        .add(v.canTalk)
        .add(v.group)
        .value();
}

std::size_t hashValue(const PrivateLineState& v) {
    return Hasher().add(v.party).add(v.with).add(v.withName).value();
}

// An absent talk list adds a single 0, while a present but empty one adds 1 and then length 0, so
// the two roles hash differently.
std::size_t hashValue(const RoleState& v) {
    return Hasher().add(v.name).add(v.listen).add(v.talk).value();
}

std::size_t hashValue(const StationState& v) {
    return Hasher()
        .add(v.id)
        .add(v.name)
        .add(v.role)
        .add(v.isMe)
        .add(v.feed)
        .add(v.camera)
        .add(v.talking)
        .add(v.level)
        .add(v.meter)
        .add(v.guest)
        .add(v.photo)
        .add(v.color)
        .value();
}

std::size_t hashValue(const TallyInput& v) {
    return Hasher().add(v.id).add(v.name).add(v.program).add(v.preview).value();
}

std::size_t hashValue(const TallyState& v) {
    return Hasher().add(v.connected).add(v.inputs).value();
}

std::size_t hashValue(const TextMessage& v) {
    return Hasher()
        .add(v.id)
        .add(v.mine)
        .add(v.from)
        .add(v.fromName)
        .add(v.fromRole)
        .add(v.party)
        .add(v.peer)
        .add(v.toName)
        .add(v.text)
        .add(v.undelivered)
        .add(v.ageMs)
        .value();
}

// Covers nested lists in full, so the cost grows with the log and the messages. The ageMs fields
// of cues, signals and messages are included too, so mere ageing changes the input to the hash.
std::size_t hashValue(const EngineSnapshot& v) {
    return Hasher()
        .add(v.status)
        .add(v.stationId)
        .add(v.parties)
        .add(v.stations)
        .add(v.stats)
        .add(v.log)
        .add(v.incoming)
        .add(v.outgoing)
        .add(v.privateLines)
        .add(v.roles)
        .add(v.tally)
        .add(v.cues)
        .add(v.myCamera)
        .add(v.messages)
        .add(v.voxOpen)
        .add(v.network)
        .add(v.remote)
        .add(v.canManage)
        .add(v.joinRequests)
        .add(v.moved)
        .value();
}

}  // namespace intercom_engine

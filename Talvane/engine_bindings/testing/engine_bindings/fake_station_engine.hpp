/*
 * Stands in for an engine by turning commands into text entries such as "engine.hangUp(crew)" and
 * answering queries from public fields. A test sets next or handle, runs the station logic, then
 * compares the log it owns. Queries and the join gate stay out of that log and are observed
 * through snapshotsTaken, holds, held and allowed. The free functions above the class fix how
 * lists, targets and floats are spelled, so expected entries must use the same forms.
 */
#pragma once

// A scripted station engine that writes every call into a log shared with the other fakes, so
// tests can check the order of what the station logic asked across its neighbours.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine_bindings/station_engine.hpp"

namespace talvane::testing {

using CallLog = std::vector<std::string>;

// Gives "[a,b]" for two items and "[]" for none; the comma goes before every item but the first.
inline std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// Gives "party:crew" or "station:42". Whatever is not a party is taken to be a station, and
// std::get throws if it is neither.
inline std::string targetText(const intercom_engine::SignalTarget& target) {
    if (const auto* p = std::get_if<intercom_engine::SignalTarget::party>(&target.value))
        return "party:" + p->id;
    return "station:" +
           std::to_string(std::get<intercom_engine::SignalTarget::station>(target.value).id);
}

inline std::string number(float value) {
    // Stream formatting drops trailing zeros, so 0.5 becomes "0.5" and 1.0 becomes "1", where
    // std::to_string would give "0.500000" and "1.000000".
    std::ostringstream out;
    out << value;
    return out.str();
}

class FakeStationEngine final : public StationEngine {
  public:
    // Keeps a reference to the log, so the log must outlive the fake.
    explicit FakeStationEngine(CallLog& log) : log_(log) {}

    // What the next snapshot() returns.
    intercom_engine::EngineSnapshot next;
    std::uint64_t handle = 0xA0D10;
    // Snapshots are counted here because they leave no log entry.
    int snapshotsTaken = 0;

    intercom_engine::EngineSnapshot snapshot() override {
        ++snapshotsTaken;
        return next;
    }
    std::uint64_t audioHandle() override { return handle; }
    void setRoute(const std::string& route) override { add("setRoute(" + route + ")"); }
    void connect(const std::string& server, const std::string& name, const std::string& role,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& guestId) override {
        // An absent token or guest id is written as "-", giving for example
        // "engine.connect(host,Ann,Director,-,-)".
        add("connect(" + server + "," + name + "," + role + "," + token.value_or("-") + "," +
            guestId.value_or("-") + ")");
    }
    void connectFeed(const std::string& server, const std::string& name) override {
        add("connectFeed(" + server + "," + name + ")");
    }
    void disconnect() override { add("disconnect"); }
    // The join gate, kept apart from the log: holdJoins() begins hold number ++holds.
    int holds = 0;
    // The hold in force, or 0 for none, which is the value HeldJoins::add() skips.
    std::uint64_t held = 0;
    // Keeps every number passed to allowJoins() in call order, including those that released
    // nothing.
    std::vector<std::uint64_t> allowed;
    // A second hold replaces the first as the one in force; numbering starts at 1, so a hold is
    // never mistaken for none.
    void holdJoins() override { held = static_cast<std::uint64_t>(++holds); }
    std::uint64_t joinsHeld() override { return held; }
    void allowJoins(std::uint64_t hold) override {
        allowed.push_back(hold);
        // Only the current hold can be released. After two holdJoins() calls, allowJoins(1) is
        // recorded but leaves held at 2, and allowJoins(2) sets it to 0.
        if (hold == held) held = 0;
    }
    void setKeys(const std::vector<std::string>& talk,
                 const std::vector<std::string>& listen) override {
        add("setKeys(" + joined(talk) + "," + joined(listen) + ")");
    }
    void setPartyLevel(const std::string& party, float level) override {
        add("setPartyLevel(" + party + "," + number(level) + ")");
    }
    void setPartyEar(const std::string& party, intercom_engine::Ear ear) override {
        // Indexed by the enumerator's value, so the names must follow the order of Ear, and a new
        // ear needs its name added here.
        static const char* names[] = {"both", "left", "right"};
        add("setPartyEar(" + party + "," + names[static_cast<int>(ear)] + ")");
    }
    void setMasterLevel(float level) override { add("setMasterLevel(" + number(level) + ")"); }
    void setAnnouncementLevel(float level) override {
        add("setAnnouncementLevel(" + number(level) + ")");
    }
    void setDucking(float amount) override { add("setDucking(" + number(amount) + ")"); }
    void setVoiceActivated(bool enabled) override {
        // The std::string makes the joins string concatenation, as two literals cannot be added.
        add(std::string("setVoiceActivated(") + (enabled ? "true" : "false") + ")");
    }
    void sendText(const intercom_engine::SignalTarget& target, const std::string& toName,
                  const std::string& text) override {
        add("sendText(" + targetText(target) + "," + toName + "," + text + ")");
    }
    void clearMessages() override { add("clearMessages"); }
    void ping(const intercom_engine::SignalTarget& target) override {
        add("ping(" + targetText(target) + ")");
    }
    void call(const intercom_engine::SignalTarget& target, const std::string& toName) override {
        add("call(" + targetText(target) + "," + toName + ")");
    }
    void cancelCall() override { add("cancelCall"); }
    void answerCall(std::uint64_t id) override { add("answerCall(" + std::to_string(id) + ")"); }
    void declineCall(std::uint64_t id) override { add("declineCall(" + std::to_string(id) + ")"); }
    void dismissPing(std::uint64_t id) override { add("dismissPing(" + std::to_string(id) + ")"); }
    void hangUp(const std::string& party) override { add("hangUp(" + party + ")"); }
    // The entry names the party but not the cue, so the log cannot tell go from standby.
    void sendCue(const std::string& party, intercom_engine::CueKind) override {
        add("sendCue(" + party + ")");
    }
    // Records only that an announcement was made, without its tone or samples.
    void announce(intercom_engine::AnnouncementTone, const std::vector<float>&) override {
        add("announce");
    }
    void stopAnnouncements() override { add("stopAnnouncements"); }

  private:
    // The prefix marks the entries as the engine's in a log that other fakes also write to.
    void add(std::string entry) { log_.push_back("engine." + std::move(entry)); }
    CallLog& log_;
};

}  // namespace talvane::testing

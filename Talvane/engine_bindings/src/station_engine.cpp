/*
 * Passes each station operation straight to an Engine, which the object either owns or borrows,
 * and releases held joins across several engines at once. The forwarding methods all go through
 * the raw pointer engine_, so they work the same in both ownership modes; they add no checks,
 * conversions or state. HeldJoins works on the StationEngine interface instead: add() notes the
 * hold an engine has at that moment, and a later allow() hands each number back to its engine.
 */
#include "engine_bindings/station_engine.hpp"

#include "engine_bindings/engine.hpp"

namespace talvane {

using namespace intercom_engine;

// Creates a fresh Engine and delegates to the owning constructor below.
IntercomStationEngine::IntercomStationEngine()
    : IntercomStationEngine(std::make_unique<Engine>()) {}
// engine_ is taken from owned_, not from the parameter, which is null after the move; owned_ must
// therefore be initialised first. The argument must not be null, because the methods dereference
// engine_ unchecked.
IntercomStationEngine::IntercomStationEngine(std::unique_ptr<Engine> engine)
    : owned_(std::move(engine)), engine_(owned_.get()) {}
// owned_ stays empty, so destruction leaves the borrowed engine alone. The caller must keep it
// alive for as long as this object is used.
IntercomStationEngine::IntercomStationEngine(Engine& borrowed) : engine_(&borrowed) {}
// Defined here, where engine.hpp is included, so that the unique_ptr deletes a complete type.
IntercomStationEngine::~IntercomStationEngine() = default;

EngineSnapshot IntercomStationEngine::snapshot() {
    return engine_->snapshot();
}
std::uint64_t IntercomStationEngine::audioHandle() {
    return engine_->audioHandle();
}
void IntercomStationEngine::setRoute(const std::string& route) {
    engine_->setRoute(route);
}
void IntercomStationEngine::connect(const std::string& server, const std::string& name,
                                    const std::string& role,
                                    const std::optional<std::string>& token,
                                    const std::optional<std::string>& guestId) {
    // Both optionals are passed on as they came, so an absent token stays distinct from an empty
    // one.
    engine_->connect(server, name, role, token, guestId);
}
void IntercomStationEngine::connectFeed(const std::string& server, const std::string& name) {
    engine_->connectFeed(server, name);
}
void IntercomStationEngine::disconnect() {
    engine_->disconnect();
}
void IntercomStationEngine::holdJoins() {
    engine_->holdJoins();
}
std::uint64_t IntercomStationEngine::joinsHeld() {
    return engine_->joinsHeld();
}
void IntercomStationEngine::allowJoins(std::uint64_t hold) {
    engine_->allowJoins(hold);
}
void IntercomStationEngine::setKeys(const std::vector<std::string>& talk,
                                    const std::vector<std::string>& listen) {
    engine_->setKeys(talk, listen);
}
void IntercomStationEngine::setPartyLevel(const std::string& party, float level) {
    engine_->setPartyLevel(party, level);
}
void IntercomStationEngine::setPartyEar(const std::string& party, Ear ear) {
    engine_->setPartyEar(party, ear);
}
void IntercomStationEngine::setMasterLevel(float level) {
    engine_->setMasterLevel(level);
}
void IntercomStationEngine::setAnnouncementLevel(float level) {
    engine_->setAnnouncementLevel(level);
}
void IntercomStationEngine::setDucking(float amount) {
    engine_->setDucking(amount);
}
void IntercomStationEngine::setVoiceActivated(bool enabled) {
    engine_->setVoiceActivated(enabled);
}
void IntercomStationEngine::sendText(const SignalTarget& target, const std::string& toName,
                                     const std::string& text) {
    engine_->sendText(target, toName, text);
}
void IntercomStationEngine::clearMessages() {
    engine_->clearMessages();
}
void IntercomStationEngine::ping(const SignalTarget& target) {
    engine_->ping(target);
}
void IntercomStationEngine::call(const SignalTarget& target, const std::string& toName) {
    engine_->call(target, toName);
}
void IntercomStationEngine::cancelCall() {
    engine_->cancelCall();
}
void IntercomStationEngine::answerCall(std::uint64_t id) {
    engine_->answerCall(id);
}
void IntercomStationEngine::declineCall(std::uint64_t id) {
    engine_->declineCall(id);
}
void IntercomStationEngine::dismissPing(std::uint64_t id) {
    engine_->dismissPing(id);
}
void IntercomStationEngine::hangUp(const std::string& party) {
    engine_->hangUp(party);
}
void IntercomStationEngine::sendCue(const std::string& party, CueKind cue) {
    engine_->sendCue(party, cue);
}
void IntercomStationEngine::announce(AnnouncementTone tone, const std::vector<float>& speech) {
    engine_->announce(tone, speech);
}
void IntercomStationEngine::stopAnnouncements() {
    engine_->stopAnnouncements();
}

void HeldJoins::add(StationEngine& engine) {
    // Zero means that no hold is in force, and such an engine is skipped. This only reads the
    // number and starts no hold itself. The engine is kept by address and must outlive the
    // matching allow().
    if (const std::uint64_t number = engine.joinsHeld()) holds_.push_back({&engine, number});
}

void HeldJoins::allow() {
    // Uses the number noted in add(), not the current one. If hold 1 was noted and hold 2 has
    // begun since, the engine is told 1 and can tell that the newer hold is not meant.
    for (const Hold& hold : holds_) hold.engine->allowJoins(hold.number);
    // Emptying the list makes a second allow() do nothing until engines are added again.
    holds_.clear();
}

}  // namespace talvane

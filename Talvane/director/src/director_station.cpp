#include "director/director_station.hpp"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "director/director_rules.hpp"
#include "platform/typed_name.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {

using namespace intercom_engine;

namespace {

const QString kNameKey = QStringLiteral("directorName");
const QString kVoiceActivatedKey = QStringLiteral("directorVoiceActivated");
const QString kMasterLevelKey = QStringLiteral("directorMasterLevel");
const QString kAnnouncementLevelKey = QStringLiteral("directorAnnouncementLevel");
const QString kDuckProgramKey = QStringLiteral("directorDuckProgram");
const std::string kRole = "Director";
const std::string kRoute = "Mac";

// A stored level, or none when the key holds no level the mix could have set.
std::optional<float> storedLevel(const UserDefaults& defaults, const QString& key) {
    return director::storedLevel(defaults.doubleValue(key, std::nan("")));
}

float duckingAmount(bool duck) {
    return duck ? director::kDuckingAmount : 0.0f;
}

template <typename T, typename Signal>
void assignObservable(DirectorStation* station, T& field, T value, Signal changed) {
    const bool differs = !(field == value);
    field = std::move(value);
    if (differs) emit(station->*changed)();
}

}  // namespace

const QString DirectorStation::headsetGone =
    QStringLiteral("No audio from the headset. Check it's plugged in and on.");
const QString DirectorStation::microphoneTooLate =
    QStringLiteral("The crew hear you broken up. Set a smaller buffer size for the sound server.");
const QString DirectorStation::microphoneHeldUp = QStringLiteral(
    "The crew hear you broken up. This computer is too busy: close programs you "
    "don't need.");
const QString DirectorStation::messageNotSent = QStringLiteral(
    "Not sent: you're not connected to the media server. Send it again once you are.");

SignalTarget DirectorStation::MessageTarget::signalTarget() const {
    if (const auto* p = std::get_if<party>(&value)) return {SignalTarget::party{p->id}};
    return {SignalTarget::station{std::get<station>(value).id}};
}

DirectorStation::DirectorStation(UserDefaults& defaults, Parts parts, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      engine_(std::move(parts.engine)),
      announcer_(std::move(parts.announcer)),
      audio_(std::move(parts.audio)),
      notifications_(std::move(parts.notifications)),
      windows_(std::move(parts.windows)),
      timers_(std::move(parts.timers)),
      clock_(std::move(parts.clock)),
      timings_(parts.timings),
      headsetWatch_(parts.timings.audioRetry) {
    // A name edited into the settings file by hand goes to the server without control
    // characters, as a typed one does.
    name_ = withoutControlCharacters(
        defaults_.stringValue(kNameKey).value_or(QStringLiteral("Director")));
    voiceActivated_ = defaults_.boolValue(kVoiceActivatedKey, false);
    masterLevel_ = storedLevel(defaults_, kMasterLevelKey).value_or(1.0f);
    announcementLevel_ = storedLevel(defaults_, kAnnouncementLevelKey).value_or(1.0f);
    duckProgram_ = defaults_.boolValue(kDuckProgramKey, true);

    engine_->setVoiceActivated(voiceActivated_);
    engine_->setMasterLevel(masterLevel_);
    engine_->setAnnouncementLevel(announcementLevel_);
    engine_->setDucking(duckingAmount(duckProgram_));

    notifications_->setActionHandler(
        [self = QPointer<DirectorStation>(this)](std::uint64_t id, SignalAction action) {
            if (self) self->handleNotificationAction(id, action);
        });
}

DirectorStation::~DirectorStation() {
    // The engine must not be released while the audio still calls into it.
    timer_.reset();
    audio_->stop();
}

// --- Lifecycle ---

void DirectorStation::start(const QString& server) {
    if (timer_) return;
    assignError(std::nullopt);
    microphoneBreaksSeen_ = {};
    if (auto failure = audio_->start(engine_->audioHandle())) {
        if (!failure->noHeadset) {
            assignError(std::move(failure->sentence));
            return;
        }
        // No headset plugged in yet: the station joins all the same and takes the headset when
        // it comes, as it does when one goes during a show.
        assignError(headsetGone);
    } else {
        assignAudioRunning(true);
    }
    headsetWatch_.attempted(clock_->now());
    engine_->setRoute(kRoute);
    // Joins wait for the application's word that the server holds its port.
    engine_->holdJoins();
    engine_->connect(server.toStdString(), name_.toStdString(), kRole, std::nullopt, std::nullopt);
    notifications_->requestAuthorization();
    timer_ = timers_->startRepeating(timings_.tick, [self = QPointer<DirectorStation>(this)] {
        if (self) self->tick();
    });
    emit timerChanged();
}

void DirectorStation::stop() {
    if (timer_) {
        timer_.reset();
        emit timerChanged();
    }
    engine_->disconnect();
    audio_->stop();
    assignAudioRunning(false);
    assignMicrophoneLate(false);
    assignSnapshot(std::nullopt);
    assignTalk({});
    assignListen({});
    assignListenInitialized(false);
    assignPartiesApplied({});
    announcer_->stop();
    engine_->clearMessages();
    assignLastMessageSeen(0);
    assignTarget(std::nullopt, std::nullopt, std::nullopt);
    seen_.clear();
    written_.clear();
    lastMessageNoted_ = 0;
    assignAnnounced({});
    notifications_->clearSignals();
}

void DirectorStation::addHeldJoins(HeldJoins& holds) {
    // Every join, and every join again after a lost connection, waits for this word: the server
    // it reaches may be another one, that numbers its stations afresh in the order they come.
    if (engine_->joinsHeld() != 0) forgetStationNumbers();
    holds.add(*engine_);
}

void DirectorStation::rejoin(const QString& server) {
    if (!timer_ || !snapshot_ ||
        !std::holds_alternative<ConnectionStatus::failed>(snapshot_->status.value))
        return;
    engine_->holdJoins();
    engine_->connect(server.toStdString(), name_.toStdString(), kRole, std::nullopt, std::nullopt);
}

void DirectorStation::tick() {
    watchHeadset();
    watchMicrophone();
    // The steps work on their own copy: an observer of a field may stop the station meanwhile.
    const EngineSnapshot current = engine_->snapshot();
    snapshotNumbering_ = numbering_;
    assignSnapshot(current);
    noteStations(current);
    noteMessages(current);
    followTarget();
    handleMessages(current);
    handleSignals(current);
    applyFirstPartyList(current);
    applySavedPartySettings(current);
}

// The headset unplugged, or the sound server dropping its streams, stops the audio on its own.
// Only the audio starts again, as a feed's capture does: the engine stays connected, so the
// keys, the mix and the calls survive the gap.
void DirectorStation::watchHeadset() {
    const bool gone = audioRunning_ && audio_->failed();
    switch (headsetWatch_.tick(audioRunning_, gone, clock_->now())) {
        case AudioWatchdog::Step::stop:
            audio_->stop();
            assignAudioRunning(false);
            assignError(headsetGone);
            break;
        case AudioWatchdog::Step::start:
            // An attempt that fails says nothing new: the headset is still gone.
            if (!audio_->start(engine_->audioHandle())) {
                assignAudioRunning(true);
                assignError(std::nullopt);
            }
            break;
        case AudioWatchdog::Step::keep:
            break;
    }
}

// The microphone breaks up when the sound server's own cycle is larger than the audio carries
// (some of every piece is lost, and nothing comes until the next) or longer than a gap the crew
// hear, or when the computer holds the audio or the server up. Once is a moment; a break that
// follows another, however far apart within a minute, means the crew hear the director broken
// up, and the window says so, and why, rather than show the director live, until the breaks
// stopped for a while.
void DirectorStation::watchMicrophone() {
    const MicrophoneBreaks breaks = audioRunning_ ? audio_->microphoneBreaks() : MicrophoneBreaks{};
    const MonotonicTime now = clock_->now();
    // A restarted audio counts from none again.
    const std::uint64_t newOversized =
        breaks.oversized - std::min(breaks.oversized, microphoneBreaksSeen_.oversized);
    const std::uint64_t newHeldUp =
        breaks.heldUp - std::min(breaks.heldUp, microphoneBreaksSeen_.heldUp);
    const bool oversized = newOversized > 0;
    if (oversized || newHeldUp > 0) {
        // Two since the last tick recur already.
        microphoneBreakBefore_ = newOversized + newHeldUp > 1 ? now : lastMicrophoneBreak_;
        lastMicrophoneBreak_ = now;
        microphoneBreakSaid_ = oversized ? microphoneTooLate : microphoneHeldUp;
    }
    microphoneBreaksSeen_ = breaks;
    // Audio that stopped, and what starts again, breaks up afresh.
    if (!audioRunning_) {
        lastMicrophoneBreak_.reset();
        microphoneBreakBefore_.reset();
    }

    bool late = false;
    if (audioRunning_ && lastMicrophoneBreak_ && microphoneBreakBefore_) {
        const auto apart = *lastMicrophoneBreak_ - *microphoneBreakBefore_;
        const auto hold = std::clamp<std::chrono::nanoseconds>(
            apart * 3 / 2, timings_.microphoneLateHold, timings_.microphoneBreaksLongestHold);
        late = apart <= timings_.microphoneBreaksRecur && now - *lastMicrophoneBreak_ < hold;
    }
    // A microphone that brings nothing at all while the headset plays on (its source stopped
    // under a stream the server keeps) is no break: the crew hear nothing of the director, and
    // the window says so until it brings something again. With the audio stopped, the headset
    // watch says it.
    const bool silent = audioRunning_ && breaks.silent;
    const bool saysMicrophone = error_ == microphoneTooLate || error_ == microphoneHeldUp ||
                                (audioRunning_ && error_ == headsetGone);
    assignMicrophoneLate(late || silent);
    if (silent) {
        assignError(headsetGone);
    } else if (late) {
        assignError(microphoneBreakSaid_);
    } else if (saysMicrophone) {
        assignError(std::nullopt);
    }
}

// --- Settings with change handlers ---

void DirectorStation::setName(const QString& name) {
    assignObservable(this, name_, withoutControlCharacters(name), &DirectorStation::nameChanged);
    defaults_.setValue(kNameKey, name_);
}

void DirectorStation::setVoiceActivated(bool enabled) {
    assignObservable(this, voiceActivated_, enabled, &DirectorStation::voiceActivatedChanged);
    defaults_.setValue(kVoiceActivatedKey, enabled);
    engine_->setVoiceActivated(enabled);
}

void DirectorStation::setMasterLevel(float level) {
    assignObservable(this, masterLevel_, level, &DirectorStation::masterLevelChanged);
    defaults_.setValue(kMasterLevelKey, level);
    engine_->setMasterLevel(level);
}

void DirectorStation::setAnnouncementLevel(float level) {
    assignObservable(this, announcementLevel_, level, &DirectorStation::announcementLevelChanged);
    defaults_.setValue(kAnnouncementLevelKey, level);
    engine_->setAnnouncementLevel(level);
}

void DirectorStation::setDuckProgram(bool duck) {
    assignObservable(this, duckProgram_, duck, &DirectorStation::duckProgramChanged);
    defaults_.setValue(kDuckProgramKey, duck);
    engine_->setDucking(duckingAmount(duck));
}

void DirectorStation::setMessageTarget(const std::optional<MessageTarget>& target) {
    const auto* station = target ? std::get_if<MessageTarget::station>(&target->value) : nullptr;
    if (!station) {
        assignTarget(target, std::nullopt, std::nullopt);
        return;
    }
    std::optional<Person> person = personNumbered(station->id);
    // A number read before the server may have numbered its stations afresh says who only
    // through the person it then named.
    if (snapshotNumbering_ != numbering_) {
        if (person)
            awaitPerson(*person);
        else
            assignTarget(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    assignTarget(target, std::move(person), std::nullopt);
}

std::optional<QString> DirectorStation::messageTargetNotice() const {
    if (!awaited_) return std::nullopt;
    return director::personNotOnText(*awaited_, people());
}

// --- Message targets that follow their person ---

void DirectorStation::assignTarget(std::optional<MessageTarget> target,
                                   std::optional<Person> person, std::optional<Person> awaited) {
    targetPerson_ = std::move(person);
    const bool differs = !(messageTarget_ == target) || !(awaited_ == awaited);
    messageTarget_ = std::move(target);
    awaited_ = std::move(awaited);
    if (differs) emit messageTargetChanged();
}

void DirectorStation::forgetStationNumbers() {
    if (!timer_) return;
    // Messages that came under the numbering that ends keep it, also those no tick has seen yet:
    // a held engine has no others.
    noteMessages(engine_->snapshot());
    ++numbering_;
    seen_.clear();
    if (messageTarget_ && std::holds_alternative<MessageTarget::station>(messageTarget_->value)) {
        if (targetPerson_)
            awaitPerson(*targetPerson_);
        else
            assignTarget(std::nullopt, std::nullopt, std::nullopt);
    }
}

void DirectorStation::noteStations(const EngineSnapshot& snapshot) {
    for (const StationState& station : snapshot.stations) {
        if (station.feed) continue;
        // Compared in place: the same stations come on every tick.
        auto found = seen_.find(station.id);
        if (found != seen_.end() && found->second.name == station.name &&
            found->second.role == station.role)
            continue;
        seen_[station.id] = Person{station.name, station.role};
    }
}

void DirectorStation::noteMessages(const EngineSnapshot& snapshot) {
    for (const TextMessage& message : snapshot.messages) {
        if (message.id <= lastMessageNoted_) continue;
        lastMessageNoted_ = message.id;
        written_[message.id] = Written{numbering_, personOf(message)};
    }
    // The engine keeps the newest messages only.
    if (snapshot.messages.empty())
        written_.clear();
    else
        written_.erase(written_.begin(), written_.lower_bound(snapshot.messages.front().id));
}

DirectorStation::Person DirectorStation::personOf(const TextMessage& message) const {
    if (message.mine && message.peer) {
        const auto found = seen_.find(*message.peer);
        if (found != seen_.end()) return found->second;
        return Person{message.toName, {}};
    }
    return Person{message.fromName, message.fromRole};
}

std::optional<DirectorStation::Person> DirectorStation::personNumbered(
    std::uint32_t station) const {
    if (snapshot_) {
        for (const StationState& listed : snapshot_->stations)
            if (listed.id == station) return Person{listed.name, listed.role};
    }
    if (snapshotNumbering_ != numbering_) return std::nullopt;
    const auto found = seen_.find(station);
    if (found == seen_.end()) return std::nullopt;
    return found->second;
}

// Everyone who can be written to by name, the director's own station included (a reply to its
// own message on a party no longer listed goes to it).
std::vector<StationState> DirectorStation::people() const {
    std::vector<StationState> stations;
    // Numbers of another numbering name no one now.
    if (!snapshot_ || snapshotNumbering_ != numbering_) return stations;
    std::copy_if(snapshot_->stations.begin(), snapshot_->stations.end(),
                 std::back_inserter(stations), [](const StationState& s) { return !s.feed; });
    return stations;
}

std::optional<DirectorStation::MessageTarget> DirectorStation::stationFor(
    std::uint32_t number, const Person& person, bool sameNumbering) const {
    if (sameNumbering) {
        // Within one numbering the number is the person, also after they left; a number that
        // now names someone else is not them.
        const std::optional<Person> listed =
            snapshotNumbering_ == numbering_ ? personNumbered(number) : std::nullopt;
        if (!listed || listed->name == person.name) return MessageTarget::forStation(number);
    }
    if (const auto id = director::onlyStationOf(person, people()))
        return MessageTarget::forStation(*id);
    return std::nullopt;
}

void DirectorStation::followTarget() {
    if (snapshotNumbering_ != numbering_) return;
    if (awaited_) {
        if (const auto id = director::onlyStationOf(*awaited_, people()))
            assignTarget(MessageTarget::forStation(*id), personNumbered(*id), std::nullopt);
        return;
    }
    const auto* station =
        messageTarget_ ? std::get_if<MessageTarget::station>(&messageTarget_->value) : nullptr;
    if (!station) return;
    if (!snapshot_) return;
    const auto listed = std::find_if(snapshot_->stations.begin(), snapshot_->stations.end(),
                                     [&](const StationState& s) { return s.id == station->id; });
    // Gone: the target stays theirs while the numbering lasts ("Someone who left").
    if (listed == snapshot_->stations.end()) return;
    if (targetPerson_ && listed->name != targetPerson_->name) {
        awaitPerson(*targetPerson_);
        return;
    }
    // Moved to another role, the person keeps their number.
    targetPerson_ = Person{listed->name, listed->role};
}

void DirectorStation::awaitPerson(const Person& person) {
    if (snapshotNumbering_ == numbering_) {
        if (const auto id = director::onlyStationOf(person, people())) {
            assignTarget(MessageTarget::forStation(*id), personNumbered(*id), std::nullopt);
            return;
        }
    }
    assignTarget(std::nullopt, std::nullopt, person);
}

// --- Derived values ---

std::vector<PartyState> DirectorStation::crewParties() const {
    std::vector<PartyState> parties;
    if (!snapshot_) return parties;
    std::copy_if(snapshot_->parties.begin(), snapshot_->parties.end(), std::back_inserter(parties),
                 [](const PartyState& p) { return !p.program; });
    return parties;
}

std::vector<PartyState> DirectorStation::programParties() const {
    std::vector<PartyState> parties;
    if (!snapshot_) return parties;
    std::copy_if(snapshot_->parties.begin(), snapshot_->parties.end(), std::back_inserter(parties),
                 [](const PartyState& p) { return p.program; });
    return parties;
}

std::vector<StationState> DirectorStation::crew() const {
    std::vector<StationState> stations;
    if (!snapshot_) return stations;
    std::copy_if(snapshot_->stations.begin(), snapshot_->stations.end(),
                 std::back_inserter(stations),
                 [](const StationState& s) { return !s.isMe && !s.feed; });
    return stations;
}

std::vector<IncomingSignal> DirectorStation::incomingCalls() const {
    std::vector<IncomingSignal> calls;
    if (!snapshot_) return calls;
    std::copy_if(snapshot_->incoming.begin(), snapshot_->incoming.end(), std::back_inserter(calls),
                 [](const IncomingSignal& s) { return s.isCall; });
    return calls;
}

std::vector<IncomingSignal> DirectorStation::incomingPings() const {
    std::vector<IncomingSignal> pings;
    if (!snapshot_) return pings;
    std::copy_if(snapshot_->incoming.begin(), snapshot_->incoming.end(), std::back_inserter(pings),
                 [](const IncomingSignal& s) { return !s.isCall; });
    return pings;
}

float DirectorStation::feedMeter(const std::string& party) const {
    if (!snapshot_) return 0;
    for (const StationState& station : snapshot_->stations) {
        if (!station.feed) continue;
        if (std::find(station.talking.begin(), station.talking.end(), party) !=
            station.talking.end())
            return station.meter;
    }
    return 0;
}

std::optional<std::string> DirectorStation::partyName(
    const std::optional<std::string>& party) const {
    return director::partyName(snapshot_, party);
}

std::string DirectorStation::targetName(const MessageTarget& target) const {
    if (const auto* station = std::get_if<MessageTarget::station>(&target.value)) {
        if (snapshot_) {
            for (const StationState& listed : snapshot_->stations)
                if (listed.id == station->id) return listed.name;
        }
        return "Someone who left";
    }
    const std::string& id = std::get<MessageTarget::party>(target.value).id;
    if (snapshot_) {
        for (const PartyState& listed : snapshot_->parties)
            if (listed.id == id) return listed.name;
    }
    return id;
}

bool DirectorStation::hasCallActivity() const {
    return snapshot_ && (!snapshot_->incoming.empty() || !snapshot_->privateLines.empty() ||
                         snapshot_->outgoing.has_value());
}

bool DirectorStation::connected() const {
    return snapshot_ &&
           std::holds_alternative<ConnectionStatus::connected>(snapshot_->status.value);
}

bool DirectorStation::headsetIsStereo() const {
    return audio_->isStereo();
}

// --- Calls, pings, cues and messages ---

void DirectorStation::speak(AnnouncementTone tone, const std::string& text) {
    announcer_->enqueue(tone, text);
    announcer_->processNext();
}

void DirectorStation::handleMessages(const EngineSnapshot& snapshot) {
    for (const TextMessage& message : snapshot.messages) {
        if (message.id <= lastMessageSeen_) continue;
        assignLastMessageSeen(message.id);
        if (message.mine) continue;
        speak(AnnouncementTone::ping, director::messageAnnouncement(message, snapshot));
        if (!messageTarget_ && !awaited_) replyTo(message);
    }
}

void DirectorStation::handleSignals(const EngineSnapshot& snapshot) {
    const MonotonicTime now = clock_->now();
    std::map<std::uint64_t, const IncomingSignal*> listed;
    bool callListed = false;
    for (const IncomingSignal& signal : snapshot.incoming) {
        listed.emplace(signal.id, &signal);
        callListed = callListed || signal.isCall;
    }

    auto records = announced_;
    bool changed = false;
    bool callVanished = false;
    for (auto it = records.begin(); it != records.end();) {
        // Another signal under a spoken one's id is a new one: the spoken one went.
        const auto found = listed.find(it->first);
        if (found != listed.end() && director::sameSignal(*found->second, it->second.signal)) {
            ++it;
            continue;
        }
        notifications_->removeDelivered(director::signalNotificationId(it->first));
        callVanished = callVanished || it->second.isCall;
        it = records.erase(it);
        changed = true;
    }
    if (changed) assignAnnounced(records);
    if (callVanished && !callListed) announcer_->stop();
    if (snapshot.incoming.empty()) return;

    for (const IncomingSignal& signal : snapshot.incoming) {
        auto found = announced_.find(signal.id);
        if (found != announced_.end()) {
            const Announcement& record = found->second;
            if (!signal.isCall || !director::callRepeatDue(record.count, record.at, now)) continue;
            records = announced_;
            records[signal.id] = Announcement{record.count + 1, now, true, record.signal};
            assignAnnounced(std::move(records));
            speak(AnnouncementTone::call,
                  director::callAnnouncement(signal, partyName(signal.party)));
            continue;
        }
        records = announced_;
        IncomingSignal spoken = signal;
        spoken.ageMs = 0;
        records[signal.id] = Announcement{1, now, signal.isCall, std::move(spoken)};
        assignAnnounced(std::move(records));
        if (signal.isCall)
            speak(AnnouncementTone::call,
                  director::callAnnouncement(signal, partyName(signal.party)));
        else
            speak(AnnouncementTone::ping, director::pingAnnouncement(signal));
        if (!windows_->directorWindowIsKey()) postSignalNotification(signal);
    }
}

void DirectorStation::postSignalNotification(const IncomingSignal& signal) {
    const director::NotificationText text =
        director::signalNotification(signal, partyName(signal.party));
    notifications_->postSignal(signal, QString::fromStdString(text.title),
                               QString::fromStdString(text.body));
}

std::optional<DirectorStation::MessageTarget> DirectorStation::replyTarget(
    const TextMessage& message) const {
    if (message.party) {
        for (const PartyState& party : crewParties())
            if (party.id == *message.party) return MessageTarget::forParty(party.id);
    }
    const std::uint32_t number = message.mine ? message.peer.value_or(message.from) : message.from;
    const auto written = written_.find(message.id);
    if (written == written_.end()) {
        // Not noted yet, it came under the current numbering; noted and since dropped, who knows.
        return stationFor(number, personOf(message), message.id > lastMessageNoted_);
    }
    return stationFor(number, written->second.person, written->second.numbering == numbering_);
}

void DirectorStation::replyTo(const TextMessage& message) {
    if (auto target = replyTarget(message)) {
        setMessageTarget(target);
        return;
    }
    const auto written = written_.find(message.id);
    awaitPerson(written != written_.end() ? written->second.person : personOf(message));
}

std::optional<QString> DirectorStation::sendMessage(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // The engine would list the message as sent and drop it on the way: nobody would read it.
    if (!connected()) return messageNotSent;
    // Written to someone who is not on, or not told apart: not to anyone else instead.
    if (awaited_) return messageTargetNotice();
    std::optional<MessageTarget> target = messageTarget_;
    if (!target) {
        const auto parties = crewParties();
        if (parties.empty()) return std::nullopt;
        target = MessageTarget::forParty(parties.front().id);
    }
    assignTarget(target, targetPerson_, std::nullopt);
    engine_->sendText(target->signalTarget(), targetName(*target), trimmed.toStdString());
    return std::nullopt;
}

void DirectorStation::answerCall(std::uint64_t signalId) {
    announcer_->stop();
    engine_->answerCall(signalId);
}

void DirectorStation::declineCall(std::uint64_t signalId) {
    announcer_->stop();
    engine_->declineCall(signalId);
}

void DirectorStation::hangUp(const std::string& party) {
    engine_->hangUp(party);
}

void DirectorStation::dismissPing(std::uint64_t signalId) {
    engine_->dismissPing(signalId);
}

void DirectorStation::cancelCall() {
    engine_->cancelCall();
}

void DirectorStation::ping(std::uint32_t station) {
    if (snapshotNumbering_ != numbering_) return;
    engine_->ping({SignalTarget::station{station}});
}

void DirectorStation::call(std::uint32_t station, const std::string& name) {
    if (snapshotNumbering_ != numbering_) return;
    engine_->call({SignalTarget::station{station}}, name);
}

void DirectorStation::sendCue(const std::string& party, CueKind kind) {
    engine_->sendCue(party, kind);
}

void DirectorStation::callBack(const IncomingSignal& signal) {
    dismissPing(signal.id);
    if (!snapshot_) return;
    for (const StationState& station : snapshot_->stations) {
        if (station.id != signal.from) continue;
        call(station.id, station.name);
        return;
    }
}

void DirectorStation::handleNotificationAction(std::uint64_t signalId, SignalAction action) {
    if (action == SignalAction::open) {
        showDirectorWindow();
        return;
    }
    if (!snapshot_) return;
    const auto found = std::find_if(snapshot_->incoming.begin(), snapshot_->incoming.end(),
                                    [&](const IncomingSignal& s) { return s.id == signalId; });
    if (found == snapshot_->incoming.end()) return;
    const IncomingSignal signal = *found;
    // A ping's actions act on a ping, a call's on a call: under an id handed out again, another
    // person's signal may wait.
    const bool callAction = action == SignalAction::answer || action == SignalAction::decline;
    if (callAction != signal.isCall) return;
    switch (action) {
        case SignalAction::answer:
            answerCall(signalId);
            break;
        case SignalAction::decline:
            declineCall(signalId);
            break;
        case SignalAction::callBack:
            callBack(signal);
            break;
        case SignalAction::dismiss:
            dismissPing(signalId);
            break;
        case SignalAction::open:
            break;
    }
}

void DirectorStation::showDirectorWindow() {
    windows_->showDirectorWindow();
}

void DirectorStation::testAnnouncement() {
    announcer_->stop();
    speak(AnnouncementTone::ping, "Pemry needs you");
}

// --- Talk keys and headset mix ---

void DirectorStation::applyKeys() {
    engine_->setKeys(director::sortedKeys(talk_), director::sortedKeys(listen_));
}

void DirectorStation::toggleTalk(const std::string& party) {
    assignSelectedParty(party);
    auto talk = talk_;
    if (!talk.erase(party)) talk.insert(party);
    assignTalk(std::move(talk));
    applyKeys();
}

void DirectorStation::toggleListen(const std::string& party) {
    auto listen = listen_;
    if (!listen.erase(party)) listen.insert(party);
    assignListen(std::move(listen));
    applyKeys();
}

bool DirectorStation::allTalkOn() const {
    const auto parties = crewParties();
    if (parties.empty()) return false;
    return std::all_of(parties.begin(), parties.end(),
                       [&](const PartyState& p) { return talk_.count(p.id) > 0; });
}

void DirectorStation::toggleAllTalk() {
    const bool allOn = allTalkOn();
    auto talk = talk_;
    for (const PartyState& party : crewParties()) {
        if (allOn)
            talk.erase(party.id);
        else
            talk.insert(party.id);
    }
    assignTalk(std::move(talk));
    applyKeys();
}

void DirectorStation::setSpaceHeld(bool held) {
    if (!selectedParty_) return;
    if (held == spaceHeld_) return;
    assignSpaceHeld(held);
    auto talk = talk_;
    if (held)
        talk.insert(*selectedParty_);
    else
        talk.erase(*selectedParty_);
    assignTalk(std::move(talk));
    applyKeys();
}

bool DirectorStation::waitingForVoice(const std::string& party) const {
    return voiceActivated_ && talk_.count(party) > 0 && (!snapshot_ || !snapshot_->voxOpen);
}

QString DirectorStation::levelKey(const std::string& party) {
    return QStringLiteral("directorLevel.party.") + QString::fromStdString(party);
}

QString DirectorStation::earKey(const std::string& party) {
    return QStringLiteral("directorEar.party.") + QString::fromStdString(party);
}

void DirectorStation::setLevel(const std::string& party, float level) {
    engine_->setPartyLevel(party, level);
    defaults_.setValue(levelKey(party), level);
}

void DirectorStation::setEar(const std::string& party, Ear ear) {
    engine_->setPartyEar(party, ear);
    defaults_.setValue(earKey(party), director::earText(ear));
}

std::optional<Ear> DirectorStation::parseEar(const QString& text) {
    return director::parseEar(text);
}

void DirectorStation::applyFirstPartyList(const EngineSnapshot& snapshot) {
    if (listenInitialized_ || snapshot.parties.empty()) return;
    assignListenInitialized(true);
    std::set<std::string> listen;
    for (const PartyState& party : snapshot.parties) listen.insert(party.id);
    assignListen(std::move(listen));
    const auto crewParty = std::find_if(snapshot.parties.begin(), snapshot.parties.end(),
                                        [](const PartyState& p) { return !p.program; });
    assignSelectedParty(crewParty == snapshot.parties.end() ? std::nullopt
                                                            : std::optional(crewParty->id));
    applyKeys();
}

void DirectorStation::applySavedPartySettings(const EngineSnapshot& snapshot) {
    // The new parties are marked applied in one assignment: a show of thousands of parties would
    // otherwise copy the growing set once per party.
    std::optional<std::set<std::string>> applied;
    std::vector<const PartyState*> fresh;
    for (const PartyState& party : snapshot.parties) {
        if (partiesApplied_.count(party.id)) continue;
        if (!applied) applied = partiesApplied_;
        if (applied->insert(party.id).second) fresh.push_back(&party);
    }
    if (!applied) return;
    assignPartiesApplied(std::move(*applied));
    for (const PartyState* party : fresh) {
        if (const auto level = storedLevel(defaults_, levelKey(party->id)))
            engine_->setPartyLevel(party->id, *level);
        if (const auto text = defaults_.stringValue(earKey(party->id))) {
            if (const auto ear = parseEar(*text)) engine_->setPartyEar(party->id, *ear);
        }
    }
}

// --- Observable assignments ---

void DirectorStation::assignSnapshot(std::optional<EngineSnapshot> snapshot) {
    // Compared in place: the snapshot comes on every tick, the calls and pings rarely change.
    const auto incoming =
        [](const std::optional<EngineSnapshot>& s) -> const std::vector<IncomingSignal>& {
        static const std::vector<IncomingSignal> none;
        return s ? s->incoming : none;
    };
    const bool incomingDiffers = incoming(snapshot_) != incoming(snapshot);
    assignObservable(this, snapshot_, std::move(snapshot), &DirectorStation::snapshotChanged);
    if (incomingDiffers) emit incomingChanged();
}
void DirectorStation::assignTalk(std::set<std::string> talk) {
    assignObservable(this, talk_, std::move(talk), &DirectorStation::talkChanged);
}
void DirectorStation::assignListen(std::set<std::string> listen) {
    assignObservable(this, listen_, std::move(listen), &DirectorStation::listenChanged);
}
void DirectorStation::assignSelectedParty(std::optional<std::string> party) {
    assignObservable(this, selectedParty_, std::move(party),
                     &DirectorStation::selectedPartyChanged);
}
void DirectorStation::assignError(std::optional<QString> error) {
    assignObservable(this, error_, std::move(error), &DirectorStation::errorChanged);
}
void DirectorStation::assignAudioRunning(bool running) {
    assignObservable(this, audioRunning_, running, &DirectorStation::audioRunningChanged);
}
void DirectorStation::assignMicrophoneLate(bool late) {
    assignObservable(this, microphoneLate_, late, &DirectorStation::microphoneLateChanged);
}
void DirectorStation::assignLastMessageSeen(std::uint64_t id) {
    assignObservable(this, lastMessageSeen_, id, &DirectorStation::lastMessageSeenChanged);
}
void DirectorStation::assignListenInitialized(bool initialized) {
    assignObservable(this, listenInitialized_, initialized,
                     &DirectorStation::listenInitializedChanged);
}
void DirectorStation::assignPartiesApplied(std::set<std::string> parties) {
    assignObservable(this, partiesApplied_, std::move(parties),
                     &DirectorStation::partiesAppliedChanged);
}
void DirectorStation::assignSpaceHeld(bool held) {
    assignObservable(this, spaceHeld_, held, &DirectorStation::spaceHeldChanged);
}
void DirectorStation::assignAnnounced(std::map<std::uint64_t, Announcement> announced) {
    announced_ = std::move(announced);
}

}  // namespace talvane

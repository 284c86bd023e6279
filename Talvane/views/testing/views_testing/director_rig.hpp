/*
 * Builds engine snapshots, from JSON fixtures or from counts, and plays them into a
 * DirectorStation made of fakes. A snapshot reaches the station in two steps: it is set as the
 * fake engine's `next`, then the fake timers are fired. DirectorRig keeps pointers to the fakes so
 * that it can set their values between ticks, and points the fake host at the station. Applying a
 * fixture has a fixed order: settings, then start and first snapshot, then whatever needs a
 * running station, with the talk keys last. A fixture without a snapshot stops after the settings
 * and leaves the station unstarted.
 */
#pragma once

// A director station over scripted fakes, fed from a JSON fixture, for the gallery and the view
// tests: the engine's snapshot, the director's keys, and what the application around it says.

#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <set>

#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "director_window/director_panel.hpp"
#include "platform/user_defaults.hpp"
#include "views_testing/fake_talvane_host.hpp"

namespace talvane::testing {

// Missing, null and non-string values give nullopt, while "" gives a present but empty text, so a
// fixture can express both cases.
inline std::optional<std::string> optionalText(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return v.toString().toStdString();
}

// The match is exact and in lower case. Any other text, including the empty one that a missing key
// yields, means both ears.
inline intercom_engine::Ear earOf(const QString& text) {
    if (text == QLatin1String("left")) return intercom_engine::Ear::left;
    if (text == QLatin1String("right")) return intercom_engine::Ear::right;
    return intercom_engine::Ear::both;
}

// The director's own station, as every snapshot of the rig lists it first.
inline intercom_engine::StationState directorItself() {
    intercom_engine::StationState me;
    // The same 1 is the `stationId` in both snapshot builders and the sender of the director's own
    // messages in largeShowSnapshot, so these change together.
    me.id = 1;
    me.name = "Director";
    me.role = "Director";
    me.isMe = true;
    return me;
}

// Every key may be left out: a missing array reads as empty and a missing object as one without
// keys. An empty object therefore gives a connected snapshot that holds the director's station and
// nothing else.
inline intercom_engine::EngineSnapshot snapshotFrom(const QJsonObject& json) {
    using namespace intercom_engine;
    EngineSnapshot s;
    // Connected, unless the fixture has the server gone ("reconnecting").
    if (json.value("status").toString() == QLatin1String("reconnecting"))
        s.status = {ConnectionStatus::reconnecting{1, "signaling: connection closed"}};
    else
        s.status = {ConnectionStatus::connected{}};
    s.stationId = 1;
    for (const auto& v : json.value("parties").toArray()) {
        const QJsonObject p = v.toObject();
        PartyState party;
        party.id = p.value("id").toString().toStdString();
        party.name = p.value("name").toString().toStdString();
        party.color = p.value("color").toString().toStdString();
        // The defaults here differ from Qt's 0 and false: a party that names neither "level" nor
        // "canTalk" is at 1.0 and may be talked to. An explicit 0 or false is kept.
        party.level = static_cast<float>(p.value("level").toDouble(1.0));
        party.ear = earOf(p.value("ear").toString());
        party.program = p.value("program").toBool();
        party.canTalk = p.value("canTalk").toBool(true);
        s.parties.push_back(party);
    }
    // Added here and not read from the fixture, so a fixture that also lists the director under
    // "stations" would show it twice.
    s.stations.push_back(directorItself());
    for (const auto& v : json.value("stations").toArray()) {
        const QJsonObject o = v.toObject();
        StationState st;
        // toInt gives 0 for a missing key, for text and for a fraction, so stations without a
        // whole-number "id" would share id 0.
        st.id = static_cast<std::uint32_t>(o.value("id").toInt());
        st.name = o.value("name").toString().toStdString();
        st.role = o.value("role").toString().toStdString();
        st.feed = o.value("feed").toBool();
        // Tested by key because the camera is optional: without "camera" it stays unset, while
        // "camera": 0 sets it to 0.
        if (o.contains("camera")) st.camera = static_cast<std::uint16_t>(o.value("camera").toInt());
        for (const auto& t : o.value("talking").toArray())
            st.talking.push_back(t.toString().toStdString());
        st.guest = o.value("guest").toBool();
        st.photo = optionalText(o.value("photo"));
        st.color = optionalText(o.value("color"));
        st.meter = static_cast<float>(o.value("meter").toDouble());
        s.stations.push_back(st);
    }
    for (const auto& v : json.value("incoming").toArray()) {
        const QJsonObject o = v.toObject();
        IncomingSignal sig;
        sig.id = static_cast<std::uint64_t>(o.value("id").toInt());
        sig.isCall = o.value("isCall").toBool();
        sig.from = static_cast<std::uint32_t>(o.value("from").toInt());
        sig.fromName = o.value("fromName").toString().toStdString();
        sig.fromRole = o.value("fromRole").toString().toStdString();
        sig.party = optionalText(o.value("party"));
        s.incoming.push_back(sig);
    }
    for (const auto& v : json.value("privateLines").toArray()) {
        const QJsonObject o = v.toObject();
        s.privateLines.push_back({o.value("party").toString().toStdString(),
                                  static_cast<std::uint32_t>(o.value("with").toInt()),
                                  o.value("withName").toString().toStdString()});
    }
    // Absent or null means no outgoing call. An object, even an empty one, makes a call, and a
    // state that is missing or not listed below counts as placing.
    if (json.value("outgoing").isObject()) {
        const QJsonObject o = json.value("outgoing").toObject();
        OutgoingCall call;
        call.toName = o.value("toName").toString().toStdString();
        const QString state = o.value("state").toString();
        // Used only by "answered" and "declined"; for the other states a "byName" in the fixture
        // has no effect.
        const std::string by = o.value("byName").toString().toStdString();
        if (state == "ringing")
            call.state = {OutgoingCallState::ringing{}};
        else if (state == "answered")
            call.state = {OutgoingCallState::answered{by}};
        else if (state == "declined")
            call.state = {OutgoingCallState::declined{by}};
        else if (state == "cancelled")
            call.state = {OutgoingCallState::cancelled{}};
        else if (state == "noAnswer")
            call.state = {OutgoingCallState::noAnswer{}};
        else if (state == "unavailable")
            call.state = {OutgoingCallState::unavailable{}};
        else
            call.state = {OutgoingCallState::placing{}};
        s.outgoing = call;
    }
    for (const auto& v : json.value("messages").toArray()) {
        const QJsonObject o = v.toObject();
        TextMessage m;
        m.id = static_cast<std::uint64_t>(o.value("id").toInt());
        m.mine = o.value("mine").toBool();
        m.from = static_cast<std::uint32_t>(o.value("from").toInt());
        m.fromName = o.value("fromName").toString().toStdString();
        m.fromRole = o.value("fromRole").toString().toStdString();
        m.party = optionalText(o.value("party"));
        // As with the camera above, the key decides: a message without "peer" has none, which is
        // not the same as peer 0.
        if (o.contains("peer")) m.peer = static_cast<std::uint32_t>(o.value("peer").toInt());
        m.toName = o.value("toName").toString().toStdString();
        m.text = o.value("text").toString().toStdString();
        m.undelivered = o.value("undelivered").toBool();
        s.messages.push_back(m);
    }
    const QJsonObject tally = json.value("tally").toObject();
    s.tally.connected = tally.value("connected").toBool();
    for (const auto& v : tally.value("inputs").toArray()) {
        const QJsonObject o = v.toObject();
        // In largeShowSnapshot an input's id is the camera number of its station; a fixture that
        // wants the two to agree has to repeat the number in both places.
        s.tally.inputs.push_back({static_cast<std::uint16_t>(o.value("id").toInt()),
                                  o.value("name").toString().toStdString(),
                                  o.value("program").toBool(), o.value("preview").toBool()});
    }
    return s;
}

// A large show: `parties` crew parties plus one program party, `stations` crew stations (every
// third talking, every fifth on a camera with a tally), and `messages` messages, the newest last.
inline intercom_engine::EngineSnapshot largeShowSnapshot(int stations, int parties, int messages) {
    using namespace intercom_engine;
    static const char* const colours[] = {"blue",  "pink", "orange", "teal",   "purple",
                                          "green", "red",  "yellow", "indigo", "gray"};
    EngineSnapshot s;
    s.status = {ConnectionStatus::connected{}};
    s.stationId = 1;
    for (int i = 0; i < parties; ++i) {
        PartyState party;
        party.id = "party-" + std::to_string(i);
        party.name = "Party " + std::to_string(i);
        // The 10 is the length of `colours`, so the two change together. Party 12 takes index 2,
        // "orange".
        party.color = colours[i % 10];
        party.level = 1.0f;
        party.canTalk = true;
        s.parties.push_back(party);
    }
    PartyState program;
    program.id = "program";
    program.name = "Program";
    program.color = "gray";
    program.level = 1.0f;
    program.program = true;
    s.parties.push_back(program);
    s.stations.push_back(directorItself());
    StationState feed;
    feed.id = 2;
    feed.name = "Program feed";
    feed.role = "feed";
    feed.feed = true;
    feed.talking = {"program"};
    s.stations.push_back(feed);
    for (int i = 0; i < stations; ++i) {
        StationState st;
        // Crew ids start at 100 to stay clear of the director's 1 and the feed's 2. The messages
        // below work out their senders with the same 100.
        st.id = static_cast<std::uint32_t>(100 + i);
        st.name = "Crew member " + std::to_string(i);
        st.role = i % 2 ? "Camera" : "Stage";
        // The check on `parties` also guards the remainder, which would divide by zero without
        // crew parties. With 4 parties, station 9 talks on "party-1".
        if (i % 3 == 0 && parties > 0) st.talking = {"party-" + std::to_string(i % parties)};
        if (i % 5 == 0) {
            // Cameras are numbered from 1 and alternate between program and preview: station 0 is
            // camera 1 on program, station 5 camera 2 on preview, station 10 camera 3 on program.
            st.camera = static_cast<std::uint16_t>(i / 5 + 1);
            s.tally.inputs.push_back({*st.camera, "Cam", i % 10 == 0, i % 10 == 5});
        }
        st.guest = i % 7 == 0;
        s.stations.push_back(st);
    }
    s.tally.connected = true;
    for (int i = 0; i < messages; ++i) {
        TextMessage m;
        m.id = static_cast<std::uint64_t>(i + 1);
        m.mine = i % 4 == 0;
        // The max keeps the remainder valid when there are no crew stations; messages then come
        // from id 100, which no station has. With 30 stations, the message at index 33 comes from
        // 103, "Crew member 3", the name that station was given above.
        m.from = m.mine ? 1 : static_cast<std::uint32_t>(100 + i % std::max(1, stations));
        m.fromName =
            m.mine ? "Director" : "Crew member " + std::to_string(i % std::max(1, stations));
        // Odd indexes go to a party and even ones have none. The director's own messages fall on
        // multiples of 4, so they never name a party.
        if (i % 2 && parties > 0) m.party = "party-" + std::to_string(i % parties);
        m.toName = "Party";
        m.text = "Message number " + std::to_string(i + 1);
        s.messages.push_back(m);
    }
    return s;
}

// The same show a moment later: only meters and ages moved, as between most engine ticks.
inline void advanceLevelsAndDelays(intercom_engine::EngineSnapshot& s, int step) {
    // Meters are worked out afresh from `step`, shifted by each station's place in the list: step
    // 3 at index 5 gives (21 + 5) % 100, so 0.26. A negative step could give a negative meter.
    for (std::size_t i = 0; i < s.stations.size(); ++i)
        s.stations[i].meter = static_cast<float>((step * 7 + static_cast<int>(i)) % 100) / 100.0f;
    s.stats.micPeak = static_cast<float>(step % 10) / 10.0f;
    // Unlike the meters, ages add up on the snapshot itself, so a second call with the same step
    // still makes everything 50 ms older.
    for (auto& m : s.messages) m.ageMs += 50;
    for (auto& signal : s.incoming) signal.ageMs += 50;
}

// The station, its fakes and the host, wired as the application wires them.
struct DirectorRig {
    UserDefaults defaults;
    CallLog log;
    FakeStationEngine* engine = nullptr;
    FakeDuplexAudio* audio = nullptr;
    FakeAnnouncer* announcer = nullptr;
    FakeTimers* timers = nullptr;
    FakeClock* clock = nullptr;
    FakeTalvaneHost host;
    // Declared last so that it is destroyed first, while the defaults, the log and the host still
    // exist.
    std::unique_ptr<DirectorStation> station;

    DirectorRig() {
        FakeStationParts fakes(log);
        // Copied out before take() hands the parts to the station. The rig does not delete them,
        // so use them only while the station lives.
        engine = fakes.engine;
        audio = fakes.audio;
        announcer = fakes.announcer;
        timers = fakes.timers;
        clock = fakes.clock;
        station = std::make_unique<DirectorStation>(defaults, fakes.take());
        host.name = QStringLiteral("Talvane");
        // A plain pointer: a test that replaces `station` has to set this again.
        host.station = station.get();
    }

    // Starts the station and delivers `snapshot` with one tick.
    void run(const intercom_engine::EngineSnapshot& snapshot) {
        station->start(QStringLiteral("127.0.0.1:7700"));
        deliver(snapshot);
    }
    void deliver(const intercom_engine::EngineSnapshot& snapshot) {
        // Set before the timers fire, because the tick is what brings it to the station. It stays
        // set, so a later bare fire() presents the same snapshot again; the headset and microphone
        // steps in applyStation rely on that.
        engine->next = snapshot;
        timers->fire();
    }

    // The server starts again: the engine loses its connection and the stations with it, holds
    // its joins until the application's word, and joins the new server, which lists `back`.
    void restartServer(const intercom_engine::EngineSnapshot& back) {
        // A copy of the last snapshot, so parties, messages and calls stay as they were and only
        // the status and the stations change.
        intercom_engine::EngineSnapshot gone = engine->next;
        gone.status = {
            intercom_engine::ConnectionStatus::reconnecting{1, "server closed the connection"}};
        gone.stations.clear();
        engine->holdJoins();
        deliver(gone);
        // Collects what the station holds and lets it go, between the tick that shows the loss and
        // the one that brings the new server's stations.
        HeldJoins holds;
        station->addHeldJoins(holds);
        holds.allow();
        deliver(back);
    }

    // Applies a whole fixture: host values, then the station's.
    void apply(const QJsonObject& fixture) {
        host.name = fixture.value("talvaneName").toString(host.name);
        // This only ever stops the server; a later fixture with true, or without the key, does not
        // set it running again.
        if (!fixture.value("serverRunning").toBool(true))
            host.state = ServerController::State::stopped();
        QStringList roles;
        for (const auto& r : fixture.value("roles").toArray()) roles << r.toString();
        // Replaces the roles, so a fixture without "roles" leaves the host with none.
        host.roles = FakeTalvaneHost::rolesNamed(roles);
        // The stations that may be moved are the ones the server lists as not this computer's.
        if (fixture.contains("canMove")) {
            // The stations carry nothing but an id, and the document replaces the host's whole
            // status. An empty "canMove" still sets a document, one with no stations; without the
            // key the old one stays.
            TalvaneStatus listed;
            for (const auto& id : fixture.value("canMove").toArray()) {
                TalvaneStatus::Station movable;
                movable.id = static_cast<std::uint32_t>(id.toInt());
                listed.stations.push_back(movable);
            }
            host.doc = listed;
        }
        applyStation(fixture);
    }

    // The station's part of a fixture: director name, snapshot, then the director's keys.
    void applyStation(const QJsonObject& fixture) {
        if (fixture.contains("directorName"))
            station->setName(fixture.value("directorName").toString());
        // The audio's failure and stereo are set before run(), so they are in place when the
        // station starts.
        if (fixture.contains("audioError")) audio->failure = fixture.value("audioError").toString();
        if (fixture.contains("stereo")) audio->stereo = fixture.value("stereo").toBool();
        if (fixture.contains("voiceActivated"))
            station->setVoiceActivated(fixture.value("voiceActivated").toBool());
        // Without a snapshot the station is not started, and every key read below is ignored,
        // "talk" and "selected" included.
        if (!fixture.contains("snapshot")) return;
        run(snapshotFrom(fixture.value("snapshot").toObject()));
        // The director writes to a station, and the server starts again with the stations of
        // "restartedSnapshot".
        if (fixture.contains("messageTo"))
            station->setMessageTarget(DirectorStation::MessageTarget::forStation(
                static_cast<std::uint32_t>(fixture.value("messageTo").toInt())));
        if (fixture.contains("restartedSnapshot"))
            restartServer(snapshotFrom(fixture.value("restartedSnapshot").toObject()));
        // The headset pulled during the show.
        if (fixture.value("headsetPulled").toBool()) {
            // Setting the flag alone tells the station nothing; the tick after it lets the station
            // look.
            audio->lost = true;
            timers->fire();
        }
        // The server hands the microphone over in larger pieces than the station carries, or the
        // computer holds the audio up: it breaks up at three ticks in a row.
        const bool oversized = fixture.value("microphoneBrokenUp").toBool();
        if (oversized || fixture.value("microphoneHeldUp").toBool()) {
            // The counter is a running total, so it goes to 1, 2 and 3 with a tick after each and
            // the station sees it rise three times in a row. If both keys are true, only
            // `oversized` counts up.
            for (std::uint64_t breaks = 1; breaks <= 3; ++breaks) {
                (oversized ? audio->breaks.oversized : audio->breaks.heldUp) = breaks;
                timers->fire();
            }
        }
        for (const auto& p : fixture.value("talk").toArray())
            station->toggleTalk(p.toString().toStdString());
        if (fixture.contains("selected")) {
            const std::string selected = fixture.value("selected").toString().toStdString();
            // Toggling twice moves the selection to the party and leaves its talk key as it was.
            // Nothing is pressed when it is already selected. This comes after "talk", whose
            // toggles may move the selection too.
            if (station->selectedParty() != selected) {
                station->toggleTalk(selected);
                station->toggleTalk(selected);
            }
        }
    }
};

}  // namespace talvane::testing

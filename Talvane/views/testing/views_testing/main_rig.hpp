/*
 * Builds the services a main-window view asks its host for, over fakes, and fills them from one
 * JSON fixture. MainRig contains a DirectorRig and shares its defaults and its fake host, which
 * receives plain pointers to the services. Its constructor first puts in place what a service
 * should find when it is made, such as saved feeds, audio inputs and the voice's state, then makes
 * the services, and last calls apply for the rest. apply sets the host's values, scripts the
 * director's station, starts the feeds and derives the show from the reported status.
 */
#pragma once

// The main and menu-bar windows over fakes, fed from a JSON fixture, for the gallery and the view
// tests: the fake host, real feed runners over scripted captures, a real
// director station over fakes, a real organisation link over a fake HTTP client, a real announcer
// voice over a fake natural voice, and real updates over a fake updater.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "cloud/quorvel_link.hpp"
#include "director/announcer_voice.hpp"
#include "director/voice_fakes.hpp"
#include "feeds/feed_fakes.hpp"
#include "feeds/feed_store.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_updater.hpp"
#include "platform/updates.hpp"
#include "show/show_config_store.hpp"
#include "show/show_template.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/fake_talvane_host.hpp"

namespace talvane::testing {

// A status document from a fixture: the server's fields in camel case, each with a default.
inline TalvaneStatus statusFrom(const QJsonObject& o) {
    TalvaneStatus s;
    s.name = o.value("name").toString();
    s.version = o.value("version").toString(QStringLiteral("1.4.2"));
    // Read as a double because toInt would give 0 for a number beyond the range of int.
    s.uptimeSecs = static_cast<std::uint64_t>(o.value("uptimeSecs").toDouble());
    for (const auto& a : o.value("addresses").toArray()) s.addresses << a.toString();
    for (const auto& v : o.value("parties").toArray()) {
        const QJsonObject p = v.toObject();
        s.parties.push_back({p.value("id").toString(), p.value("name").toString(), p.value("color").toString(),
                             p.value("program").toBool()});
    }
    for (const auto& v : o.value("stations").toArray()) {
        const QJsonObject p = v.toObject();
        TalvaneStatus::Station st;
        st.id = static_cast<std::uint32_t>(p.value("id").toInt());
        st.name = p.value("name").toString();
        st.role = p.value("role").toString();
        st.feed = p.value("feed").toBool();
        // Connected unless the fixture says otherwise, so only a station with lost audio needs the
        // key.
        st.audioConnected = p.value("audioConnected").toBool(true);
        for (const auto& l : p.value("listening").toArray()) st.listening << l.toString();
        // No report unless an object is given; an empty object gives a report with zero times and
        // an empty route.
        if (p.value("report").isObject()) {
            const QJsonObject r = p.value("report").toObject();
            st.report = TalvaneStatus::Report{r.value("rttMs").toDouble(), r.value("jitterMs").toDouble(),
                                              r.value("route").toString()};
        }
        // These five fields tell "not reported" from a value: "guest": false sets false, while a
        // missing key leaves the field unset.
        if (p.contains("remote")) st.remote = p.value("remote").toBool();
        if (p.contains("local")) st.local = p.value("local").toBool();
        if (p.contains("guest")) st.guest = p.value("guest").toBool();
        if (p.contains("photo")) st.photo = p.value("photo").toString();
        if (p.contains("color")) st.color = p.value("color").toString();
        s.stations.push_back(st);
    }
    if (o.contains("relay")) s.relay = o.value("relay").toString();
    if (o.contains("requests")) {
        // Made before the loop so that "requests": [] gives a list that is present and empty,
        // while a missing key leaves no list at all.
        s.requests.emplace();
        for (const auto& v : o.value("requests").toArray()) {
            const QJsonObject p = v.toObject();
            TalvaneStatus::JoinRequest r;
            r.id = static_cast<std::uint64_t>(p.value("id").toInt());
            r.name = p.value("name").toString();
            r.verified = p.value("verified").toBool();
            if (p.contains("color")) r.color = p.value("color").toString();
            s.requests->push_back(r);
        }
    }
    return s;
}

// Everything a main-window view needs, over fakes.
struct MainRig {
    // Declared first so that the folder is removed last, after the link and the show store that
    // were given paths in it.
    QTemporaryDir dir;
    DirectorRig director;
    // Refers into `director`, as `host` does below, so `director` has to be declared before both.
    // The station, the feeds, the link and the voice all work on this one set of defaults.
    UserDefaults& defaults = director.defaults;
    FakeFeedWorld world;
    std::unique_ptr<FeedStore> feeds;
    FakeHttpClient http;
    std::unique_ptr<QuorvelLink> quorvel;
    std::shared_ptr<FakeNaturalVoice> natural = std::make_shared<FakeNaturalVoice>();
    std::unique_ptr<AnnouncerVoice> voice;
    // Each fake is declared ahead of the service built on it, so the service is destroyed while
    // its fake still exists.
    FakeUpdater updater;
    FakeRelaunchAlert alert;
    std::unique_ptr<Updates> updates;
    std::unique_ptr<ShowConfigStore> show;
    FakeTalvaneHost* host = &director.host;

    explicit MainRig(const QJsonObject& fixture = {}) {
        // The saved feeds come first: the store loads them when it is made.
        if (fixture.contains("feeds")) {
            std::vector<FeedConfig> configs;
            int n = 0;
            for (const auto& v : fixture.value("feeds").toArray()) {
                const QJsonObject f = v.toObject();
                FeedConfig c;
                // The id comes from the feed's place in the fixture, padded to twelve digits: the
                // first feed ends in 000000000001. Ids are thus the same on every run.
                c.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(++n, 12, 10, QLatin1Char('0')));
                c.name = f.value("name").toString();
                c.deviceUID = f.value("deviceUID").toString(QStringLiteral("usb-1"));
                c.deviceName = f.value("deviceName").toString(QStringLiteral("USB Audio"));
                c.leftChannel = f.value("left").toInt();
                // Without "right" the feed has no right channel; "right": 0 names channel 0.
                if (f.contains("right")) c.rightChannel = f.value("right").toInt();
                c.enabled = f.value("enabled").toBool(true);
                configs.push_back(c);
            }
            defaults.setValue(FeedStore::feedsKey, encodeFeedConfigs(configs));
        }
        for (const auto& v : fixture.value("inputs").toArray()) {
            const QJsonObject i = v.toObject();
            // Filled before the feed store is made, so the store finds the devices from the start.
            // apply copies the same list to the host.
            world.inputs->inputs.push_back(
                audioInput(i.value("uid").toString(), i.value("name").toString(), i.value("channels").toInt(2)));
        }
        feeds = std::make_unique<FeedStore>(defaults, world.environment());
        // Every request fails at once as a refused connection, unless a test puts in its own
        // responder.
        http.responder = [](const HttpRequest&) {
            return HttpResponse::failed(HttpFailure::CannotConnect, QStringLiteral("Connection refused"));
        };
        QuorvelConfig config;
        config.serverURL = QUrl(QStringLiteral("http://127.0.0.1:9/parse"));
        config.appId = QStringLiteral("app");
        config.clientKey = QStringLiteral("key");
        // The clock passed here is the real one, so times the link takes from it differ from run
        // to run.
        quorvel = std::make_unique<QuorvelLink>(defaults, http, dir.path(), config,
                                                QuorvelLinkEnvironment{QStringLiteral("Linux"), QStringLiteral("1.0"),
                                                                       [] { return QDateTime::currentDateTimeUtc(); }});
        natural->megabytes = 312;
        natural->afterRemove = intercom_engine::NaturalVoiceStatus{intercom_engine::NaturalVoiceStatus::notDownloaded{}};
        // Runs before the next line makes the voice, so that the status, the offered voices and
        // the saved choice are there when it is made.
        applyVoice(fixture.value("voice").toObject());
        voice = std::make_unique<AnnouncerVoice>(natural, defaults);
        updates = std::make_unique<Updates>(updater, alert, AppVersion{QStringLiteral("2.1"), QStringLiteral("57")});
        host->name = QStringLiteral("Main Campus");
        host->feedStore = feeds.get();
        host->quorvelLink = quorvel.get();
        host->announcerVoice = voice.get();
        host->appUpdates = updates.get();
        show = std::make_unique<ShowConfigStore>(dir.filePath(QStringLiteral("show")));
        host->showStore = show.get();
        // Comes last because it works through the services and the host pointers set above.
        apply(fixture);
    }

    // The show store as the application makes it at start, loading `showFile` (and `backupFile`,
    // when given) from a folder of their own; before any view is made.
    void loadShowFiles(const QByteArray& showFile,
                       const std::optional<QByteArray>& backupFile = std::nullopt) {
        // Not the constructor's "show" folder, so nothing saved there mixes with the files given
        // here.
        const QString folder = dir.filePath(QStringLiteral("loaded"));
        QDir().mkpath(folder);
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(QDir(folder).filePath(name));
            if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        };
        write(QStringLiteral("show.json"), showFile);
        if (backupFile) write(QStringLiteral("show.backup.json"), *backupFile);
        // The files are written first because the store loads them as it is made. The assignment
        // destroys the earlier store, along with the show and load message that apply gave it, so
        // the host's pointer must be set again right after.
        show = std::make_unique<ShowConfigStore>(folder);
        host->showStore = show.get();
    }

    void applyVoice(const QJsonObject& v) {
        using S = intercom_engine::NaturalVoiceStatus;
        const QString status = v.value("status").toString(QStringLiteral("notDownloaded"));
        // The starting value also serves a status that none of the tests below knows.
        S s{S::notDownloaded{}};
        if (status == "unsupported") s = S{S::unsupported{}};
        if (status == "downloading") s = S{S::downloading{static_cast<float>(v.value("fraction").toDouble(0.4))}};
        if (status == "ready") s = S{S::ready{}};
        if (status == "failed") s = S{S::failed{v.value("message").toString().toStdString()}};
        natural->setStatuses({s});
        for (const auto& o : v.value("options").toArray()) {
            const QJsonObject option = o.toObject();
            // Added to what is already offered, so a second call keeps the voices of the first.
            natural->offered.push_back({option.value("id").toString().toStdString(),
                                        option.value("name").toString().toStdString(),
                                        option.value("accent").toString().toStdString()});
        }
        if (v.contains("chosen")) defaults.setValue(AnnouncerVoice::naturalVoiceKey, v.value("chosen").toString());
    }

    void apply(const QJsonObject& fixture) {
        FakeTalvaneHost& h = *host;
        // Keeps the present name when the fixture has none. The microphone and login values below
        // go back to their defaults instead.
        h.name = fixture.value("talvaneName").toString(h.name);
        h.mic = fixture.value("micAllowed").toBool(true);
        h.login = fixture.value("launchAtLogin").toBool(false);
        if (fixture.contains("launchError")) h.loginError = fixture.value("launchError").toString();
        const QString server = fixture.value("server").toString(QStringLiteral("running"));
        // "running" and unknown names change nothing, so the state stays as it was, which is
        // running on a new host.
        if (server == "stopped") h.state = ServerController::State::stopped();
        if (server == "starting") h.state = ServerController::State::starting();
        if (server == "failed") h.state = ServerController::State::failed(fixture.value("failure").toString());
        if (fixture.value("status").isObject()) h.doc = statusFrom(fixture.value("status").toObject());
        QStringList roles;
        for (const auto& r : fixture.value("roles").toArray()) roles << r.toString();
        // Roles and log lines are added to those already there, so a second apply makes them grow,
        // whereas DirectorRig::apply replaces the roles.
        h.roles += FakeTalvaneHost::rolesNamed(roles);
        for (const auto& l : fixture.value("log").toArray()) h.log << l.toString();
        if (fixture.contains("section")) h.section = fixture.value("section").toString();
        if (fixture.value("linked").isObject()) {
            const QJsonObject l = fixture.value("linked").toObject();
            quorvel->setLink(quorvel::Link{QStringLiteral("srv"), l.value("organizationName").toString(), QStringLiteral("pk")});
        }
        if (fixture.contains("remoteAccess")) quorvel->setRemoteAccess(fixture.value("remoteAccess").toBool());
        if (fixture.contains("guestsAllowed")) quorvel->setGuestsAllowed(fixture.value("guestsAllowed").toBool());
        if (fixture.contains("waitingUpdate"))
            updates->willHandleScheduledUpdate(false, UpdateItem{fixture.value("waitingUpdate").toString(), QStringLiteral("60")});
        // Only the station's part is applied: host keys inside "director", such as "talvaneName",
        // "roles" or "canMove", are not read.
        if (fixture.contains("director")) director.applyStation(fixture.value("director").toObject());
        if (fixture.contains("inputs")) h.inputs = world.inputs->inputs;
        startFeeds(fixture.value("feeds").toArray());
        // Needs h.doc, so it comes after the status is set. Without a status the show is empty,
        // unless "otherShowRunning" picks a template.
        show->setConfig(showOf(h.doc, fixture.value("otherShowRunning").toBool()));
        // What loading said when a backup, the template or trimmed role names took the saved
        // show's place.
        if (fixture.contains("loadMessage"))
            show->setLoadMessage(fixture.value("loadMessage").toString());
    }

    // The show the window holds: the one the server reports running, or, with
    // "otherShowRunning", a template it does not run.
    static ShowConfig showOf(const std::optional<TalvaneStatus>& status, bool other) {
        ShowConfig setup;
        // Takes the last built-in template and ignores the status; the list must not be empty.
        if (other) return ShowTemplate::builtIn().back().config;
        // Only the parties are carried over from the status; the rest of the show keeps its
        // defaults.
        if (status)
            for (const auto& p : status->parties)
                setup.parties.append({p.id, p.name, p.color, p.program, std::nullopt});
        return setup;
    }

    // Brings each feed to the state its fixture names: "off", "connecting", "live" or "problem".
    void startFeeds(const QJsonArray& fixtureFeeds) {
        const auto runners = feeds->runners();
        // Runners and fixture feeds are paired by position, and the loop ends with the shorter
        // list.
        for (std::size_t i = 0; i < runners.size() && i < static_cast<std::size_t>(fixtureFeeds.size()); ++i) {
            const QJsonObject f = fixtureFeeds.at(static_cast<qsizetype>(i)).toObject();
            const QString state = f.value("state").toString(QStringLiteral("off"));
            // A feed without "state" counts as off and is not started. Any other name starts its
            // runner, but only "live" also prepares a connected snapshot.
            if (state == "off") continue;
            // Each runner made its capture when it was made, in order.
            if (state == "live" && i < world.captures.size()) {
                FakeFeedCapture* capture = world.captures[i];
                // Set before the runner starts and before the tick below, so that the first tick
                // already finds a connected engine with a level, 0.6 if none is given.
                capture->fakeEngine.next.status = {intercom_engine::ConnectionStatus::connected{}};
                capture->fakeEngine.next.stats.micPeak = static_cast<float>(f.value("level").toDouble(0.6));
            }
            runners[i]->start(QStringLiteral("127.0.0.1:7700"));
        }
        // One tick for all the runners together, after the last has started; it fires even when
        // every feed is off.
        world.timers->fire();
    }
};

}  // namespace talvane::testing

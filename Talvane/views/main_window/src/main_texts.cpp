/*
 * Works out the wording and small values the main window shows, apart from the widgets that show
 * them. The functions take a status, a config or typed text and return strings, small structs or
 * changed copies of a config, and they keep no state between calls. A missing status is an
 * ordinary input here: it mostly gives a dash, a zero or a sentence about the server not running.
 * The overview functions build on one another, with overviewServer() choosing the state and the
 * stat functions filling the tiles. The feed functions such as withInput() hold the rules for a
 * valid change, which the editor then applies.
 */
#include "main_window/main_texts.hpp"

#include "show/show_edits.hpp"

namespace talvane {

// Shows at most two units and cuts off the rest without rounding: 59 gives "59 s", 60 gives "1 m",
// 3599 gives "59 m", and 3725 gives "1 h 2 m". In the hour case % and / run left to right, so 3725
// % 3600 is 125 and 125 / 60 is 2.
QString formatDuration(std::uint64_t seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 m").arg(seconds / 60);
}

}  // namespace talvane

namespace talvane::main_view {

using namespace shared_view;

namespace {
const QString kOpenQuote = QStringLiteral("\u201C");
const QString kCloseQuote = QStringLiteral("\u201D");

// A text from the server at most `longest` characters long, shortened with "…".
QString shortened(const QString& text, qsizetype longest) {
    // The limit includes the "…": a text of 30 characters with a limit of 24 keeps 23 and gains
    // one. size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (text.size() <= longest) return text;
    return text.left(longest - 1) + QStringLiteral("\u2026");
}
}  // namespace

// The number is the section's place in allSections(), counted from 1 and padded to two digits, so
// the third one is "03". Changing the order of that list renumbers the headings. A section that is
// not in it would get the number of the last one.
QString sectionNumber(TalvaneSection section) {
    int position = 0;
    for (TalvaneSection s : allSections()) {
        ++position;
        if (s == section) break;
    }
    return QString::asprintf("%02d", position);
}

QString sectionTitle(TalvaneSection section) {
    switch (section) {
        case TalvaneSection::overview: return QStringLiteral("Overview");
        case TalvaneSection::parties: return QStringLiteral("Parties & roles");
        case TalvaneSection::feeds: return QStringLiteral("Program feeds");
        case TalvaneSection::tally: return QStringLiteral("Tally");
        case TalvaneSection::crew: return QStringLiteral("Crew");
        case TalvaneSection::settings: return QStringLiteral("Settings");
    }
    // Reached only with a value outside the enumerators. The switch has no default, so compilers
    // that check this can warn when a new section lacks a title.
    return {};
}

// Without a status the line reads "not running" after a dash for the version. With one, only the
// first address is shown, and the list is tested for being empty before first() is called, which
// requires an entry.
QString footerLine(const std::optional<TalvaneStatus>& status) {
    // Version and address come from the server: a version of a thousand characters must not
    // push everything else out of the sidebar.
    const QString version = status ? shortened(status->version, 24) : kDash;
    // A server that answers but lists no address runs on a computer without a network.
    const QString address = !status                      ? QStringLiteral("not running")
                            : status->addresses.isEmpty() ? QStringLiteral("no network")
                                                          : shortened(status->addresses.first(), 48);
    return QStringLiteral("TALVANE ") + version + QStringLiteral(" \u00B7 ") + address;
}

// crewCount matters only while running. Zero has its own sentence, 1 gives "1 person is talking"
// and 3 gives "3 crew are talking".
QString overviewSummary(bool running, int crewCount) {
    if (!running) return QStringLiteral("Starting the media server\u2026");
    if (crewCount == 0) return QStringLiteral("Nobody is on yet. Phones on this Wi-Fi find this computer on their own.");
    return QString::number(crewCount) +
           (crewCount == 1 ? QStringLiteral(" person is") : QStringLiteral(" crew are")) +
           QStringLiteral(" talking through this computer. Phones on this Wi-Fi find it on their own.");
}

// Tests running, then failed, and treats what is left as starting. The last value of each result
// is the flag the overview checks before using the polled status. It is true only while running,
// so figures from an earlier poll are not shown beside "down." or "starting.".
OverviewServer overviewServer(const ServerController::State& state, const std::optional<TalvaneStatus>& status) {
    const QString server = QStringLiteral("Server");
    if (state.isRunning()) {
        // The server can be running before a status has arrived. The crew then counts as 0 and the
        // uptime is a dash, while the tile already says "Running".
        const int crewCount = status ? static_cast<int>(status->crew().size()) : 0;
        return {QStringLiteral("ready."), overviewSummary(true, crewCount), std::nullopt,
                {server, QStringLiteral("Running"),
                 status ? QStringLiteral("Up ") + formatDuration(status->uptimeSecs) : kDash, true},
                true};
    }
    if (state.isFailed()) {
        // The failure's own message goes into the banner; the summary stays a fixed sentence about
        // what it means for the phones.
        return {QStringLiteral("down."),
                QStringLiteral("Phones can't reach this computer until the media server is back."), state.message,
                {server, QStringLiteral("Down"), kDash, false}, false};
    }
    // Stopped only on the way to a start: before the first one, and while a rename restarts it.
    return {QStringLiteral("starting."), overviewSummary(false, 0), std::nullopt,
            {server, QStringLiteral("Starting"), kDash, false}, false};
}

OverviewStat crewStat(const std::optional<TalvaneStatus>& status) {
    const int count = status ? static_cast<int>(status->crew().size()) : 0;
    return {QStringLiteral("Crew"), QString::number(count) + QStringLiteral(" on"), headsetNote(status), true};
}

// The tile counts as good only when at least one feed is live. A missing status is treated as an
// empty list, so it reads "0 live" and "None yet".
OverviewStat feedsStat(const std::optional<TalvaneStatus>& status) {
    const auto feeds = status ? status->feedStations() : std::vector<TalvaneStatus::Station>{};
    QStringList names;
    for (const auto& feed : feeds) names << feed.name;
    return {QStringLiteral("Feeds"), QString::number(feeds.size()) + QStringLiteral(" live"),
            names.isEmpty() ? QStringLiteral("None yet") : names.join(QStringLiteral(", ")), !feeds.empty()};
}

// Starts from a dash marked as good and replaces it only if there is a status, a mean delay in it,
// and a rounded value for that mean. Each early return leaves the dash, so an unknown delay is not
// marked as a bad one.
OverviewStat delayStat(const std::optional<TalvaneStatus>& status) {
    OverviewStat stat{QStringLiteral("Delay"), kDash, QStringLiteral("Network and buffer"), true};
    if (!status) return stat;
    const auto mean = status->averageLatency();
    if (!mean) return stat;
    const auto rounded = roundedMilliseconds(*mean);
    if (!rounded) return stat;
    stat.value = QString::number(*rounded) + QStringLiteral(" ms");
    // The unrounded mean is compared, so the mark does not depend on how the shown figure was
    // rounded. A mean of exactly 80 is already not good.
    stat.good = *mean < 80;
    return stat;
}

// Counts only crew whose report names a route, so a phone that has not reported yet counts neither
// for nor against. With routes Wired, Wired, Wired and two others, routes is 5 and notWired is 2,
// which gives "All on wired headsets but 2".
QString headsetNote(const std::optional<TalvaneStatus>& status) {
    if (!status) return kDash;
    int routes = 0;
    int notWired = 0;
    for (const auto& station : status->crew()) {
        if (!station.report || station.report->route.isEmpty()) continue;
        ++routes;
        // The comparison is exact and case-sensitive; any other route text counts as not wired.
        if (station.report->route != QLatin1String("Wired")) ++notWired;
    }
    if (routes == 0) return kDash;
    if (notWired == 0) return QStringLiteral("All on wired headsets");
    // Has to come before the last line, or five phones with none wired would read "All on wired
    // headsets but 5".
    if (notWired == routes) return QStringLiteral("None on wired headsets");
    return QStringLiteral("All on wired headsets but ") + QString::number(notWired);
}

// No status and a status without addresses are different cases: the first asks the user to wait
// for the server, the second to connect this computer to a network. Only the last sentence, ending
// in a colon, leads into a list of addresses.
QString phonesIntro(const QString& talvaneName, const std::optional<TalvaneStatus>& status) {
    const QString found =
        kOpenQuote + talvaneName + kCloseQuote + QStringLiteral(" shows up on its own for phones on the same Wi-Fi.");
    if (!status)
        return found + QStringLiteral(" The addresses phones can type in show here once the server is running.");
    if (status->addresses.isEmpty())
        return found +
               QStringLiteral(" This computer has no network address yet: connect it to the Wi-Fi or network the "
                              "phones use.");
    return found + QStringLiteral(" If the Wi-Fi is split into separate networks, type one of these:");
}

// A guest or remote flag that the server did not send counts as false. With both set, the result
// is like "Name · guest · remote".
QString crewNameText(const TalvaneStatus::Station& station) {
    QStringList parts{station.name};
    if (station.guest.value_or(false)) parts << QStringLiteral("guest");
    if (station.remote.value_or(false)) parts << QStringLiteral("remote");
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Turns the ids a station listens to into names, in the station's order. Program parties are left
// out, so a station listening to nothing else gets a dash.
QString partiesText(const TalvaneStatus::Station& station, const std::vector<TalvaneStatus::Party>& parties) {
    QStringList names;
    for (const QString& id : station.listening) {
        const auto party = std::find_if(parties.begin(), parties.end(), [&](const auto& p) { return p.id == id; });
        if (party == parties.end()) {
            // An id with no matching party is shown as it is, so the entry stays visible instead
            // of vanishing from the list.
            names << id;
        } else if (!party->program) {
            names << party->name;
        }
    }
    return names.isEmpty() ? kDash : names.join(QStringLiteral(", "));
}

QString delayText(const TalvaneStatus::Station& station) {
    if (!station.report) return kDash;
    const auto rounded = roundedMilliseconds(stationDelay(*station.report));
    return rounded ? QString::number(*rounded) + QStringLiteral(" ms") : kDash;
}

// The missing audio connection is tested first: until it is there, "Connecting" wins over any
// route the station has reported.
QString headsetText(const TalvaneStatus::Station& station) {
    if (!station.audioConnected) return QStringLiteral("Connecting");
    if (station.report && !station.report->route.isEmpty()) return station.report->route;
    return kDash;
}

QString connectedText(const std::optional<TalvaneStatus>& status) {
    return QString::number(status ? status->crew().size() : 0) + QStringLiteral(" connected");
}

// The test asks whether a right channel is set, not what it is, so channel 0 on the right still
// counts as stereo.
QString feedCaption(const FeedConfig& config) {
    return config.rightChannel ? QStringLiteral("Stereo in \u00B7 mono out \u00B7 64 kbps")
                               : QStringLiteral("Mono \u00B7 64 kbps");
}

QString inputItemText(const AudioInput& input) {
    return input.name + QStringLiteral(" \u00B7 ") + QString::number(input.channels) + QStringLiteral(" ch");
}

// Uses the name saved in the config, because a device that is gone has no AudioInput to take one
// from.
QString notConnectedItemText(const FeedConfig& config) { return config.deviceName + QStringLiteral(" (not connected)"); }

// Matches on the uid, not the name, so two devices with the same name stay apart. The result is a
// copy and stays valid if the list changes.
std::optional<AudioInput> currentInput(const FeedConfig& config, const std::vector<AudioInput>& inputs) {
    for (const auto& input : inputs)
        if (input.uid == config.deviceUID) return input;
    return std::nullopt;
}

// The channel count of an unplugged device is not known, so two are offered and the pickers still
// have something to choose from.
std::int64_t offeredChannels(const FeedConfig& config, const std::vector<AudioInput>& inputs) {
    const auto input = currentInput(config, inputs);
    return input ? input->channels : 2;
}

// Trimming serves only to detect a blank entry. A name that passes is stored as typed: " Aux "
// keeps its spaces, while an entry of spaces alone leaves the old name.
FeedConfig withName(const FeedConfig& config, const QString& typed) {
    FeedConfig next = config;
    if (!show_edits::trimSpacesAndTabs(typed).isEmpty()) next.name = typed;
    return next;
}

// Channels start over with the new device, since the old numbers may not exist on it. With two or
// more channels the feed gets left 0 and right 1; with one it gets left 0 and no right, which
// makes it mono. Choosing the device already in use resets them too. An unknown uid gives nothing,
// and the caller keeps its config.
std::optional<FeedConfig> withInput(const FeedConfig& config, const QString& uid, const std::vector<AudioInput>& inputs) {
    for (const auto& input : inputs) {
        if (input.uid != uid) continue;
        FeedConfig next = config;
        next.deviceUID = input.uid;
        next.deviceName = input.name;
        next.leftChannel = 0;
        next.rightChannel = input.channels >= 2 ? std::optional<std::int64_t>(1) : std::nullopt;
        return next;
    }
    return std::nullopt;
}

// The other end of the -1 used in the right channel picker: any negative value means mono, and 0
// is a real channel.
FeedConfig withRightChannel(const FeedConfig& config, std::int64_t value) {
    FeedConfig next = config;
    next.rightChannel = value < 0 ? std::nullopt : std::optional<std::int64_t>(value);
    return next;
}

// The comparison with the current name uses the untrimmed text, so adding one space at the end
// already counts as a change.
bool saveAndRestartEnabled(const QString& typed, const QString& talvaneName) {
    return !show_edits::trimSpacesAndTabs(typed).isEmpty() && typed != talvaneName;
}

// Tests the joined text, so no status and an empty address list both end up as the dash.
QString addressesText(const std::optional<TalvaneStatus>& status) {
    const QString joined = status ? status->addresses.join(QStringLiteral(", ")) : QString();
    return joined.isEmpty() ? kDash : joined;
}

// Keeps the last 200 lines. With 250 lines mid() starts at 50; with 120 the difference is -80 and
// max() makes it 0, so the whole log is shown.
QString logExcerpt(const QStringList& log) {
    return log.mid(std::max<qsizetype>(0, log.size() - 200)).join(QLatin1Char('\n'));
}

QString updatesDetail(const QString& versionString, bool hasUpdateSource) {
    if (!hasUpdateSource)
        return QStringLiteral("Version ") + versionString +
               QStringLiteral(". This copy was built without an update address, so it can't check for updates.");
    return QStringLiteral("Version ") + versionString +
           QStringLiteral(". You choose when to install; during a show it waits in the tray.");
}

QString downloadButtonText(std::uint32_t megabytes) {
    return QStringLiteral("Download (") + QString::number(megabytes) + QStringLiteral(" MB)");
}

QString downloadFailedText(const QString& message) { return QStringLiteral("The download didn't finish: ") + message; }

QString voiceHint(bool directorRunning) {
    return directorRunning
               ? QStringLiteral("Names it doesn't know are said in the built-in voice.")
               : QStringLiteral("Turn on the director panel to hear it. Names it doesn't know are said in the built-in voice.");
}

QString voiceOptionText(const intercom_engine::NaturalVoiceOption& option) {
    return QString::fromStdString(option.name) + QStringLiteral(" (") + QString::fromStdString(option.accent) +
           QStringLiteral(")");
}

// Compares with '0' to '9' instead of using QChar::isDigit(), which also accepts digits of other
// scripts. "12-34 5" gives "12345".
QString codeDigits(const QString& code) {
    QString digits;
    for (QChar c : code)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    return digits;
}

bool canSubmitCode(const QString& code) {
    // A code typed with other numerals (full-width, Arabic-Indic …) would reach the service as
    // something the dashboard never showed: only 0–9 count, and nothing else may be typed into it.
    if (codeDigits(code).size() != 10) return false;
    // Looks for numerals that codeDigits() skipped. Ten plain digits plus one full-width digit
    // would pass the count above but are refused here. Separators do not matter: "12345-67890" is
    // accepted.
    for (QChar c : code)
        if (c.isNumber() && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) return false;
    return true;
}

QString linkedHeading(const QString& organizationName) {
    return organizationName.isEmpty() ? QStringLiteral("Set up for your church.")
                                      : QStringLiteral("Set up for ") + organizationName + QStringLiteral(".");
}

RelayLine relayLine(const std::optional<TalvaneStatus>& status) {
    // A missing status and a status without a relay entry are both read as "off", so the line
    // shows the waiting text instead of an error.
    const QString state = status && status->relay ? *status->relay : QStringLiteral("off");
    if (state == QLatin1String("ready")) return {QStringLiteral("Remote: ready"), RelayLine::Tone::ink};
    if (state == QLatin1String("connecting"))
        return {QStringLiteral("Remote: connecting\u2026"), RelayLine::Tone::secondary};
    if (state == QLatin1String("off"))
        return {QStringLiteral("Remote: waiting for Quorvel"), RelayLine::Tone::secondary};
    // Any state not named above is taken for a failure and quoted in the brackets. A new harmless
    // state therefore needs its own line before this one, or it will appear in red.
    return {QStringLiteral("Remote: can't reach the relay (") + state + QStringLiteral(")"), RelayLine::Tone::red};
}

// Converts to local time before taking the time of day, as the stored moment may be in another
// zone. The date is not shown.
QString lastCheckedText(const QDateTime& when, const QLocale& locale) {
    return QStringLiteral("Last checked in ") + locale.toString(when.toLocalTime().time(), QLocale::ShortFormat);
}

}  // namespace talvane::main_view

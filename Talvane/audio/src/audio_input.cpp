/*
 * Turns the records of an audio device source into a list of inputs ordered by name as a person
 * would read it, and looks one up by uid. Listing and lookup share one path: each lookup asks the
 * source again and searches the fresh list, so what the listing leaves out cannot be found either.
 * The overloads without a source use one shared for the whole process.
 */
#include "audio/audio_input.hpp"

#include <QHash>
#include <algorithm>

#include "audio/pulse_device_source.hpp"

namespace talvane {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Compares two runs of digits by value without converting them, so any length works.
int compareNumbers(QStringView a, QStringView b) {
    auto trim = [](QStringView s) {
        // Stops before the last digit, so "000" becomes "0" and not an empty run.
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == QLatin1Char('0')) ++i;
        return s.mid(i);
    };
    const QStringView x = trim(a);
    const QStringView y = trim(b);
    // With leading zeros gone, more digits mean a larger number: "10" comes after "9". At equal
    // length, the order of the digits is the order of the values.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int byDigits = x.compare(y);
    if (byDigits != 0) return byDigits < 0 ? -1 : 1;
    return 0;
}

}  // namespace

// "Mic 2" sorts before "Mic 10": the letters match, then 2 and 10 are compared as whole runs. Zero
// does not mean identical strings, as "mic 01" and "Mic 1" tie.
int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype endA = i;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            const int byValue =
                compareNumbers(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j));
            if (byValue != 0) return byValue;
            i = endA;
            j = endB;
            continue;
        }
        const int byLetter =
            QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (byLetter != 0) return byLetter < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    // One string ran out with all before it equal, so the shorter goes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<AudioInput> AudioInput::all(AudioDeviceSource& source) {
    std::vector<AudioInput> inputs;
    const auto records = source.sources();
    // A source that gives no records yields an empty list, the same as one without inputs.
    if (!records) return inputs;
    for (const auto& record : *records) {
        // An output's monitor records what plays, not an input of the computer.
        if (record.isMonitor || record.channels < 1) continue;
        inputs.push_back(AudioInput{record.index, record.name, record.description, record.channels,
                                    record.sampleRate});
    }
    // Stable, so inputs whose names tie keep the source's order.
    std::stable_sort(inputs.begin(), inputs.end(), [](const AudioInput& a, const AudioInput& b) {
        return naturalCompare(a.name, b.name) < 0;
    });
    return inputs;
}

std::vector<AudioInput> AudioInput::all() {
    return all(defaultAudioDeviceSource());
}

std::optional<AudioInput> AudioInput::find(const QString& uid, AudioDeviceSource& source) {
    for (auto& input : all(source)) {
        if (input.uid == uid) return input;
    }
    return std::nullopt;
}

std::optional<AudioInput> AudioInput::find(const QString& uid) {
    return find(uid, defaultAudioDeviceSource());
}

AudioDeviceSource& defaultAudioDeviceSource() {
    static const std::unique_ptr<AudioDeviceSource> source = makePulseDeviceSource();
    return *source;
}

// Inputs that compare equal must hash equal, so a field that equality ignores must not be mixed in
// here.
size_t qHash(const AudioInput& input, size_t seed) noexcept {
    return qHashMulti(seed, input.id, input.uid, input.name, input.channels, input.sampleRate);
}

}  // namespace talvane

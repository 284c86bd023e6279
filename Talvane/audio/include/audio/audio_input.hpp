#pragma once

// The computer's audio inputs as the sound server reports them at the moment of asking. Nothing
// is cached: callers ask again when they need a fresh list.

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talvane {

// One source of the sound server as the enumeration sees it.
struct AudioSourceRecord {
    std::uint32_t index = 0;
    QString name;         // stable across restarts and replugs
    QString description;  // what a person reads
    std::int64_t channels = 0;
    double sampleRate = 0;
    bool isMonitor = false;  // the monitor of an output, not an input
    bool operator==(const AudioSourceRecord&) const = default;
};

// The enumeration seam.
class AudioDeviceSource {
  public:
    virtual ~AudioDeviceSource() = default;
    // Every source in the server's order; nothing when the server cannot be asked.
    virtual std::optional<std::vector<AudioSourceRecord>> sources() = 0;
};

struct AudioInput {
    std::uint32_t id = 0;  // valid only while the device stays connected; not for saving
    QString uid;           // what a saved feed remembers
    QString name;
    std::int64_t channels = 0;
    double sampleRate = 0;
    bool operator==(const AudioInput&) const = default;

    // Every input that can record, sorted by name as a file manager sorts.
    static std::vector<AudioInput> all();
    static std::vector<AudioInput> all(AudioDeviceSource& source);
    // The first input of a fresh list whose uid is exactly `uid`.
    static std::optional<AudioInput> find(const QString& uid);
    static std::optional<AudioInput> find(const QString& uid, AudioDeviceSource& source);
};

// Order of names as a file manager shows them: runs of digits compare by value, letters ignore
// case. Negative, zero or positive like QString::compare.
int naturalCompare(const QString& a, const QString& b);

// The sound server this process talks to (the user's default one).
AudioDeviceSource& defaultAudioDeviceSource();

size_t qHash(const AudioInput& input, size_t seed = 0) noexcept;

}  // namespace talvane

template <>
struct std::hash<talvane::AudioInput> {
    size_t operator()(const talvane::AudioInput& input) const noexcept {
        return talvane::qHash(input);
    }
};

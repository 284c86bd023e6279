#pragma once

// Which voice speaks announcements: the engine's natural voice when its model is downloaded and a
// voice is chosen, otherwise the system voice. Owns the engine's natural-voice object, keeps the
// choice in the user defaults and follows a running download.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/records.hpp"

namespace talvane {

class UserDefaults;

// The engine's natural-voice object, or a fake of it.
class NaturalVoiceApi {
  public:
    virtual ~NaturalVoiceApi() = default;
    virtual intercom_engine::NaturalVoiceStatus status() = 0;
    virtual std::vector<intercom_engine::NaturalVoiceOption> voices() = 0;
    virtual std::uint32_t downloadMegabytes() = 0;
    virtual void download() = 0;
    virtual void cancelDownload() = 0;
    virtual void remove() = 0;
    // Blocks while the model loads.
    virtual void preload() = 0;
    // Blocks while rendering; 48 kHz mono, or nothing when the system voice should speak.
    virtual std::optional<std::vector<float>> speak(const std::string& text,
                                                    const std::string& voice) = 0;
};

// The engine's natural voice with its model in `folder`.
std::shared_ptr<NaturalVoiceApi> makeEngineNaturalVoice(const QString& folder);

struct AnnouncerVoiceTimings {
    // How often a running download's progress is read.
    std::chrono::milliseconds downloadPoll{250};
};

class AnnouncerVoice : public QObject {
    Q_OBJECT
  public:
    static inline const QString naturalVoiceKey = QStringLiteral("announcerNaturalVoice");

    using Timings = AnnouncerVoiceTimings;
    struct Choice {
        std::shared_ptr<NaturalVoiceApi> natural;
        std::string voiceId;
    };

    AnnouncerVoice(std::shared_ptr<NaturalVoiceApi> natural, UserDefaults& defaults,
                   Timings timings = {}, QObject* parent = nullptr);
    ~AnnouncerVoice() override;

    // The one instance of the process, created on first use with the engine's natural voice in
    // voicesFolder(); lives to the end of the process.
    static AnnouncerVoice& shared(UserDefaults& defaults);
    static AnnouncerVoice* existingShared();
    // "Voices" in the application's folder, created when missing.
    static QString voicesFolder();

    const std::vector<intercom_engine::NaturalVoiceOption>& options() const { return options_; }
    std::uint32_t downloadMegabytes() const { return downloadMegabytes_; }

    const intercom_engine::NaturalVoiceStatus& status() const { return status_; }
    void setStatus(const intercom_engine::NaturalVoiceStatus& status);

    const std::optional<QString>& naturalID() const { return naturalID_; }
    // Stores, saves (or removes the key) and preloads, on every call.
    void setNaturalID(const std::optional<QString>& id);

    // The natural voice and the chosen id when it is ready and a voice is chosen.
    std::optional<Choice> naturalVoice() const;
    // Loads the model on a work thread when a natural voice can speak.
    void preload();
    // Reads the status and polls it until the download ends.
    void watchDownload();
    bool isWatchingDownload() const;

    // What the settings card does.
    void download();
    void cancelDownload();
    void removeDownload();

    NaturalVoiceApi& natural() { return *natural_; }

  signals:
    void statusChanged();
    void naturalIDChanged();

  private:
    void pollDownload();

    std::shared_ptr<NaturalVoiceApi> natural_;
    UserDefaults& defaults_;
    Timings timings_;
    std::vector<intercom_engine::NaturalVoiceOption> options_;
    std::uint32_t downloadMegabytes_ = 0;
    intercom_engine::NaturalVoiceStatus status_;
    std::optional<QString> naturalID_;
    QPointer<QTimer> timer_;
};

}  // namespace talvane

#pragma once

// Crash and error reports. The one client of a run is started by the application object and keeps
// its reports as local files; nothing is sent anywhere.

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace talvane {

struct ReportAttachment {
    QString fileName;
    QByteArray content;
    bool operator==(const ReportAttachment&) const = default;
};

struct ReportEvent {
    QString message;
    QString level;  // "error", "warning", "info"
    std::vector<std::pair<QString, QString>> tags;
    std::vector<ReportAttachment> attachments;
    bool operator==(const ReportEvent&) const = default;
};

struct CrashReportingOptions {
    QString environment = "production";
    bool sendDefaultPersonalData = false;
    bool operator==(const CrashReportingOptions&) const = default;
};

class CrashReporter {
  public:
    virtual ~CrashReporter() = default;
    virtual bool enabled() const = 0;
    // Records `event`; does nothing when not enabled. Never blocks on a network.
    virtual void capture(const ReportEvent& event) = 0;
};

// Writes each event as one JSON file into a folder, keeping the newest `kKeptReports` of them.
// Nothing leaves the computer.
class LocalCrashReporter final : public CrashReporter {
  public:
    static constexpr int kKeptReports = 20;

    LocalCrashReporter(QString folder, CrashReportingOptions options, bool enabled);
    bool enabled() const override { return enabled_; }
    void capture(const ReportEvent& event) override;
    const QString& folder() const { return folder_; }

  private:
    void removeOldReports() const;

    QString folder_;
    CrashReportingOptions options_;
    bool enabled_;
    int sequence_ = 0;
};

// The run's reporter: reports go to "<dataFolder>/reports", environment "production", no default
// personal data.
std::unique_ptr<CrashReporter> startCrashReporting(const QString& dataFolder);

}  // namespace talvane

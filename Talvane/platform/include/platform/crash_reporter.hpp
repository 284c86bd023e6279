#pragma once

// Crash and error reports. The one client of a run is started by the application object; with no
// reporting configured at build time it is off and every report is dropped.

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

// Writes each event as one JSON file into a folder. Nothing leaves the computer.
class LocalCrashReporter final : public CrashReporter {
  public:
    LocalCrashReporter(QString folder, CrashReportingOptions options, bool enabled);
    bool enabled() const override { return enabled_; }
    void capture(const ReportEvent& event) override;
    const QString& folder() const { return folder_; }

  private:
    QString folder_;
    CrashReportingOptions options_;
    bool enabled_;
    int sequence_ = 0;
};

// Whether this build was configured to keep reports (CMake option TALVANE_LOCAL_REPORTS).
bool crashReportingConfigured();

// The run's reporter: reports go to "<dataFolder>/reports", environment "production", no default
// personal data; off unless the build configured reporting.
std::unique_ptr<CrashReporter> startCrashReporting(const QString& dataFolder);

}  // namespace talvane

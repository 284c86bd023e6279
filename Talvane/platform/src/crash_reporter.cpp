#include "platform/crash_reporter.hpp"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/stored_file.hpp"

namespace talvane {

LocalCrashReporter::LocalCrashReporter(QString folder, CrashReportingOptions options, bool enabled)
    : folder_(std::move(folder)), options_(std::move(options)), enabled_(enabled) {}

void LocalCrashReporter::capture(const ReportEvent& event) {
    if (!enabled_) return;
    if (!QDir().mkpath(folder_)) return;
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject tags;
    for (const auto& [key, value] : event.tags) tags.insert(key, value);
    QJsonArray attachments;
    for (const ReportAttachment& a : event.attachments)
        attachments.append(QJsonObject{{"file_name", a.fileName},
                                       {"content", QString::fromUtf8(a.content)}});
    const QJsonObject document{
        {"timestamp", now.toString(Qt::ISODateWithMs)},
        {"environment", options_.environment},
        {"send_default_pii", options_.sendDefaultPersonalData},
        {"message", event.message},
        {"level", event.level},
        {"tags", tags},
        {"attachments", attachments},
    };
    const QString name = QStringLiteral("event-%1-%2.json")
                             .arg(now.toMSecsSinceEpoch())
                             .arg(++sequence_);
    // A report the disk does not take whole is dropped rather than left half-written.
    replaceFileAtomically(QDir(folder_).filePath(name), QJsonDocument(document).toJson());
}

bool crashReportingConfigured() {
#ifdef TALVANE_LOCAL_REPORTS
    return true;
#else
    return false;
#endif
}

std::unique_ptr<CrashReporter> startCrashReporting(const QString& dataFolder) {
    return std::make_unique<LocalCrashReporter>(QDir(dataFolder).filePath("reports"),
                                                CrashReportingOptions{},
                                                crashReportingConfigured());
}

}  // namespace talvane

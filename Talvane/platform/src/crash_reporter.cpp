/*
 * Stores each captured event as a JSON file in a local folder and limits how many are kept.
 * `capture` builds the document and commits it, and only a successful commit leads to
 * `removeOldReports`, which reads age from the file names that `capture` gave.
 */
#include "platform/crash_reporter.hpp"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <vector>

namespace talvane {

LocalCrashReporter::LocalCrashReporter(QString folder, CrashReportingOptions options, bool enabled)
    : folder_(std::move(folder)), options_(std::move(options)), enabled_(enabled) {}

void LocalCrashReporter::capture(const ReportEvent& event) {
    if (!enabled_) return;
    if (!QDir().mkpath(folder_)) return;
    // Repeated at each capture, so a folder that already existed is narrowed to its owner too.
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
    // The sequence number separates reports of the same millisecond: two captures at 1700000000000
    // could end in "-4.json" and "-5.json" instead of sharing a name.
    const QString name = QStringLiteral("event-%1-%2.json")
                             .arg(QString::number(now.toMSecsSinceEpoch()), QString::number(++sequence_));
    // QSaveFile writes to a temporary file and renames it on commit, so no half-written report
    // appears under the final name. A failed write makes `commit` return false, which is why the
    // result of `write` is not checked.
    QSaveFile file(QDir(folder_).filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(document).toJson());
    if (file.commit()) removeOldReports();  // a report that cannot be written is dropped
}

void LocalCrashReporter::removeOldReports() const {
    // Oldest first by the time and sequence in their names; files of any other name are not ours.
    static const QRegularExpression reportName(QStringLiteral("^event-(\\d+)-(\\d+)\\.json$"));
    // The captured digits are kept as numbers because text would sort sequence 10 before 9.
    std::vector<std::pair<std::pair<qulonglong, qulonglong>, QString>> reports;
    QDir folder(folder_);
    for (const QString& name : folder.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = reportName.match(name);
        if (!match.hasMatch()) continue;
        reports.push_back({{match.captured(1).toULongLong(), match.captured(2).toULongLong()}, name});
    }
    // This return also protects the unsigned subtraction below from wrapping round. With a limit
    // of 20, for example, 22 reports give an excess of 2 and the two oldest go.
    if (reports.size() <= static_cast<std::size_t>(kKeptReports)) return;
    std::sort(reports.begin(), reports.end());
    const auto excess = reports.size() - static_cast<std::size_t>(kKeptReports);
    // A file that cannot be removed is left, and counts again at the next successful capture.
    for (std::size_t i = 0; i < excess; ++i) folder.remove(reports[i].second);
}

// Reporting is switched on here with default options; the "reports" folder itself is first made by
// `capture`.
std::unique_ptr<CrashReporter> startCrashReporting(const QString& dataFolder) {
    return std::make_unique<LocalCrashReporter>(QDir(dataFolder).filePath("reports"),
                                                CrashReportingOptions{}, true);
}

}  // namespace talvane

/*
 * Turns the list of feeds into JSON bytes and back, and builds the line that describes a feed's
 * device and channels. Both directions share the same key constants. Decoding works down from the
 * document to each entry and its fields, and a nullopt at any depth travels up and rejects the
 * whole list, so a caller can tell an unreadable list from an empty one.
 */
#include "feeds/feed_config.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace talvane {
namespace {

// These keys are the saved format. Renaming one makes lists already saved unreadable, except for
// kRightChannel, whose absence reads as mono.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kDeviceUID = QStringLiteral("deviceUID");
const QString kDeviceName = QStringLiteral("deviceName");
const QString kLeftChannel = QStringLiteral("leftChannel");
const QString kRightChannel = QStringLiteral("rightChannel");
const QString kEnabled = QStringLiteral("enabled");

// JSON numbers arrive as doubles; a channel must be a whole number that fits 64 bits.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // The bounds lie just inside the 64-bit range (2^63 is about 9.22e18), so the cast below is
    // defined. 2.0 reads as 2, while 0.5 was already turned away above.
    if (number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// A missing key yields an undefined value, which is not a string, so it is refused just like a
// value of the wrong type.
std::optional<QString> text(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QUuid> uuid(const QString& text) {
    // The hyphenated 36-character form only, in either letter case.
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString gives a null id for malformed text. The all-zero id is null as well, so only its
    // text tells it from a failure.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<FeedConfig> decodeOne(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    FeedConfig config;
    const auto idText = text(object, kId);
    const auto id = idText ? uuid(*idText) : std::nullopt;
    const auto name = text(object, kName);
    const auto deviceUID = text(object, kDeviceUID);
    const auto deviceName = text(object, kDeviceName);
    const auto left = wholeNumber(object.value(kLeftChannel));
    const QJsonValue enabled = object.value(kEnabled);
    if (!id || !name || !deviceUID || !deviceName || !left || !enabled.isBool())
        return std::nullopt;
    // Absent and null both mean mono, but a value that is present and not a whole number rejects
    // the entry instead of quietly dropping a channel.
    const QJsonValue right = object.value(kRightChannel);
    if (!right.isUndefined() && !right.isNull()) {
        const auto channel = wholeNumber(right);
        if (!channel) return std::nullopt;
        config.rightChannel = *channel;
    }
    config.id = *id;
    config.name = *name;
    config.deviceUID = *deviceUID;
    config.deviceName = *deviceName;
    config.leftChannel = *left;
    config.enabled = enabled.toBool();
    return config;
}

}  // namespace

// Channels are stored from zero and shown from one: left 2 with right 3 reads "ch 3–4", and left 2
// alone reads "ch 3".
QString feedSubtitle(const FeedConfig& config) {
    QString subtitle =
        config.deviceName + QStringLiteral(" \u00b7 ch ") + QString::number(config.leftChannel + 1);
    if (config.rightChannel)
        subtitle += QStringLiteral("\u2013") + QString::number(*config.rightChannel + 1);
    return subtitle;
}

QByteArray encodeFeedConfigs(const std::vector<FeedConfig>& configs) {
    QJsonArray list;
    for (const FeedConfig& config : configs) {
        QJsonObject object;
        // Written in upper case; decoding takes either case.
        object.insert(kId, config.id.toString(QUuid::WithoutBraces).toUpper());
        object.insert(kName, config.name);
        object.insert(kDeviceUID, config.deviceUID);
        object.insert(kDeviceName, config.deviceName);
        object.insert(kLeftChannel, static_cast<qint64>(config.leftChannel));
        if (config.rightChannel)
            object.insert(kRightChannel, static_cast<qint64>(*config.rightChannel));
        object.insert(kEnabled, config.enabled);
        list.append(object);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<FeedConfig>> decodeFeedConfigs(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<FeedConfig> configs;
    for (const QJsonValue& value : document.array()) {
        auto config = decodeOne(value);
        if (!config) return std::nullopt;
        configs.push_back(std::move(*config));
    }
    return configs;
}

}  // namespace talvane

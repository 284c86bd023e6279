#pragma once

// The saved settings of one program feed and the JSON list they are kept in under the user
// default "feeds".

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvane {

struct FeedConfig {
    QUuid id;
    // Also the station name the feed joins the server with.
    QString name;
    QString deviceUID;
    // The device's name when the feed was set up, for messages and the subtitle.
    QString deviceName;
    // Zero-based device channels; no right channel makes a mono feed.
    std::int64_t leftChannel = 0;
    std::optional<std::int64_t> rightChannel;
    bool enabled = true;

    bool operator==(const FeedConfig&) const = default;
};

// "<deviceName> · ch <left+1>" or "<deviceName> · ch <left+1>–<right+1>".
QString feedSubtitle(const FeedConfig& config);

// A compact JSON array of one object per feed; "rightChannel" is left out for a mono feed.
QByteArray encodeFeedConfigs(const std::vector<FeedConfig>& configs);
// Every key but "rightChannel" is required; unknown keys are ignored. Any fault in any entry
// gives none: the saved list is read whole or not at all.
std::optional<std::vector<FeedConfig>> decodeFeedConfigs(const QByteArray& data);

}  // namespace talvane

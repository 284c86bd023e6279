#pragma once

// The ten party colours and the four ready-made show setups.

#include <QColor>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "show/show_config.hpp"

namespace talvane {

class PartyColor {
  public:
    enum Case : std::uint8_t { blue, pink, orange, teal, purple, green, red, yellow, indigo, gray };

    constexpr PartyColor(Case value) : value_(value) {}

    // In declaration order.
    static const std::array<PartyColor, 10>& allCases();
    // Exact match only: "Blue" and "grey" give nothing.
    static std::optional<PartyColor> fromRawValue(const QString& rawValue);

    Case value() const { return value_; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // The same opaque sRGB colour in light and dark appearance.
    QColor color() const;

    bool operator==(const PartyColor&) const = default;

  private:
    Case value_;
};

struct ShowTemplate {
    QString id;
    QString name;
    QString detail;
    ShowConfig config;

    bool operator==(const ShowTemplate&) const = default;

    // broadcast, security, campus, worship; built once.
    static const QList<ShowTemplate>& builtIn();
};

}  // namespace talvane

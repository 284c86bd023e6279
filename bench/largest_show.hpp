#pragma once

// The largest show the show rules allow (its file just under 1 MiB): numbered parties in the ten
// colours, each in one of ten groups, and six roles that listen to the first twenty. The benches
// of the views that list every party open it.

#include <QString>
#include <algorithm>

#include "show/show_config.hpp"
#include "show/show_rules.hpp"

namespace bench {

inline talvane::ShowConfig showWith(int parties) {
    static const char* colours[] = {"blue",  "pink", "orange", "teal",   "purple",
                                    "green", "red",  "yellow", "indigo", "gray"};
    talvane::ShowConfig setup;
    for (int i = 0; i < parties; ++i) {
        const QString name = QStringLiteral("Party %1").arg(i + 1, 4, 10, QLatin1Char('0'));
        setup.parties.append({talvane::ShowConfig::partyId(name), name,
                              QString::fromLatin1(colours[i % 10]), false,
                              QStringLiteral("Team %1").arg(i % 10 + 1)});
    }
    for (const char* name : {"Director", "Producer", "Camera", "Audio", "Lighting", "Graphics"}) {
        talvane::ShowConfig::Role role;
        role.name = QString::fromLatin1(name);
        for (int i = 0; i < std::min(parties, 20); ++i) role.listen.append(setup.parties[i].id);
        setup.roles.append(role);
    }
    return setup;
}

// The most parties whose show still keeps the rules.
inline const talvane::ShowConfig& largestShow() {
    static const talvane::ShowConfig show = [] {
        int fits = 1, tooMany = 2;
        while (!talvane::firstBrokenShowRule(showWith(tooMany))) fits = tooMany, tooMany *= 2;
        while (tooMany - fits > 1) {
            const int middle = (fits + tooMany) / 2;
            (talvane::firstBrokenShowRule(showWith(middle)) ? tooMany : fits) = middle;
        }
        return showWith(fits);
    }();
    return show;
}

}  // namespace bench

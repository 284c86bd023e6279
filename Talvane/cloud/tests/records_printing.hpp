/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup when an assertion fails,
 * so they must stay in the records' namespace; inline lets several test sources include them.
 */
#pragma once

// Readable failure messages for the cloud records.

#include <ostream>

#include "cloud/quorvel_records.hpp"

namespace talvane::quorvel {

inline void PrintTo(const Link& l, std::ostream* os) {
    *os << "Link{" << l.serverId.toStdString() << ", " << l.organizationName.toStdString() << ", "
        << l.publicKey.toStdString() << "}";
}
inline void PrintTo(const Position& p, std::ostream* os) {
    *os << "Position{" << p.id.toStdString() << ", " << p.name.toStdString() << "}";
}
// A team without a parent reads "parent -". Positions appear only as a count, so teams with
// equally many but different positions can print alike.
inline void PrintTo(const Team& t, std::ostream* os) {
    *os << "Team{" << t.id.toStdString() << ", " << t.name.toStdString() << ", parent "
        << t.parentId.value_or("-").toStdString() << ", " << t.positions.size() << " positions}";
}
inline void PrintTo(const RelayGrant& g, std::ostream* os) {
    *os << "RelayGrant{" << g.url.toStdString() << ", " << g.token.toStdString() << "}";
}

}  // namespace talvane::quorvel

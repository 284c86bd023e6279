#pragma once

// The XML property-list form of the service configuration files. Only what those files use is
// read: a top-level dictionary and its text values.

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace talvane {

// The text entries of the top-level dictionary of an XML property list, in key order. Entries
// whose value is not text (numbers, Booleans, dates, data, arrays, dictionaries) are left out.
// None when the document is not well-formed XML or its top level is not a dictionary.
std::optional<std::map<QString, QString>> readPropertyListTexts(const QByteArray& xml);

}  // namespace talvane

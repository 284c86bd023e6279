/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they are declared in
 * the namespace of the Qt types themselves.
 */
#pragma once

// Readable QString values in GoogleTest failure messages.

#include <QString>
#include <QStringList>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

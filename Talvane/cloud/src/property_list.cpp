#include "cloud/property_list.hpp"

#include <QXmlStreamReader>

namespace talvane {
namespace {

// Moves to the next start element inside the current one; false at its end or on an error.
bool nextChild(QXmlStreamReader& xml) { return xml.readNextStartElement(); }

}  // namespace

std::optional<std::map<QString, QString>> readPropertyListTexts(const QByteArray& document) {
    // The reader resolves no external entities and fetches no DTD, so a list can't pull in
    // anything from outside the file.
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
    if (!nextChild(xml) || xml.name() != QLatin1String("dict")) return std::nullopt;

    std::map<QString, QString> texts;
    std::optional<QString> key;
    while (nextChild(xml)) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
        } else if (xml.name() == QLatin1String("string")) {
            QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (key) texts[*key] = std::move(text);
            key.reset();
        } else {
            xml.skipCurrentElement();
            key.reset();
        }
    }
    if (xml.hasError()) return std::nullopt;
    // Whatever follows the dictionary must still be well-formed.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return std::nullopt;
    return texts;
}

}  // namespace talvane

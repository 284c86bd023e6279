#include "cloud/quorvel_config.hpp"

#include <QCoreApplication>
#include <variant>

#include "cloud/property_list.hpp"
#include "loopback.hpp"
#include "platform/stored_file.hpp"

namespace talvane {

bool isUsableServiceURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl QuorvelConfig::defaultServerURL() {
    return QUrl(QStringLiteral("https://cloud.quorvel.com/prod"));
}

QuorvelConfig QuorvelConfig::load(const QString& folder) {
    std::map<QString, QString> values;
    for (const char* name : {"Config.plist", "Config.local.plist"}) {
        // Read like every stored file: a named pipe or a device in a list's place is skipped,
        // never waited on before the first window.
        const auto read = readWholeFile(folder + QLatin1Char('/') + QLatin1String(name));
        if (!std::holds_alternative<QByteArray>(read)) continue;
        const auto texts = readPropertyListTexts(std::get<QByteArray>(read));
        if (!texts) continue;
        // An empty text never clears what an earlier list set.
        for (const auto& [key, text] : *texts)
            if (!text.isEmpty()) values[key] = text;
    }
    const auto valueOf = [&](const char* key) {
        const auto it = values.find(QLatin1String(key));
        return it == values.end() ? QString() : it->second;
    };

    QuorvelConfig config;
    // An address that is not https would carry the keys in the clear: it counts as missing.
    const QUrl configured(valueOf("ParseServerURL"), QUrl::StrictMode);
    config.serverURL = isUsableServiceURL(configured) ? configured : defaultServerURL();
    config.appId = valueOf("ParseAppId");
    config.clientKey = valueOf("ParseClientKey");
    return config;
}

QString QuorvelConfig::resourceFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/talvane");
}

const QuorvelConfig& QuorvelConfig::shared() {
    // Thread-safe one-time initialisation of a function-local static.
    static const QuorvelConfig config = load(resourceFolder());
    return config;
}

}  // namespace talvane

// Talvane: the central station of the intercom. A tray application: it runs the media server and
// its services whether or not a window is open.

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "app/idle_services.hpp"
#include "app/scene_contents.hpp"
#include "app/talvane_app.hpp"
#include "app/talvane_model.hpp"
#include "app/termination_signals.hpp"
#include "platform/app_folders.hpp"
#include "platform/computer_name.hpp"
#include "platform/crash_reporter.hpp"
#include "platform/login_item.hpp"
#include "platform/microphone_access.hpp"
#include "platform/network_http_client.hpp"
#include "platform/signal_notifications.hpp"
#include "platform/updates.hpp"
#include "platform/user_defaults.hpp"
#include "platform/version.hpp"
#include "platform/version_feed_updater.hpp"

using namespace talvane;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setApplicationVersion(QString::fromLatin1(version::shortVersion));
    QApplication::setDesktopFileName(QStringLiteral("talvane"));
    // The media server and the crew's audio go on with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the media server starts: a SIGTERM from then on ends it through the normal quit.
    onTerminationSignals(&application, [] { QCoreApplication::quit(); });

    const QString dataFolder = applicationSupportFolder();
    const std::unique_ptr<CrashReporter> reporter = startCrashReporting(dataFolder);
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::forCurrentUser();
    NetworkHttpClient http;
    AutostartLoginItem loginItem(AutostartLoginItem::userAutostartFolder(),
                                 QCoreApplication::applicationFilePath());
    GrantedMicrophoneAccess microphone;
    const AppVersion appVersion{QString::fromLatin1(version::shortVersion),
                                QString::fromLatin1(version::buildNumber)};
    VersionFeedUpdater updater(http, *defaults, appVersion);
    ModalRelaunchAlert relaunchAlert;

    TalvaneModel::Parts parts;
    parts.server = [&] {
        ServerController::Options options;
        options.dataFolder = dataFolder;
        options.reporter = reporter.get();
        return std::make_unique<ServerController>(http, options);
    };
    parts.feeds = [] { return std::make_unique<EmptyFeedStore>(); };
    parts.show = [&] { return std::make_unique<ShowConfigStore>(dataFolder, http); };
    parts.director = [] { return std::make_unique<IdleDirectorStation>(); };
    parts.quorvel = [] { return std::make_unique<UnlinkedCloudLink>(); };
    parts.updates = [&] { return std::make_unique<Updates>(updater, relaunchAlert, appVersion); };

    TalvaneModel model(std::move(parts), TalvaneModel::Environment{
                                             *defaults,
                                             SignalNotifications::shared(),
                                             loginItem,
                                             microphone,
                                             [] { return computerName(); },
                                             [] { activateApplicationWindows(); },
                                             [] { QCoreApplication::quit(); },
                                         });

    // The termination hook reaches the model through this reference only.
    static QPointer<TalvaneModel> terminatingModel;
    terminatingModel = &model;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] {
        if (terminatingModel) terminatingModel->terminationCleanup();
    });

    TalvaneApp app(model, *defaults, placeholderSceneContents(),
                   QSystemTrayIcon::isSystemTrayAvailable());
    const int code = QApplication::exec();
    terminatingModel = nullptr;
    return code;
}

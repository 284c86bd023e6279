// Talvane: the central station of the intercom. A tray application: it runs the media server and
// its services whether or not a window is open.

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdio>
#include <memory>

#include "cloud/quorvel_link.hpp"
#include "director/announcer_voice.hpp"
#include "director_window/director_panel.hpp"
#include "director/director_station.hpp"
#include "feeds/feed_store.hpp"
#include "kit/kit_look.hpp"
#include "kit/person_avatar.hpp"
#include "kit/typeface.hpp"
#include "main_window/talvane_window.hpp"
#include "menu_window/menu_view.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/tally_view.hpp"
#include "app/app_host.hpp"
#include "app/scene_contents.hpp"
#include "app/talvane_app.hpp"
#include "model/talvane_model.hpp"
#include "app/termination_signals.hpp"
#include "app/update_alerts.hpp"
#include "model/avatar_photos.hpp"
#include "platform/app_folders.hpp"
#include "platform/computer_name.hpp"
#include "platform/crash_reporter.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/loopback_http_client.hpp"
#include "platform/login_item.hpp"
#include "platform/microphone_access.hpp"
#include "platform/network_http_client.hpp"
#include "platform/signal_notifications.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray_watch.hpp"
#include "platform/updates.hpp"
#include "platform/user_defaults.hpp"
#include "platform/version.hpp"
#include "platform/version_feed_updater.hpp"
#include "server/local_server.hpp"

using namespace talvane;


int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setApplicationVersion(QString::fromLatin1(version::shortVersion));
    QApplication::setDesktopFileName(QStringLiteral("talvane"));

    // One copy per user, settled before anything starts: a second copy would end this one's media
    // server as a stale one, and this one the second's, dropping every station each time. A later
    // launch shows the running copy's main window instead, and ends.
    const std::unique_ptr<SingleInstance> instance = SingleInstance::forCurrentUser();
    switch (instance->claim()) {
        case SingleInstance::Claim::first:
            break;
        case SingleInstance::Claim::handedOver:
            return 0;
        case SingleInstance::Claim::unanswered:
            std::fputs("Talvane is already running but isn't answering.\n", stderr);
            return 1;
        case SingleInstance::Claim::noLock:
            std::fprintf(stderr, "%s\n", qPrintable(instance->noLockText()));
            return 1;
    }

    // The media server and the crew's audio go on with every window closed; the application
    // decides itself when closing the last window quits (when there is no tray icon to return by).
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the media server starts: a SIGTERM from then on ends it through the application's
    // quit, which the application carries out without asking, whoever is on.
    onTerminationSignals(&application, [] { QCoreApplication::quit(); });

    // The bundled typefaces, beside the executable in a build, in the data folder when installed.
    const QString appFolder = QCoreApplication::applicationDirPath();
    Typeface::registerFontsIn(appFolder + QStringLiteral("/fonts"));
    Typeface::registerFontsIn(appFolder + QStringLiteral("/../share/talvane/fonts"));
    // Every window's standard controls in the kit's look, and the kit's sans face as the default.
    installKitLook(application);

    const QString dataFolder = applicationSupportFolder();
    const std::unique_ptr<CrashReporter> reporter = startCrashReporting(dataFolder);
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::forCurrentUser();
    NetworkHttpClient network;
    // The settings and credentials for the local media server go only to the server launched
    // below, never to another program that holds its port: the port is checked before
    // connecting, and the connection's other end before anything is sent on it.
    const LocalServerGuard* launched = nullptr;
    LoopbackHttpClient loopback([&launched](quint16 serverPort, quint16 clientPort) {
        return acceptedBy(launched ? launched->serverProcess() : 0, serverPort, clientPort);
    });
    LocalServerGuard http(network, LocalServer::defaultPort, portHeldBy, &loopback);
    launched = &http;
    AutostartLoginItem loginItem(AutostartLoginItem::userAutostartFolder(),
                                 QCoreApplication::applicationFilePath());
    GrantedMicrophoneAccess microphone;
    const AppVersion appVersion{QString::fromLatin1(version::shortVersion),
                                QString::fromLatin1(version::buildNumber)};
    VersionFeedUpdater updater(http, *defaults, appVersion, showUpdateMessage);
    ModalRelaunchAlert relaunchAlert;
    AvatarPhotos photos(http);
    PersonAvatar::setPhotoLoader([&photos](const QString& photo, QObject* owner,
                                           std::function<void(const QImage&)> done) {
        photos.load(photo, owner, std::move(done));
    });

    TalvaneModel::Parts parts;
    parts.server = [&] {
        ServerController::Options options;
        options.dataFolder = dataFolder;
        options.reporter = reporter.get();
        auto server = std::make_unique<ServerController>(LocalServer(http), options);
        http.setServerProcess([launched = server.get()] { return launched->processId(); });
        return server;
    };
    parts.feeds = [&] { return std::make_unique<FeedStore>(*defaults, FeedEnvironment::system()); };
    parts.show = [&] { return std::make_unique<ShowConfigStore>(dataFolder); };
    parts.director = [&] { return std::make_unique<DirectorStation>(*defaults); };
    parts.quorvel = [&] { return std::make_unique<QuorvelLink>(*defaults, http, dataFolder); };
    parts.updates = [&] { return std::make_unique<Updates>(updater, relaunchAlert, appVersion); };

    // The application's windows, once they are made (below).
    TalvaneApp* shownApp = nullptr;
    TalvaneModel model(std::move(parts), TalvaneModel::Environment{
                                             *defaults,
                                             SignalNotifications::shared(),
                                             loginItem,
                                             microphone,
                                             [] { return computerName(); },
                                             [&shownApp] {
                                                 if (shownApp)
                                                     shownApp->activate();
                                                 else
                                                     activateApplicationWindows();
                                             },
                                             [] { QCoreApplication::quit(); },
                                         });

    // The termination hook reaches the model through this reference only.
    static QPointer<TalvaneModel> terminatingModel;
    terminatingModel = &model;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] {
        if (terminatingModel) terminatingModel->terminationCleanup();
    });

    // The windows reach the model and its services through one host.
    AppHost host(model, AppHost::Services{
                                     AnnouncerVoice::shared(*defaults),
                                     *defaults,
                                     {},
                                     [&shownApp](const QString& id) {
                                         if (shownApp) shownApp->windows().open(id);
                                     },
                                     [&shownApp] {
                                         if (shownApp)
                                             shownApp->activate();
                                         else
                                             activateApplicationWindows();
                                     },
                                     [&shownApp, &model] {
                                         if (shownApp)
                                             shownApp->requestQuit();
                                         else
                                             model.quit();
                                     },
                                 });
    // The show-setup sections of the main window.
    const TalvaneWindow::SectionMaker setupSections = [](TalvaneSection section, TalvaneHost& talvane) -> QWidget* {
        if (section == TalvaneSection::parties) return new PartiesRolesView(talvane);
        if (section == TalvaneSection::tally) return new TallyView(talvane);
        return nullptr;
    };
    SceneContents scenes;
    scenes.talvaneWindow = [&]() -> QWidget* {
        return new TalvaneWindow(host, true, setupSections);
    };
    scenes.directorPanel = [&]() -> QWidget* {
        return new DirectorPanel(host, true, false);
    };
    scenes.menuView = [&](OpenWindow) -> QWidget* { return new MenuView(host); };

    TrayWatch tray([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    TalvaneApp app(model, *defaults, scenes, tray.available());
    shownApp = &app;
    QObject::connect(&tray, &TrayWatch::availabilityChanged, &app, &TalvaneApp::setTrayAvailable);
    QObject::connect(instance.get(), &SingleInstance::showRequested, &app, &TalvaneApp::showOnRelaunch);
    const int code = QApplication::exec();
    terminatingModel = nullptr;
    return code;
}

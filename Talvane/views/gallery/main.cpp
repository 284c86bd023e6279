// talvane-gallery --view NAME [--fixture FILE] [--appearance light|dark] [--size WxH]
//                 [--fonts DIR] --out FILE.png
// Renders one view and writes it as a PNG. "--list" prints the view names.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPalette>
#include <cstdio>

#include "gallery.hpp"
#include "kit/palette.hpp"
#include "kit/typeface.hpp"

namespace talvane::gallery {

std::map<QString, Builder>& builders() {
    static std::map<QString, Builder> all;
    return all;
}

}  // namespace talvane::gallery

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"view", "View to render.", "name"},
                       {"fixture", "JSON fixture.", "file"},
                       {"appearance", "light or dark.", "appearance", "light"},
                       {"size", "Window size WxH.", "size", "1280x820"},
                       {"fonts", "Folder of font files to register.", "dir"},
                       {"out", "PNG to write.", "file"},
                       {"list", "List the views."}});
    parser.process(app);
    using talvane::gallery::builders;
    if (parser.isSet("list")) {
        for (const auto& [name, builder] : builders()) std::printf("%s\n", qPrintable(name));
        return 0;
    }
    if (parser.isSet("fonts")) talvane::Typeface::registerFontsIn(parser.value("fonts"));
    const bool dark = parser.value("appearance") == QLatin1String("dark");
    talvane::Palette::setAppearanceOverride(dark ? talvane::Appearance::Dark : talvane::Appearance::Light);
    // Standard controls draw from the application palette: give them the same appearance.
    QPalette standard = QApplication::palette();
    using talvane::Palette;
    standard.setColor(QPalette::Window, Palette::background());
    standard.setColor(QPalette::WindowText, Palette::ink());
    standard.setColor(QPalette::Base, Palette::surface());
    standard.setColor(QPalette::AlternateBase, Palette::sunken());
    standard.setColor(QPalette::Text, Palette::ink());
    standard.setColor(QPalette::Button, Palette::surface());
    standard.setColor(QPalette::ButtonText, Palette::ink());
    standard.setColor(QPalette::PlaceholderText, Palette::inkSecondary());
    standard.setColor(QPalette::Highlight, Palette::accent());
    standard.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(standard);

    const auto found = builders().find(parser.value("view"));
    if (found == builders().end()) {
        std::fprintf(stderr, "no view named \"%s\" (try --list)\n", qPrintable(parser.value("view")));
        return 2;
    }
    QJsonObject fixture;
    if (parser.isSet("fixture")) {
        QFile file(parser.value("fixture"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "can't read %s\n", qPrintable(parser.value("fixture")));
            return 2;
        }
        fixture = QJsonDocument::fromJson(file.readAll()).object();
    }
    std::vector<std::shared_ptr<void>> keepAlive;
    std::unique_ptr<QWidget> view(found->second(fixture, keepAlive));
    const QStringList size = parser.value("size").split('x');
    view->resize(size.value(0).toInt(), size.value(1).toInt());
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, talvane::Palette::background());
    palette.setColor(QPalette::WindowText, talvane::Palette::ink());
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    view->show();
    // Let short animations (level meters) settle before the picture is taken.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!view->grab().save(parser.value("out"))) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(parser.value("out")));
        return 2;
    }
    return 0;
}

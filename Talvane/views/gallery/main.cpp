// talvane-gallery: renders one view from a fixture to PNG and checks it for anything cut off.
// Run with --help for the options.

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
#include "layout_check.hpp"

namespace talvane::gallery {

std::map<QString, Entry>& builders() {
    static std::map<QString, Entry> all;
    return all;
}

namespace {

// The size asked for: "min", "default" or WxH; a 0 takes the view's own width or height.
QSize sizeFor(const QString& asked, const Sizes& sizes, QWidget* view) {
    QSize size;
    if (asked == QLatin1String("min")) size = sizes.minimum;
    else if (asked == QLatin1String("default")) size = sizes.standard;
    else size = QSize(asked.section('x', 0, 0).toInt(), asked.section('x', 1, 1).toInt());
    if (size.width() <= 0) size.setWidth(view->sizeHint().width());
    if (size.height() <= 0)
        size.setHeight(view->hasHeightForWidth() ? view->heightForWidth(size.width()) : view->sizeHint().height());
    return size.expandedTo(view->minimumSize());
}

// Let short animations (level meters) and deferred layouts settle before the picture is taken.
void settle() {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace
}  // namespace talvane::gallery

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders one of the application's views from a JSON fixture to a PNG picture, in the light or dark\n"
        "appearance, at the window's minimum or default size or at a size given in pixels, and checks it\n"
        "for anything cut off (a widget outside its window or parent, a text that neither fits nor is\n"
        "shortened or wrapped, a control squeezed below its text).\n"
        "\n"
        "Example: talvane-gallery --view director --fixture director-busy.json --size min --out busy.png"));
    parser.addHelpOption();
    parser.addOptions({{"view", "The view to render (see --list).", "name"},
                       {"fixture", "The JSON fixture the view is built from.", "file"},
                       {"appearance", "light or dark (default light).", "appearance", "light"},
                       {"size", "min, default, or WxH in pixels (default: default).", "size", "default"},
                       {"fonts", "A folder of font files to register first, as the application does.", "dir"},
                       {"out", "Where to write the PNG.", "file"},
                       {"check", "Fail, listing each fault, when anything is cut off."},
                       {"list", "List the views and their minimum and default sizes."}});
    parser.process(app);
    using talvane::gallery::builders;
    if (parser.isSet("list")) {
        for (const auto& [name, entry] : builders())
            std::printf("%s\tmin %dx%d\tdefault %dx%d\n", qPrintable(name), entry.sizes.minimum.width(),
                        entry.sizes.minimum.height(), entry.sizes.standard.width(), entry.sizes.standard.height());
        std::printf("(0 stands for the view's own width or height)\n");
        return 0;
    }
    if (!parser.isSet("view") || (!parser.isSet("out") && !parser.isSet("check"))) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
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
    std::unique_ptr<QWidget> view(found->second.build(fixture, keepAlive));
    view->resize(talvane::gallery::sizeFor(parser.value("size"), found->second.sizes, view.get()));
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, talvane::Palette::background());
    palette.setColor(QPalette::WindowText, talvane::Palette::ink());
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    view->show();
    talvane::gallery::settle();
    if (parser.isSet("out") && !view->grab().save(parser.value("out"))) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(parser.value("out")));
        return 2;
    }
    if (parser.isSet("check")) {
        const auto faults = talvane::gallery::findLayoutFaults(view.get());
        if (!faults.empty()) {
            std::fprintf(stderr, "%d×%d: %zu cut off:\n%s\n", view->width(), view->height(), faults.size(),
                         qPrintable(talvane::gallery::describe(faults)));
            return 1;
        }
    }
    return 0;
}

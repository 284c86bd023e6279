// talvane-gallery: renders one view from a fixture to PNG and checks it for anything cut off.
// Run with --help for the options.

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>

#include "gallery.hpp"
#include "kit/kit_look.hpp"
#include "kit/level_meter.hpp"
#include "kit/palette.hpp"
#include "kit/typeface.hpp"
#include "views_testing/layout_check.hpp"

namespace talvane::gallery {

std::map<QString, Entry>& builders() {
    static std::map<QString, Entry> all;
    return all;
}

namespace {

// The size asked for: "min", "default", "large" or WxH; a 0 takes the view's own width or height.
QSize sizeFor(const QString& asked, const Sizes& sizes, QWidget* view) {
    QSize size;
    if (asked == QLatin1String("min")) size = sizes.minimum;
    else if (asked == QLatin1String("default")) size = sizes.standard;
    else if (asked == QLatin1String("large")) size = sizes.large;
    else size = QSize(asked.section('x', 0, 0).toInt(), asked.section('x', 1, 1).toInt());
    if (size.width() <= 0) size.setWidth(view->sizeHint().width());
    if (size.height() <= 0)
        size.setHeight(view->hasHeightForWidth() ? view->heightForWidth(size.width()) : view->sizeHint().height());
    return size.expandedTo(view->minimumSize());
}

// The desktop's appearance as the application would see it: the palette's window colour, which
// the kit reads (and fixed, so nothing of the machine's own desktop leaks into the pictures).
void showAppearance(Appearance appearance) {
    QPalette palette = QApplication::palette();
    Palette::setAppearanceOverride(appearance);
    palette.setColor(QPalette::All, QPalette::Window, Palette::background());
    QApplication::setPalette(palette);
}

// Let short animations (level meters) and deferred layouts settle before the picture is taken.
void settle(QWidget* view) {
    // The loop sleeps between events; the short timer wakes it for the next look at the clock.
    QTimer wake;
    wake.start(5);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // However busy the machine, every layout is done before the picture and the check.
    for (int pass = 0; pass < 10; ++pass) {
        QCoreApplication::sendPostedEvents();
        for (QWidget* widget : view->findChildren<QWidget*>())
            if (widget->layout()) widget->layout()->activate();
        if (view->layout()) view->layout()->activate();
        QApplication::processEvents();
    }
}

// The popovers and menus open on the screen that `view` opened (their parents lead to it).
QList<QWidget*> popupsOf(QWidget* view) {
    QList<QWidget*> popups;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == view || !top->isVisible() || top->windowType() != Qt::Popup) continue;
        for (QWidget* up = top->parentWidget(); up; up = up->parentWidget())
            if (up == view) {
                popups << top;
                break;
            }
    }
    return popups;
}

// The control a fixture's "open" names, by its text or its accessible name.
QAbstractButton* buttonNamed(QWidget* view, const QString& name) {
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>())
        if (button->isVisible() && (button->text() == name || button->accessibleName() == name)) return button;
    return nullptr;
}

// The visible text field whose placeholder or accessible name is `name`.
QLineEdit* fieldNamed(QWidget* view, const QString& name) {
    for (QLineEdit* field : view->findChildren<QLineEdit*>())
        if (field->isVisible() &&
            (field->placeholderText() == name || field->accessibleName() == name))
            return field;
    return nullptr;
}

// The scroll area that holds the label showing `text`, if one does at this size.
QScrollArea* areaHolding(QWidget* view, const QString& text) {
    if (text.isEmpty()) return nullptr;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text() != text) continue;
        for (QWidget* up = label->parentWidget(); up && up != view; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    }
    return nullptr;
}

// A view built from a fixture, on screen at the asked size, settled. With "windowAt" the window
// stands at that place on the screen, "scrolledDown" scrolls the scroll area that holds the label
// of that text to its end (where one holds it at that size), "typed" puts its "text" into the field
// named by its "into" (a placeholder or an accessible name), and "open" clicks the control of that
// name once it is shown (the Mix button's popover, a person's menu, a Send button).
class Shown {
  public:
    Shown(const Entry& entry, const QJsonObject& fixture, const QString& size) : view_(entry.build(fixture, keepAlive_)) {
        view_->resize(sizeFor(size, entry.sizes, view_.get()));
        const QJsonArray at = fixture.value("windowAt").toArray();
        onScreen_ = at.size() == 2;
        if (onScreen_) view_->move(at.at(0).toInt(), at.at(1).toInt());
        view_->show();
        settle(view_.get());
        if (QScrollArea* area = areaHolding(view_.get(), fixture.value("scrolledDown").toString())) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            settle(view_.get());
        }
        const QJsonObject typed = fixture.value("typed").toObject();
        if (!typed.isEmpty()) {
            QLineEdit* field = fieldNamed(view_.get(), typed.value("into").toString());
            if (!field) {
                std::fprintf(stderr, "no field \"%s\" to type into\n",
                             qPrintable(typed.value("into").toString()));
                std::exit(2);
            }
            field->setText(typed.value("text").toString());
            settle(view_.get());
        }
        const QString open = fixture.value("open").toString();
        if (open.isEmpty()) return;
        QAbstractButton* button = buttonNamed(view_.get(), open);
        if (!button) {
            std::fprintf(stderr, "nothing named \"%s\" to open\n", qPrintable(open));
            std::exit(2);
        }
        button->click();
        settle(view_.get());
        for (QWidget* popup : popupsOf(view_.get())) settle(popup);
    }
    QWidget* view() const { return view_.get(); }
    // Where the view stands in its picture.
    QPoint origin() const { return onScreen_ ? view_->geometry().topLeft() : QPoint(); }
    // The view alone, or, for a window placed on the screen, the whole screen with the window and
    // its open popovers where they stand.
    QImage picture() const {
        if (!onScreen_) return view_->grab().toImage();
        QImage screen(screenSize, QImage::Format_ARGB32);
        screen.fill(QColor(0x60, 0x60, 0x66));
        QPainter painter(&screen);
        QList<QWidget*> windows{view_.get()};
        windows << popupsOf(view_.get());
        for (QWidget* window : windows) {
            const QPixmap drawn = window->grab();
            painter.save();
            painter.translate(window->geometry().topLeft());
            if (!window->mask().isEmpty()) painter.setClipRegion(window->mask());
            painter.drawPixmap(0, 0, drawn);
            painter.restore();
        }
        return screen;
    }
    void close() {
        view_.reset();
        keepAlive_.clear();
    }

  private:
    std::vector<std::shared_ptr<void>> keepAlive_;
    std::unique_ptr<QWidget> view_;
    bool onScreen_ = false;
};

// Where two pictures of a view differ: how many pixels, within which rectangle, and the widget
// under the rectangle's centre. Empty when they are the same. Level meters are left out: they
// show live levels, which move between two pictures. `origin` is where the view stands in them.
QString differences(const QImage& expected, const QImage& actual, QWidget* view, QPoint origin) {
    if (expected.size() != actual.size()) return QStringLiteral("the pictures differ in size");
    const QImage a = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage b = actual.convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = a.devicePixelRatio();
    QRegion live;
    for (const LevelMeter* meter : view->findChildren<LevelMeter*>())
        if (meter->isVisible())
            live += QRect((QPointF(meter->mapTo(view, QPoint(0, 0)) + origin) * ratio).toPoint(),
                          (QSizeF(meter->size()) * ratio).toSize());
    QRect area;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (rowA[x] != rowB[x] && !live.contains(QPoint(x, y))) {
                ++count;
                area |= QRect(x, y, 1, 1);
            }
    }
    if (count == 0) return {};
    const QPoint centre = (QRectF(area).center() / ratio).toPoint() - origin;
    QWidget* under = view->childAt(centre);
    return QStringLiteral("%1 pixels differ in %2,%3 %4×%5, around %6")
        .arg(count)
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height())
        .arg(under ? QString::fromLatin1(under->metaObject()->className()) : QStringLiteral("the window"));
}

void printTree(QWidget* view, QWidget* widget = nullptr, int depth = 0) {
    if (!widget) widget = view;
    const QPoint at = widget->mapTo(view, QPoint(0, 0));
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text().left(40);
    std::printf("%*s%s %d,%d %d×%d %s\n", depth * 2, "", widget->metaObject()->className(), at.x(), at.y(),
                widget->width(), widget->height(), qPrintable(text.replace('\n', ' ')));
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow()) printTree(view, child, depth + 1);
}

}  // namespace
}  // namespace talvane::gallery

int main(int argc, char** argv) {
    // Off screen, on one screen of the size the pictures are taken on.
    QTemporaryFile screens;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QByteArray platform("offscreen");
        if (screens.open()) {
            screens.write(QStringLiteral(R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": %1, )"
                                         R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                              .arg(talvane::gallery::screenSize.width())
                              .arg(talvane::gallery::screenSize.height())
                              .toUtf8());
            screens.flush();
            platform += ":configfile=" + screens.fileName().toLocal8Bit();
        }
        qputenv("QT_QPA_PLATFORM", platform);
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders one of the application's views from a JSON fixture to a PNG picture, in the light or dark\n"
        "appearance, at the window's minimum or default size or at a size given in pixels, and checks it\n"
        "for anything cut off (a widget outside its window or parent, a text that neither fits nor is\n"
        "shortened or wrapped, a control squeezed below its text, a list in a card with no room for any\n"
        "of its rows, a popover or menu that leaves the screen) and for colours that do not follow a\n"
        "switch between light and dark.\n"
        "\n"
        "Pictures are taken on a %1×%2 screen. Beside what the view reads, a fixture may hold\n"
        "\"windowAt\": [x, y], where the window stands on that screen (the picture is then the whole\n"
        "screen), \"typed\": {\"into\": the placeholder or accessible name of a text field, \"text\": what\n"
        "to put in it}, and \"open\": the text or accessible name of a control to click once the view is\n"
        "shown (and the text typed), such as the button of a popover.\n"
        "\n"
        "Example: talvane-gallery --view director --fixture director-busy.json --size min --out busy.png")
                                         .arg(talvane::gallery::screenSize.width())
                                         .arg(talvane::gallery::screenSize.height()));
    parser.addHelpOption();
    parser.addOptions({{"view", "The view to render (see --list).", "name"},
                       {"fixture", "The JSON fixture the view is built from.", "file"},
                       {"appearance", "light or dark (default light).", "appearance", "light"},
                       {"size", "min, default, large (a window that may fill the screen) or WxH in pixels\n"
                                "(default: default).",
                        "size", "default"},
                       {"fonts", "A folder of font files to register first, as the application does.", "dir"},
                       {"out", "Where to write the PNG.", "file"},
                       {"check", "Fail, listing each fault, when anything is cut off, or when the view built in\n"
                                 "the other appearance and switched looks different."},
                       {"tree", "Print every visible widget with its place in the window and its size."},
                       {"list", "List the views and their sizes."}});
    parser.process(app);
    using talvane::gallery::builders;
    if (parser.isSet("list")) {
        for (const auto& [name, entry] : builders()) {
            std::printf("%s\tmin %dx%d\tdefault %dx%d", qPrintable(name), entry.sizes.minimum.width(),
                        entry.sizes.minimum.height(), entry.sizes.standard.width(), entry.sizes.standard.height());
            if (!entry.sizes.large.isEmpty())
                std::printf("\tlarge %dx%d", entry.sizes.large.width(), entry.sizes.large.height());
            std::printf("\n");
        }
        std::printf("(0 stands for the view's own width or height)\n");
        return 0;
    }
    if (!parser.isSet("view") || (!parser.isSet("out") && !parser.isSet("check") && !parser.isSet("tree"))) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet("fonts")) talvane::Typeface::registerFontsIn(parser.value("fonts"));
    const bool dark = parser.value("appearance") == QLatin1String("dark");
    talvane::gallery::showAppearance(dark ? talvane::Appearance::Dark : talvane::Appearance::Light);
    // The look the application gives itself: the kit's style and style sheet, its sans face.
    talvane::installKitLook(app);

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
    // A caret that blinks would make two pictures of one view differ.
    QApplication::setCursorFlashTime(0);
    const auto& entry = found->second;
    const QString size = parser.value("size");
    if (size == QLatin1String("large") && entry.sizes.large.isEmpty()) {
        std::fprintf(stderr, "\"%s\" has no large size (try --list)\n", qPrintable(parser.value("view")));
        return 2;
    }
    talvane::gallery::Shown shown(entry, fixture, size);
    if (parser.isSet("out") && !shown.picture().save(parser.value("out"))) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(parser.value("out")));
        return 2;
    }
    if (parser.isSet("tree")) talvane::gallery::printTree(shown.view());
    if (!parser.isSet("check")) return 0;
    int failed = 0;
    const auto faults = talvane::gallery::findLayoutFaults(shown.view());
    if (!faults.empty()) {
        std::fprintf(stderr, "%d×%d: %zu cut off:\n%s\n", shown.view()->width(), shown.view()->height(), faults.size(),
                     qPrintable(talvane::gallery::describe(faults)));
        failed = 1;
    }
    // Built in the other appearance and then switched, the view must look as it does built in this
    // one: every colour follows the desktop's light/dark change while the windows are open.
    const QImage built = shown.picture();
    shown.close();
    const auto appearance = dark ? talvane::Appearance::Dark : talvane::Appearance::Light;
    talvane::gallery::showAppearance(dark ? talvane::Appearance::Light : talvane::Appearance::Dark);
    talvane::gallery::Shown switched(entry, fixture, size);
    talvane::gallery::showAppearance(appearance);
    talvane::gallery::settle(switched.view());
    const QString difference = talvane::gallery::differences(built, switched.picture(), switched.view(), switched.origin());
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "after a switch to %s: %s\n", dark ? "dark" : "light", qPrintable(difference));
        if (parser.isSet("out")) switched.picture().save(parser.value("out").chopped(4) + QStringLiteral("-switched.png"));
        failed = 1;
    }
    return failed;
}

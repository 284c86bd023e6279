/*
 * Builds simple widgets for the main window, the director panel and the menu, all from the same
 * heading, status and server labels. placeholderSceneContents returns factories rather than
 * widgets, so nothing is created until a scene is opened, and each call makes a new one. The
 * labels fill themselves once and then follow the model's signals, while the menu's buttons act
 * through the callback and model they were given.
 */
#include "app/scene_contents.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/talvane_model.hpp"

namespace talvane {

namespace {

// A label for text that may come from the crew or the operator: never read as markup.
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "Running · Main Campus", kept up to date with the model.
QLabel* statusLabel(TalvaneModel& model, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    auto update = [label, &model] { label->setText(model.statusText()); };
    // The signals tell only of later changes; without this first call the label would stay blank
    // until one came.
    update();
    // The label is the context object, so the connection ends with it and the lambda cannot touch
    // a deleted label.
    QObject::connect(&model.server(), &ServerController::stateChanged, label, update);
    QObject::connect(&model, &TalvaneModel::talvaneNameChanged, label, update);
    return label;
}

// The addresses phones can join and how many people are on.
QLabel* serverLabel(TalvaneModel& model, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    auto update = [label, &model] {
        const auto& status = model.server().status();
        // No status means no addresses to offer, so the text is cleared rather than left showing
        // old ones.
        if (!status) {
            label->setText(QString());
            return;
        }
        // Both values go into one arg() call, which replaces the markers together; chained calls
        // could mistake a "%2" inside the first value for a marker.
        label->setText(QStringLiteral("Join at %1\n%2 crew on")
                           .arg(status->addresses.join(QStringLiteral(", ")),
                                QString::number(status->crew().size())));
    };
    update();
    QObject::connect(&model.server(), &ServerController::statusChanged, label, update);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setText(text);
    QFont font = label->font();
    // Scaled from the font in use, so it follows the desktop's setting: 10 pt becomes 18 pt.
    font.setPointSizeF(font.pointSizeF() * 1.8);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* placeholderWindow(TalvaneModel& model, const QString& title) {
    // Made without a parent, which makes it a top-level window; whoever calls the factory has to
    // see that it is deleted.
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addWidget(heading(title, window));
    layout->addWidget(statusLabel(model, window));
    layout->addWidget(serverLabel(model, window));
    layout->addStretch();
    return window;
}

}  // namespace

SceneContents placeholderSceneContents() {
    SceneContents contents;
    contents.talvaneWindow = [](TalvaneModel& model, const QString&) {
        return placeholderWindow(model, QStringLiteral("Talvane"));
    };
    contents.directorPanel = [](TalvaneModel& model) {
        return placeholderWindow(model, QStringLiteral("Director"));
    };
    contents.menuView = [](TalvaneModel& model, OpenWindow openWindow) {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        layout->addWidget(heading(QStringLiteral("Talvane"), view));
        layout->addWidget(statusLabel(model, view));
        layout->addWidget(serverLabel(model, view));
        auto* openMain = new QPushButton(QStringLiteral("Open Talvane"), view);
        auto* openDirector = new QPushButton(QStringLiteral("Open Director"), view);
        auto* quit = new QPushButton(QStringLiteral("Quit Talvane"), view);
        // The callback is captured by value, since the factory's parameter is gone by the time
        // anyone clicks.
        QObject::connect(openMain, &QPushButton::clicked, view,
                         [openWindow] { openWindow(QStringLiteral("talvane")); });
        QObject::connect(openDirector, &QPushButton::clicked, view,
                         [openWindow] { openWindow(QStringLiteral("director")); });
        // With the model as context, the connection goes when the model does, even if the view is
        // still there.
        QObject::connect(quit, &QPushButton::clicked, &model, [&model] { model.quit(); });
        layout->addWidget(openMain);
        layout->addWidget(openDirector);
        layout->addWidget(quit);
        return view;
    };
    return contents;
}

}  // namespace talvane

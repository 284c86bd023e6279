/*
 * Lays out the Settings section as a column of cards and keeps them in step with the host. Edits
 * go out through handlers connected in the constructor, and signals from the host, the director
 * and the updater come back into three refresh methods: one for the save button, one for the log
 * and one for the rest. The Talvane name is a draft that stays in its field until it is saved,
 * while the director name is passed on with each edit. The Quorvel and announcer voice cards are
 * placed here, but these refreshes don't touch them.
 */
#include "main_window/settings_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "director/director_station.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/palette.hpp"
#include "kit/styled_button.hpp"
#include "kit/typeface.hpp"
#include "main_window/announcer_voice_card.hpp"
#include "main_window/main_texts.hpp"
#include "main_window/quorvel_card.hpp"
#include "platform/typed_name.hpp"
#include "platform/updates.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {

// Cards appear on the page in the order of these calls. Adding the card to the layout gives it a
// parent, so callers fill it through content() and never delete it.
BrandCard* card(QVBoxLayout* into) {
    auto* c = new BrandCard(20);
    c->content()->setSpacing(14);
    into->addWidget(c);
    return c;
}

// A field for a name that goes to the media server and to every phone: control characters, which
// would cut the name short or break a line there, and the characters that break a line or turn
// the text after them around, are refused as they are typed or pasted.
QLineEdit* typedNameField(const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setValidator(new TypedNameValidator(field));
    field->setPlaceholderText(placeholder);
    // No label is tied to the field, so assistive technology gets its name from here. The
    // placeholder itself disappears from view as soon as there is text.
    field->setAccessibleName(placeholder);
    field->setFont(Typeface::sans(15, QFont::Normal));
    field->setMaximumWidth(360);
    field->setMinimumHeight(32);
    return field;
}

// A switch row: a title and a sentence, then the switch at the trailing edge.
QHBoxLayout* switchRow(const QString& title, const QString& detail, QLabel** detailLabel) {
    auto* line = row(16);
    auto* texts = column(4);
    texts->addWidget(plainLabel(title, Typeface::sans(16, QFont::DemiBold), Palette::ink));
    QLabel* text = wrappingLabel(detail, Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
    texts->addWidget(text);
    // The label is handed back only to a caller that asks for it. Open at login passes null
    // because its sentence is fixed; the updates row keeps the label because refresh writes its
    // sentence later.
    if (detailLabel) *detailLabel = text;
    // The switch is not added here. The texts take all the spare width with stretch 1, so whatever
    // the caller adds afterwards with stretch 0 ends up at the trailing edge, in the order it is
    // added.
    line->addLayout(texts, 1);
    return line;
}

QHBoxLayout* networkRow(const QString& label, QLabel** valueLabel, const QString& value) {
    auto* line = row(16);
    auto* eyebrow = new Eyebrow(std::nullopt, label);
    // One fixed width for every row's label makes the values line up in a column, whatever the
    // length of the label.
    eyebrow->setFixedWidth(110);
    line->addWidget(eyebrow, 0, Qt::AlignTop);
    QLabel* text = plainLabel(value, Typeface::mono(14, QFont::Normal), Palette::ink);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The addresses may need more than one line. Aligning both parts to the top keeps the label
    // level with the first of them.
    text->setWordWrap(true);
    line->addWidget(text, 1, Qt::AlignTop);
    if (valueLabel) *valueLabel = text;
    return line;
}

}  // namespace

SettingsView::SettingsView(TalvaneHost& talvane, QLocale locale, QWidget* parent) : QWidget(parent), talvane_(talvane) {
    auto* layout = column(this, 24);
    layout->addWidget(sectionHeader(sectionNumber(TalvaneSection::settings), QStringLiteral("Settings"),
                                    QStringLiteral("Settings"), QString()));
    // Settings that could not be read or saved: the one place that says so.
    settingsProblem_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::red());
    layout->addWidget(settingsProblem_);

    // Station name.
    BrandCard* nameCard = card(layout);
    nameCard->content()->addWidget(cardTitle(QStringLiteral("Talvane name")));
    nameCard->content()->addWidget(
        cardExplanation(QStringLiteral("What crew phones see in their list. Usually the campus or room.")));
    auto* nameRow = row(12);
    name_ = typedNameField(QStringLiteral("Main Campus"));
    save_ = new StyledButton(QStringLiteral("Save and restart"), SecondaryButtonStyle(40));
    nameRow->addWidget(name_, 1);
    nameRow->addWidget(save_);
    nameRow->addStretch(0);
    nameCard->content()->addLayout(nameRow);
    nameCard->content()->addWidget(
        wrappingLabel(QStringLiteral("Restarting drops everyone for a few seconds; their phones reconnect on their own."),
                      Typeface::sans(13, QFont::Normal), Palette::inkSecondary));

    // Organisation.
    quorvel_ = new QuorvelCard(talvane, locale);
    layout->addWidget(quorvel_);

    // Director name.
    BrandCard* directorCard = card(layout);
    directorCard->content()->addWidget(cardTitle(QStringLiteral("Director panel")));
    directorCard->content()->addWidget(cardExplanation(QStringLiteral("The name crew see when you talk from this computer.")));
    director_ = typedNameField(QStringLiteral("Director"));
    directorCard->content()->addWidget(director_);

    // Announcer voice.
    voice_ = new AnnouncerVoiceCard(talvane.director(), talvane.voice());
    layout->addWidget(voice_);

    // Open at login.
    BrandCard* loginCard = card(layout);
    QHBoxLayout* loginRow = switchRow(QStringLiteral("Open at login"),
                                      QStringLiteral("So the intercom is up whenever this computer is on."), nullptr);
    login_ = new Switch(QStringLiteral("Open at login"));
    loginRow->addWidget(login_, 0, Qt::AlignVCenter);
    loginCard->content()->addLayout(loginRow);
    launchError_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::red);
    loginCard->content()->addWidget(launchError_);

    // Updates.
    BrandCard* updatesCard = card(layout);
    QHBoxLayout* updatesRow = switchRow(QStringLiteral("Check for updates every day"), QString(), &updatesDetail_);
    checkNow_ = new StyledButton(QStringLiteral("Check Now"), SecondaryButtonStyle(40));
    automatic_ = new Switch(QStringLiteral("Check for updates every day"));
    updatesRow->addWidget(checkNow_, 0, Qt::AlignVCenter);
    updatesRow->addWidget(automatic_, 0, Qt::AlignVCenter);
    updatesCard->content()->addLayout(updatesRow);

    // Network.
    BrandCard* networkCard = card(layout);
    // Replaces the spacing of 14 that card() sets, so the network rows stand closer together.
    networkCard->content()->setSpacing(10);
    networkCard->content()->addWidget(cardTitle(QStringLiteral("Network")));
    // Both port values are fixed text, not read from the host, so a change of ports elsewhere has
    // to be repeated here. The addresses do come from the host and are filled in by refresh.
    networkCard->content()->addLayout(networkRow(QStringLiteral("Signaling"), nullptr, QStringLiteral("TCP 7700")));
    networkCard->content()->addLayout(networkRow(QStringLiteral("Audio"), nullptr, QStringLiteral("UDP 7701")));
    networkCard->content()->addLayout(networkRow(QStringLiteral("Addresses"), &addresses_, QString()));
    networkCard->content()->addWidget(
        wrappingLabel(QStringLiteral("If the computer's firewall is on, let incoming connections reach Talvane on these ports."),
                      Typeface::sans(13, QFont::Normal), Palette::inkSecondary));

    // Server log.
    BrandCard* logCard = card(layout);
    logToggle_ = new DisclosureButton(QStringLiteral("Server log"), Typeface::sans(15, QFont::DemiBold));
    logCard->content()->addWidget(logToggle_, 0, Qt::AlignLeft);
    log_ = new QPlainTextEdit;
    log_->setReadOnly(true);
    log_->setFixedHeight(240);
    log_->setFont(Typeface::mono(11, QFont::Normal));
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log starts hidden to match a toggle that nobody has opened yet. refreshLog takes this
    // hidden state to mean closed.
    log_->hide();
    logCard->content()->addWidget(log_);
    // Takes the spare height below the last card, so the cards stay together at the top.
    layout->addStretch(1);

    connect(name_, &QLineEdit::textChanged, this, &SettingsView::refreshName);
    connect(name_, &QLineEdit::returnPressed, this, [this] { talvane_.rename(name_->text()); });
    connect(save_, &QAbstractButton::clicked, this, [this] { talvane_.rename(name_->text()); });
    // textEdited fires for the user's typing but not for setText, so a name that refresh writes
    // into the field is not sent back to the director as if it had been typed.
    connect(director_, &QLineEdit::textEdited, this, [this](const QString& text) { talvane_.director().setName(text); });
    // The switch first returns to the stored value and then the request goes out, so it moves for
    // good only when launchAtLoginChanged leads to refresh. If the host reports a launch error
    // instead, refresh shows it under the switch, which still has the stored value.
    connect(login_, &QCheckBox::toggled, this, [this](bool on) {
        login_->showValue(talvane_.launchAtLogin());
        talvane_.setLaunchAtLogin(on);
    });
    connect(checkNow_, &QAbstractButton::clicked, this, [this] {
        talvane_.updates().controller().checkForUpdates();
        talvane_.activate();
    });
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { talvane_.updates().setAutomaticChecks(on); });
    connect(logToggle_, &QAbstractButton::toggled, this, [this](bool open) {
        // The log must be shown before it is refreshed: refreshLog returns at once while it is
        // hidden, and the panel would open with old or no text.
        log_->setVisible(open);
        refreshLog();
    });

    // A new stored name changes what the draft is compared with, so the button is judged again,
    // but the draft in the field is left alone.
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &SettingsView::refreshName);
    connect(&talvane_, &TalvaneHost::launchAtLoginChanged, this, &SettingsView::refresh);
    connect(&talvane_, &TalvaneHost::launchErrorChanged, this, &SettingsView::refresh);
    connect(&talvane_, &TalvaneHost::settingsProblemChanged, this, &SettingsView::refresh);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &SettingsView::refresh);
    connect(&talvane_, &TalvaneHost::logChanged, this, &SettingsView::refreshLog);
    connect(&talvane_.director(), &DirectorStation::nameChanged, this, &SettingsView::refresh);
    connect(&talvane_.updates(), &Updates::automaticChecksChanged, this, &SettingsView::refresh);
    connect(&talvane_.updates().controller(), &Updater::canCheckForUpdatesChanged, this, &SettingsView::refresh);

    // The field starts from the stored name each time the section appears.
    name_->setText(talvane_.talvaneName());
    // setText leaves the cursor at the end, which would scroll a long name to its tail. Moving it
    // back shows the beginning.
    name_->setCursorPosition(0);
    refresh();
}

void SettingsView::refreshName() {
    save_->setEnabled(saveAndRestartEnabled(name_->text(), talvane_.talvaneName()));
    dimWhenDisabled(save_);
}

// Reads every value again whichever signal called it. The name field is left out on purpose to
// protect a draft: a status change in the middle of typing would otherwise wipe it.
void SettingsView::refresh() {
    refreshName();
    // Each keystroke can come back here through nameChanged, and setText moves the cursor to the
    // end. Typing "b" after the A of "Ann" gives "Abnn"; the director then has the same text,
    // nothing is set, and the cursor stays after the b.
    if (director_->text() != talvane_.director().name()) director_->setText(talvane_.director().name());
    const auto problem = talvane_.settingsProblem();
    settingsProblem_->setVisible(problem.has_value());
    settingsProblem_->setText(problem.value_or(QString()));
    login_->showValue(talvane_.launchAtLogin());
    const auto error = talvane_.launchError();
    launchError_->setVisible(error.has_value());
    launchError_->setText(error.value_or(QString()));
    Updates& updates = talvane_.updates();
    updatesDetail_->setText(updatesDetail(updates.versionString(), updates.controller().hasUpdateSource()));
    // The button stays enabled during an update session even when a new check can't start, so with
    // canCheckForUpdates false and sessionInProgress true a press still reaches the updater.
    checkNow_->setEnabled(updates.controller().canCheckForUpdates() || updates.controller().sessionInProgress());
    dimWhenDisabled(checkNow_);
    automatic_->showValue(updates.automaticChecks());
    // The qualified name is needed because the member addressesText hides the free function inside
    // this class.
    addresses_->setText(main_view::addressesText(talvane_.status()));
}

void SettingsView::refreshLog() {
    // A closed log ignores logChanged, so no text is built that nobody sees. Opening it calls this
    // again and catches up.
    if (log_->isHidden()) return;
    const QString text = logExcerpt(talvane_.serverLog());
    // setPlainText drops the selection and the scroll position, so it runs only when the excerpt
    // differs from what is shown.
    if (log_->toPlainText() != text) log_->setPlainText(text);
}

// Tests the label's own hidden flag, which refresh sets, so the answer is right even before the
// window has been shown.
QString SettingsView::settingsProblemText() const {
    return settingsProblem_->isHidden() ? QString() : settingsProblem_->text();
}
QString SettingsView::launchErrorText() const { return launchError_->isHidden() ? QString() : launchError_->text(); }
QString SettingsView::addressesText() const { return addresses_->text(); }
QString SettingsView::updatesDetailText() const { return updatesDetail_->text(); }
bool SettingsView::showsLog() const { return !log_->isHidden(); }
QString SettingsView::logText() const { return log_->toPlainText(); }

}  // namespace talvane

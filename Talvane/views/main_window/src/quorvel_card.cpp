/*
 * Builds the card that links this computer to Quorvel, with one panel for the linked state and one
 * for entering a device code, one of them visible at a time. Apart from the typed code, the
 * widgets hold no state of their own: presses and toggles go to the host, the link's change
 * signals run the refresh methods, and those read the model again and rewrite the widgets. The two
 * switch rows listen to the link themselves, so the card's own refresh leaves them alone.
 */
#include "main_window/quorvel_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "cloud/quorvel_link.hpp"
#include "kit/brand_card.hpp"
#include "kit/confirm_dialog.hpp"
#include "kit/palette.hpp"
#include "kit/styled_button.hpp"
#include "kit/typeface.hpp"
#include "main_window/main_texts.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {

// The layout is installed on the holder before anything is added, so the label and the switch
// become its children at once and are deleted with it. The stretch between them pushes the switch
// to the trailing edge.
QWidget* switchRow(const QString& label, Switch* toggle) {
    auto* holder = new QWidget;
    auto* line = row(12);
    holder->setLayout(line);
    line->addWidget(plainLabel(label, Typeface::sans(15, QFont::DemiBold), Palette::ink));
    line->addStretch(1);
    line->addWidget(toggle);
    return holder;
}

}  // namespace

GuestsRow::GuestsRow(TalvaneHost& talvane, QWidget* parent) : QWidget(parent), talvane_(talvane) {
    auto* layout = column(this, 6);
    switch_ = new Switch(QStringLiteral("Guests can ask to join"));
    layout->addWidget(switchRow(QStringLiteral("Guests can ask to join"), switch_));
    layout->addWidget(wrappingLabel(
        QStringLiteral("A first-time volunteer without an account asks from the church Wi-Fi, and a director lets them "
                       "in with a role. Church members who aren't on a linked team always ask."),
        Typeface::sans(13, QFont::Normal), Palette::inkSecondary));
    // With the model at off, a click arrives as on = true: the switch is put back to off, the
    // request goes out, and guestsAllowedChanged brings refresh in to show on. A request that
    // changes nothing therefore leaves the switch at the model's value.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        // The switch follows the model, not the click.
        switch_->showValue(talvane_.quorvel().guestsAllowed());
        talvane_.setGuestsAllowed(on);
    });
    connect(&talvane_.quorvel(), &QuorvelLink::guestsAllowedChanged, this, &GuestsRow::refresh);
    refresh();
}

void GuestsRow::refresh() { switch_->showValue(talvane_.quorvel().guestsAllowed()); }

RemoteAccessRow::RemoteAccessRow(TalvaneHost& talvane, QWidget* parent) : QWidget(parent), talvane_(talvane) {
    auto* layout = column(this, 6);
    switch_ = new Switch(QStringLiteral("Remote access"));
    layout->addWidget(switchRow(QStringLiteral("Remote access"), switch_));
    layout->addWidget(wrappingLabel(
        QStringLiteral("Crew who leave the church Wi-Fi (on cellular, or at home) stay connected through Quorvel's "
                       "relay. Audio stays encrypted end to end."),
        Typeface::sans(13, QFont::Normal), Palette::inkSecondary));
    relay_ = plainLabel(QString(), Typeface::sans(13, QFont::DemiBold), Palette::inkSecondary);
    layout->addWidget(relay_);
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        switch_->showValue(talvane_.quorvel().remoteAccess());
        talvane_.setRemoteAccess(on);
    });
    connect(&talvane_.quorvel(), &QuorvelLink::remoteAccessChanged, this, &RemoteAccessRow::refresh);
    // The relay line is worked out from the host's status, which can change while the setting
    // stays the same, so both signals lead to refresh.
    connect(&talvane_, &TalvaneHost::statusChanged, this, &RemoteAccessRow::refresh);
    refresh();
}

void RemoteAccessRow::refresh() {
    const bool on = talvane_.quorvel().remoteAccess();
    switch_->showValue(on);
    // The relay line is shown only with remote access on. Its text and colour are still updated
    // while it is hidden, so it is current when it reappears.
    relay_->setVisible(on);
    const RelayLine line = relayLine(talvane_.status());
    relay_->setText(line.text);
    // Two tones have colours of their own and whatever is left falls through to red, so a tone
    // added later shows as red until it gets a case here.
    setTextColour(relay_, line.tone == RelayLine::Tone::ink         ? Palette::ink
                          : line.tone == RelayLine::Tone::secondary ? Palette::inkSecondary
                                                                    : Palette::red);
}

// isHidden asks whether the label itself was hidden, not whether it is on screen. isVisible would
// be false until the window is shown, and this would then return nothing even with remote access
// on.
QString RemoteAccessRow::relayText() const { return relay_->isHidden() ? QString() : relay_->text(); }

QuorvelCard::QuorvelCard(TalvaneHost& talvane, QLocale locale, QWidget* parent)
    : BrandCard(20, parent), talvane_(talvane), locale_(std::move(locale)) {
    QVBoxLayout* content = BrandCard::content();
    content->setSpacing(14);
    content->addWidget(cardTitle(QStringLiteral("Quorvel")));

    linked_ = new QWidget;
    auto* linkedLayout = column(linked_, 14);
    heading_ = wrappingLabel(QString(), Typeface::sans(15, QFont::DemiBold), Palette::ink);
    linkedLayout->addWidget(heading_);
    linkedLayout->addWidget(cardExplanation(QStringLiteral(
        "Crew sign in with their Quorvel account in the Corvel app. Each person only gets the groups linked to teams "
        "they're on (Parties & roles). People on this computer don't need to sign in.")));
    // Both rows sit inside the linked panel, so this card offers neither setting while there is no
    // link.
    guests_ = new GuestsRow(talvane);
    remote_ = new RemoteAccessRow(talvane);
    linkedLayout->addWidget(guests_);
    linkedLayout->addWidget(remote_);
    auto* actions = row(12);
    refreshTeams_ = new StyledButton(QStringLiteral("Refresh teams"), SecondaryButtonStyle(40));
    unlink_ = new StyledButton(QStringLiteral("Unlink\u2026"), SecondaryButtonStyle(40));
    lastChecked_ = plainLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    actions->addWidget(refreshTeams_);
    actions->addWidget(unlink_);
    actions->addWidget(lastChecked_);
    actions->addStretch(1);
    linkedLayout->addLayout(actions);
    content->addWidget(linked_);

    notLinked_ = new QWidget;
    auto* notLinkedLayout = column(notLinked_, 14);
    notLinkedLayout->addWidget(cardExplanation(
        QStringLiteral("Enter the 10 digit device code from the Quorvel Dashboard (Organization \u2192 Devices).")));
    auto* codeRow = row(12);
    code_ = new QLineEdit;
    code_->setPlaceholderText(QStringLiteral("Device code"));
    code_->setAccessibleName(QStringLiteral("Device code"));
    code_->setFont(Typeface::mono(15, QFont::Normal));
    code_->setMaximumWidth(200);
    // Digits 0–9 with the spaces and dashes people type between groups; no other numerals.
    code_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 \\-]*")), code_));
    setUp_ = new StyledButton(QStringLiteral("Set up"), SecondaryButtonStyle(40));
    codeRow->addWidget(code_);
    codeRow->addWidget(setUp_);
    codeRow->addStretch(1);
    notLinkedLayout->addLayout(codeRow);
    content->addWidget(notLinked_);

    // The error stands outside both panels, so it can be read whichever of them is showing.
    error_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::red);
    content->addWidget(error_);

    // Return and the button share one handler, which makes its own check because Return still
    // works while the button is disabled.
    connect(code_, &QLineEdit::returnPressed, this, &QuorvelCard::submitCode);
    // Every change of the text runs refresh, since whether Set up can be pressed depends on the
    // code as well as on the link.
    connect(code_, &QLineEdit::textChanged, this, &QuorvelCard::refresh);
    connect(setUp_, &QAbstractButton::clicked, this, &QuorvelCard::submitCode);
    connect(refreshTeams_, &QAbstractButton::clicked, this, [this] { talvane_.refreshTeams(); });
    connect(unlink_, &QAbstractButton::clicked, this, &QuorvelCard::askToUnlink);
    QuorvelLink& link = talvane_.quorvel();
    connect(&link, &QuorvelLink::linkChanged, this, &QuorvelCard::refresh);
    connect(&link, &QuorvelLink::busyChanged, this, &QuorvelCard::refresh);
    connect(&link, &QuorvelLink::lastErrorChanged, this, &QuorvelCard::refresh);
    connect(&link, &QuorvelLink::lastHeartbeatChanged, this, &QuorvelCard::refresh);
    // The first refresh comes last because it writes to widgets from both panels and shows or
    // hides some of them. A QWidget shown before it has a parent would open as a window of its
    // own.
    refresh();
}

// Recomputes everything from the link's present state, so it can run for any of the signals, in
// any order and as often as they come.
void QuorvelCard::refresh() {
    const QuorvelLink& link = talvane_.quorvel();
    const bool linked = link.link().has_value();
    linked_->setVisible(linked);
    notLinked_->setVisible(!linked);
    // The organisation name is read only when the optional holds a link. Without one the heading
    // is emptied, because headingText returns it without looking at which panel is showing.
    heading_->setText(linked ? linkedHeading(link.link()->organizationName) : QString());
    lastChecked_->setVisible(link.lastHeartbeat().has_value());
    // The namespace is spelled out because the member lastCheckedText would otherwise be found
    // first and hide the free function of that name.
    lastChecked_->setText(link.lastHeartbeat() ? main_view::lastCheckedText(*link.lastHeartbeat(), locale_) : QString());
    setUp_->setText(link.busy() ? QStringLiteral("Setting up\u2026") : QStringLiteral("Set up"));
    setUp_->setEnabled(!link.busy() && canSubmitCode(code_->text()));
    dimWhenDisabled(setUp_);
    error_->setVisible(link.lastError().has_value());
    error_->setText(link.lastError().value_or(QString()));
}

void QuorvelCard::submitCode() {
    // The field accepts spaces and dashes, so a code typed as "123-456 7890" leaves here as
    // "1234567890".
    const QString typed = code_->text();
    if (!canSubmitCode(typed)) return;
    // Only the digits 0–9 leave this card, whatever the service would make of other characters.
    talvane_.link(codeDigits(typed));
}

void QuorvelCard::askToUnlink() {
    // While confirmation_ is set another press does nothing, so dialogs can't stack up. The press
    // itself changes nothing either: unlinking waits for the confirmed signal.
    if (confirmation_) return;
    confirmation_ = new ConfirmDialog(
        {QStringLiteral("Unlink this Talvane from Quorvel?"), QString(), QStringLiteral("Unlink"),
         QStringLiteral("Cancel"), true},
        this);
    connect(confirmation_, &ConfirmDialog::confirmed, this, [this] { talvane_.unlink(); });
    confirmation_->open();
}

bool QuorvelCard::showsLinkedForm() const { return !linked_->isHidden(); }
QString QuorvelCard::headingText() const { return heading_->text(); }
QString QuorvelCard::lastCheckedText() const { return lastChecked_->isHidden() ? QString() : lastChecked_->text(); }
QString QuorvelCard::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

}  // namespace talvane

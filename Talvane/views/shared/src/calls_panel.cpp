/*
 * Shows a director's incoming calls, open private lines, pings and outgoing call as one column of
 * widgets. Each refresh reads the station, builds a flat list of keyed items and hands it to
 * items_ together with one function that creates a widget and one that refills it. Button clicks
 * go straight back to the station, using the data last stored on the card. The key prefixes carry
 * meaning beyond identity: the query methods use them to tell calls from the rest.
 */
#include "shared/calls_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "director/director_station.hpp"
#include "kit/brand_card.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "shared/call_texts.hpp"

namespace talvane {
namespace {

using namespace shared_view;
using intercom_engine::IncomingSignal;
using intercom_engine::OutgoingCall;
using intercom_engine::PrivateLineState;

// Leaves the label alone when the text is the same, so a refresh that brings no news does not
// touch it.
void setIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// A filled circle with a white symbol, painted by hand.
class Badge : public QWidget {
  public:
    // The 16-pixel symbol is drawn at offset 10, and 10 + 16 + 10 gives this side of 36; change
    // one and the others must follow.
    Badge(QString symbol, Shade fill) : symbol_(std::move(symbol)), fill_(fill) { setFixedSize(36, 36); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The shade is resolved at each paint instead of being stored as a colour, so a change in
        // what it resolves to shows at the next repaint.
        p.setBrush(fill_.resolved());
        p.drawEllipse(QRectF(rect()));
        // The symbol at the size of 15-point bold type, centred.
        p.drawPixmap(QPointF(10, 10), symbolPixmap(symbol_, Qt::white, 16, devicePixelRatioF()));
    }

  private:
    QString symbol_;
    Shade fill_;
};

// One card: badge, caption, name, detail, and a row of buttons that share the width.
class SignalCard : public BrandCard {
  public:
    SignalCard(const QString& symbol, const Shade& badge, const QString& caption) : BrandCard(16) {
        content()->setSpacing(14);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(new Badge(symbol, badge));
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        QFont captionFont = Typeface::mono(11, QFont::Medium);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        auto* captionLabel = elidedLabel(QString(), captionFont, Palette::inkSecondary);
        captionLabel->setText(caption.toUpper());
        name = elidedLabel(QString(), Typeface::sans(16, QFont::Bold), Palette::ink);
        detail = elidedLabel(QString(), Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
        text->addWidget(captionLabel);
        text->addWidget(name);
        text->addWidget(detail);
        top->addLayout(text, 1);
        content()->addLayout(top);
        buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        content()->addLayout(buttons);
    }

    // Buttons appear from left to right in the order of the calls. The equal stretch makes them
    // share the width, and buttonList keeps the same order for answerParts.
    StyledButton* addButton(const QString& text, ButtonStyle style) {
        auto* button = new StyledButton(text, style);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
        buttonList << button;
        return button;
    }

    // An empty detail hides its label, so the text column closes up instead of keeping a blank
    // line.
    void setTexts(const QString& nameText, const QString& detailText) {
        setIfChanged(name, nameText);
        setIfChanged(detail, detailText);
        detail->setVisible(!detailText.isEmpty());
    }

    QLabel* name;
    QLabel* detail;
    QHBoxLayout* buttons;
    QWidgetList buttonList;
    // The item the buttons act on, refreshed with every snapshot.
    IncomingSignal signal;
    // Filled for private-line cards, whose "Hang up" button reads it; call and ping cards use
    // signal instead.
    std::string party;
};

// The bar for the director's own outgoing call. The cancel handler keeps a reference to the
// station, so the station must outlive the strip.
class OutgoingStrip : public QWidget {
  public:
    explicit OutgoingStrip(DirectorStation& station) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(10);
        symbol_ = new SymbolView(QString(), Palette::ink, 16);
        text_ = elidedLabel(QString(), Typeface::sans(14, QFont::DemiBold), Palette::ink);
        cancel_ = new StyledButton(QStringLiteral("Cancel"), SecondaryButtonStyle(32));
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        row->addWidget(text_, 1);
        row->addWidget(cancel_);
        connect(cancel_, &QAbstractButton::clicked, this, [&station] { station.cancelCall(); });
    }

    // Fills the strip from the call; it does not make the widget visible. Its name hides
    // QWidget::show() for calls made through this type.
    void show(const OutgoingCall& call) {
        setIfChanged(text_, outgoingCallText(call));
        symbol_->set(outgoingCallSymbol(call.state), Palette::ink);
        // The button goes away once the call has been answered or has ended, because there is
        // nothing left to cancel.
        cancel_->setVisible(outgoingCallCancellable(call.state));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(shape, Palette::accentSoft());
    }

  private:
    SymbolView* symbol_;
    QLabel* text_;
    StyledButton* cancel_;
};

// One entry of the column before it becomes a widget. The kind tells which payload is filled:
// signal for Call and Ping, line for Line, outgoing for Outgoing; the others stay
// default-constructed.
struct Item {
    QString key;
    enum class Kind { Call, Line, Ping, Outgoing } kind;
    IncomingSignal signal;
    PrivateLineState line;
    OutgoingCall outgoing;
};

}  // namespace

// The layout is created in the initializer of items_, so layout() already returns it in the body
// and the cast to QVBoxLayout holds. The first refresh comes last, when the column is set up.
CallsPanel::CallsPanel(DirectorStation& station, int spacing, QWidget* parent)
    : QWidget(parent), station_(station), items_(new QVBoxLayout(this)) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    refresh();
}

QStringList CallsPanel::itemKeys() const {
    QStringList keys;
    for (const auto& [key, widget] : items_.entries()) keys << key;
    return keys;
}

QStringList CallsPanel::callKeys() const {
    QStringList keys;
    for (const auto& [key, widget] : items_.entries())
        if (key.startsWith(QLatin1String("call-"))) keys << key;
    return keys;
}

// Returns the name label followed by the buttons in the order they were added, Decline and then
// Answer. The prefix check comes before the cast because the outgoing strip is not a SignalCard. A
// key with another prefix or without a widget gives an empty list.
QWidgetList CallsPanel::answerParts(const QString& key) const {
    if (!key.startsWith(QLatin1String("call-"))) return {};
    auto* card = static_cast<SignalCard*>(items_.find(key));
    if (!card) return {};
    return QWidgetList{card->name} + card->buttonList;
}

// Measures from the top of the column to the bottom of the last call card, or 0 without calls.
// With spacing 12, two calls of height 100 and a line of height 80, the running height goes 100,
// 212, 304 and the result is 212.
int CallsPanel::heightThroughCalls() const {
    int height = 0;
    int throughCalls = 0;
    for (const auto& [key, widget] : items_.entries()) {
        if (height > 0) height += layout()->spacing();
        // The card's footprint in the column: its shadow may reach into the spacing below it.
        height += QWidgetItem(widget).sizeHint().height();
        // refresh() puts calls first, so the last match marks the end of the whole call block.
        if (key.startsWith(QLatin1String("call-"))) throughCalls = height;
    }
    return throughCalls;
}

// The order of these blocks is the order on screen: calls, private lines, pings, outgoing call.
// heightThroughCalls() depends on calls coming first.
void CallsPanel::refresh() {
    std::vector<Item> items;
    // The prefix keeps ids of different kinds apart: a call and a ping that both have id 7 become
    // "call-7" and "ping-7".
    for (const auto& call : station_.incomingCalls())
        items.push_back({QStringLiteral("call-%1").arg(call.id), Item::Kind::Call, call, {}, {}});
    // Without a snapshot there are no lines and no outgoing call, while calls and pings are still
    // listed from the station itself.
    const auto& snapshot = station_.snapshot();
    if (snapshot)
        for (const auto& line : snapshot->privateLines)
            items.push_back({QStringLiteral("line-") + toQString(line.party), Item::Kind::Line, {}, line, {}});
    for (const auto& ping : station_.incomingPings())
        items.push_back({QStringLiteral("ping-%1").arg(ping.id), Item::Kind::Ping, ping, {}, {}});
    // A snapshot holds at most one outgoing call, so a fixed key is enough.
    if (snapshot && snapshot->outgoing)
        items.push_back({QStringLiteral("outgoing"), Item::Kind::Outgoing, {}, {}, *snapshot->outgoing});

    // The click handlers made below outlive this function. They capture the station through this
    // reference, which refers to the station object itself, and so do not depend on the panel's
    // this pointer.
    DirectorStation& station = station_;
    // Refills a widget from its item. The casts hold because the key prefix fixes the kind, so a
    // widget kept under a key has the type that create built for that kind.
    auto update = [&station](QWidget* widget, const Item& item) {
        switch (item.kind) {
            case Item::Kind::Call: {
                auto* card = static_cast<SignalCard*>(widget);
                // The stored signal is what the buttons send, so it must be replaced along with
                // the texts.
                card->signal = item.signal;
                card->setTexts(toQString(item.signal.fromName),
                               callDetail(item.signal.fromRole, station.partyName(item.signal.party)));
                break;
            }
            case Item::Kind::Line: {
                auto* card = static_cast<SignalCard*>(widget);
                card->party = item.line.party;
                card->setTexts(toQString(item.line.withName), QStringLiteral("Your mic is on"));
                break;
            }
            case Item::Kind::Ping: {
                auto* card = static_cast<SignalCard*>(widget);
                card->signal = item.signal;
                card->setTexts(toQString(item.signal.fromName) + QStringLiteral(" needs you"),
                               pingDetail(item.signal.fromRole, station.partyName(item.signal.party)));
                break;
            }
            case Item::Kind::Outgoing:
                static_cast<OutgoingStrip*>(widget)->show(item.outgoing);
                break;
        }
    };
    // Builds the widget for an item. The handlers read the card's fields at the moment of the
    // click, not the item seen here, so they act on the latest data. The card is also the
    // connection's context, so the handlers go away with it.
    auto create = [&station, update](const Item& item) -> QWidget* {
        QWidget* widget = nullptr;
        switch (item.kind) {
            case Item::Kind::Call: {
                auto* card = new SignalCard(QStringLiteral("phone.fill"), Palette::accent,
                                            QStringLiteral("Incoming call"));
                QObject::connect(card->addButton(QStringLiteral("Decline"), SecondaryButtonStyle(40)),
                                 &QAbstractButton::clicked, card,
                                 [&station, card] { station.declineCall(card->signal.id); });
                QObject::connect(card->addButton(QStringLiteral("Answer"), PrimaryButtonStyle(40)),
                                 &QAbstractButton::clicked, card,
                                 [&station, card] { station.answerCall(card->signal.id); });
                widget = card;
                break;
            }
            case Item::Kind::Line: {
                auto* card = new SignalCard(QStringLiteral("phone.connection.fill"), Palette::green,
                                            QStringLiteral("Private line"));
                auto* hangUp = card->addButton(QStringLiteral("Hang up"), DangerButtonStyle(40));
                hangUp->setIcon(symbolIcon(QStringLiteral("phone.down.fill"), Qt::white));
                QObject::connect(hangUp, &QAbstractButton::clicked, card,
                                 [&station, card] { station.hangUp(card->party); });
                widget = card;
                break;
            }
            case Item::Kind::Ping: {
                auto* card = new SignalCard(QStringLiteral("bell.fill"), Palette::inkSecondary, QStringLiteral("Ping"));
                QObject::connect(card->addButton(QStringLiteral("Dismiss"), SecondaryButtonStyle(40)),
                                 &QAbstractButton::clicked, card,
                                 [&station, card] { station.dismissPing(card->signal.id); });
                QObject::connect(card->addButton(QStringLiteral("Call back"), SecondaryButtonStyle(40)),
                                 &QAbstractButton::clicked, card, [&station, card] { station.callBack(card->signal); });
                widget = card;
                break;
            }
            case Item::Kind::Outgoing:
                widget = new OutgoingStrip(station);
                break;
        }
        // A new widget is filled by the same function as an existing one, so both paths show the
        // same texts and the stored signal or party is set before a click can arrive.
        update(widget, item);
        return widget;
    };
    items_.sync(items, [](const Item& item) { return item.key; }, create, update);
    // An empty panel hides itself so that it takes no room in the layout around it.
    setVisible(!items.empty());
}

}  // namespace talvane

/*
 * Shows the crew's text messages and lets the director answer by quick reply or by typing, to a
 * target chosen in the picker or by clicking a message. The station holds the messages and the
 * target; the panel keeps view state, such as whether the list sticks to its end and why the last
 * message was not sent. refresh() brings notice, picker, placeholder and list up to date from the
 * station. The picker's entries must be in place before the current target is looked up among
 * them.
 */
#include "director_window/messages_panel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "director/director_station.hpp"
#include "director_window/director_texts.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/picker.hpp"
#include "kit/scroll_area.hpp"
#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

using namespace director_view;
using Target = DirectorStation::MessageTarget;

// Plain text wrapped over as many lines as it needs, at word boundaries where it can and anywhere
// where it must: a long address or a run without spaces never widens the list.
class WrappedText : public QWidget {
  public:
    WrappedText(const QFont& font, const Shade& colour) : colour_(colour) {
        setFont(font);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    const QString& text() const { return text_; }
    void setText(const QString& text) {
        // refresh() may set the same text many times; returning here spares a new layout pass. A
        // change of colour, below, needs a repaint alone.
        if (text == text_) return;
        text_ = text;
        updateGeometry();
        update();
    }
    void setColour(const Shade& colour) {
        if (colour == colour_) return;
        colour_ = colour;
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layOut(width, nullptr); }
    QSize sizeHint() const override {
        // The text's one-line width plus a pixel of slack, up to 320: 200 becomes 201, 500 becomes
        // 320 and wraps. The height is measured for that same width.
        const int width = std::min(QFontMetrics(font()).horizontalAdvance(text_) + 1, 320);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

  protected:
    void changeEvent(QEvent* event) override {
        // MessageRow may change the weight after setting the text, and wider letters can need
        // another line, so a new font asks for a new height.
        if (event->type() == QEvent::FontChange) updateGeometry();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(colour_.resolved());
        layOut(width(), &painter);
    }

  private:
    // Measures with a null painter and draws with a real one. Both use the same line breaking, so
    // at the same width the height promised to the layout is the height that gets drawn.
    int layOut(int width, QPainter* painter) const {
        QTextLayout layout(text_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // At least 1, so that a zero or negative width still gives the lines something to
            // break at.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF(0, 0));
        return static_cast<int>(std::ceil(y));
    }

    QString text_;
    Shade colour_;
};

// A message row: a flat button across the list's width, its header over its text.
class MessageRow : public QAbstractButton {
  public:
    MessageRow() {
        setCursor(Qt::PointingHandCursor);
        // A click picks the reply target without taking the focus from the window's Space key.
        setFocusPolicy(Qt::TabFocus);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        header_ = new WrappedText(Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
        text_ = new WrappedText(Typeface::sans(14, QFont::Normal), Palette::ink);
        // The two texts do not handle mouse presses, so Qt passes those on to this button and a
        // click on the words counts as a click on the row.
        column->addWidget(header_);
        column->addWidget(text_);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void show(const QString& header, bool undelivered,
              const intercom_engine::TextMessage& message) {
        // Kept as a copy for the click, which may come long after the snapshot it was taken from.
        message_ = message;
        header_->setText(header);
        header_->setColour(undelivered ? Shade(Palette::red) : Shade(Palette::inkSecondary));
        text_->setText(toQString(message.text));
        // Others' messages are bolder than the director's own. The weight is compared first, so a
        // row that stays the same does not set its font again.
        const QFont::Weight weight = message.mine ? QFont::Normal : QFont::DemiBold;
        if (text_->font().weight() != weight) text_->setFont(Typeface::sans(14, weight));
    }

    const intercom_engine::TextMessage& message() const { return message_; }
    QString headerText() const { return header_->text(); }
    QString bodyText() const { return text_->text(); }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

  protected:
    // QAbstractButton leaves painting to its subclasses, so this must exist; the two texts draw
    // themselves.
    void paintEvent(QPaintEvent*) override {}

  private:
    WrappedText* header_;
    WrappedText* text_;
    intercom_engine::TextMessage message_;
};

}  // namespace

// newestOnly above 0 gives a list of that many messages without a scroll area, and the methods
// below test scroll_ for that case. Otherwise the list scrolls and holds up to shownMessages, and
// tall decides how it shares the panel's height.
MessagesPanel::MessagesPanel(DirectorStation& station, bool tall, QWidget* parent, std::size_t newestOnly)
    : BrandCard(0, parent), station_(station), shown_(newestOnly > 0 ? newestOnly : shownMessages), rows_(nullptr) {
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(18, 18, 18, 18);
    auto* title = plainLabel(QStringLiteral("Messages"), Typeface::display(22, QFont::Bold), Palette::ink);
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    headerRow->addStretch();
    picker_ = new Picker;
    picker_->setFixedWidth(150);
    picker_->setAccessibleName(QStringLiteral("To"));
    picker_->setFocusPolicy(Qt::TabFocus);
    headerRow->addWidget(picker_, 0, Qt::AlignVCenter);
    content()->addLayout(headerRow);
    content()->addWidget(divider());

    auto* listHost = new QWidget;
    listLayout_ = new QVBoxLayout(listHost);
    listLayout_->setContentsMargins(18, 18, 18, 18);
    listLayout_->setSpacing(10);
    auto* empty = plainLabel(QStringLiteral("Crew who can't talk can type to you. Messages are read aloud in your headset."),
                             Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    empty->setWordWrap(true);
    emptyText_ = empty;
    // The hint stands at the top of an empty list; messages are anchored at its end, the newest
    // next to the composer.
    listLayout_->addWidget(emptyText_);
    listLayout_->addStretch();
    rows_ = KeyedWidgets<std::uint64_t>(listLayout_, 2);
    if (newestOnly > 0) {
        content()->addWidget(listHost);
    } else {
        scroll_ = new ScrollArea;
        scroll_->setBarInsets(4, 4, 4);
        // 180 high; when the window is too short for everything the side column holds, the list
        // gives way down to one message rather than push a card out of view.
        scroll_->setMinimumHeight(tall ? 180 : 84);
        if (!tall) scroll_->setMaximumHeight(180);
        // A tall list takes whatever the calls above it leave, and asks for no more than its least.
        scroll_->setHeightHint(180);
        scroll_->setSizePolicy(QSizePolicy::Preferred, tall ? QSizePolicy::Expanding : QSizePolicy::Preferred);
        scroll_->setWidget(listHost);
        content()->addWidget(scroll_, tall ? 1 : 0);
        // The end stays in view while the reader is there, and comes back into view whenever a
        // newer message arrives.
        connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            // Within 4 pixels of the end counts as being there: with a maximum of 400, 396 still
            // sticks and 395 does not. A growing list raises the maximum and not the value, so the
            // flag still tells where the reader was when rangeChanged asks.
            stickToEnd_ = value >= scroll_->verticalScrollBar()->maximum() - 4;
        });
        connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
            if (stickToEnd_) scroll_->verticalScrollBar()->setValue(max);
        });
    }
    content()->addWidget(divider());

    auto* composer = new QVBoxLayout;
    composer->setContentsMargins(14, 14, 14, 14);
    composer->setSpacing(10);
    // Each reply keeps its size; the panel's fixed width holds all five.
    auto* replies = new QHBoxLayout;
    replies->setSpacing(6);
    for (const QString& reply : quickReplies()) {
        auto* button = new StyledButton(reply, SecondaryButtonStyle(28));
        // reply is captured by value. A quick reply goes out at once and leaves a draft in the
        // field untouched.
        connect(button, &QAbstractButton::clicked, this,
                [this, reply] { showWhyNotSent(station_.sendMessage(reply)); });
        replies->addWidget(button);
    }
    replies->addStretch();
    composer->addLayout(replies);
    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    field_ = new QLineEdit;
    send_ = new QPushButton(QStringLiteral("Send"));
    send_->setFocusPolicy(Qt::TabFocus);
    // Matches the empty field; textChanged keeps the button in step from here on, also when send()
    // clears the field.
    send_->setEnabled(false);
    entry->addWidget(field_, 1);
    entry->addWidget(send_);
    composer->addLayout(entry);
    notSent_ = plainLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::red);
    notSent_->setWordWrap(true);
    notSent_->hide();
    composer->addWidget(notSent_);
    content()->addLayout(composer);

    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { send_->setEnabled(canSend(text)); });
    connect(field_, &QLineEdit::returnPressed, this, &MessagesPanel::send);
    connect(send_, &QPushButton::clicked, this, &MessagesPanel::send);
    // activated comes from the user's choice and not from setCurrentIndex. The key's prefix tells
    // the kind, 6 characters for "party:" and 8 for "station:", so "station:12" gives 12. "Pick
    // who" has an empty key and clears the target.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QString key = picker_->itemData(index).toString();
        std::optional<Target> target;
        if (key.startsWith(QLatin1String("party:")))
            target = Target::forParty(key.mid(6).toStdString());
        else if (key.startsWith(QLatin1String("station:")))
            target = Target::forStation(key.mid(8).toUInt());
        station_.setMessageTarget(target);
    });
    refresh();
}

int MessagesPanel::listPosition() const {
    return scroll_ ? scroll_->verticalScrollBar()->value() : 0;
}
int MessagesPanel::listEnd() const {
    return scroll_ ? scroll_->verticalScrollBar()->maximum() : 0;
}

QAbstractButton* MessagesPanel::row(std::uint64_t messageId) const {
    return static_cast<QAbstractButton*>(rows_.find(messageId));
}

bool MessagesPanel::showsEmptyText() const {
    // isHidden() tells whether the text itself was hidden, so the answer holds even while the
    // whole panel is off screen, where isVisible() would be false.
    return !emptyText_->isHidden();
}

QString MessagesPanel::whyNotSent() const {
    return notSent_->isHidden() ? QString() : notSent_->text();
}

void MessagesPanel::send() {
    // A message that did not go out stays in the field, to be sent again as it is.
    if (showWhyNotSent(station_.sendMessage(field_->text()))) return;
    field_->clear();
}

bool MessagesPanel::showWhyNotSent(const std::optional<QString>& why) {
    // Not sent because the target waits for its person: the panel says so already.
    whyNotSent_ = why == station_.messageTargetNotice() ? std::nullopt : why;
    showNotice();
    // The answer follows why, not whyNotSent_: a message held back for the reason already on show
    // was still not sent, and send() must keep its draft.
    return why.has_value();
}

void MessagesPanel::showNotice() {
    // The reason for a failed message goes before the target's notice. With neither, the label is
    // hidden but keeps its old text, so whyNotSent() has to test isHidden() first.
    const std::optional<QString> notice =
        whyNotSent_ ? whyNotSent_ : station_.messageTargetNotice();
    if (notice && notSent_->text() != *notice) notSent_->setText(*notice);
    notSent_->setVisible(notice.has_value());
}

void MessagesPanel::rebuildPicker() {
    // Entries as (text, key); the separator sits between the parties and the people.
    std::vector<std::pair<QString, QString>> parties{{QStringLiteral("Pick who"), QString()}};
    for (const auto& party : station_.crewParties())
        parties.emplace_back(toQString(party.name), QStringLiteral("party:") + toQString(party.id));
    std::vector<std::pair<QString, QString>> people;
    for (const auto& person : station_.crew())
        people.emplace_back(toQString(person.name), QStringLiteral("station:%1").arg(person.id));

    // The texts and keys in order, with "|" between parties and people, stand for the picker's
    // contents. If they are unchanged the picker is left alone, so a refresh does not rebuild it
    // in the middle of a choice. At first the property is unset and reads as an empty list, which
    // differs from this one.
    QStringList signature;
    for (const auto& [text, key] : parties) signature << text << key;
    signature << QStringLiteral("|");
    for (const auto& [text, key] : people) signature << text << key;
    if (picker_->property("entries").toStringList() == signature) return;

    // Clearing and refilling moves the current entry. The block keeps that from being signalled as
    // a change, and showTargetInPicker has to run afterwards to set the entry again.
    const QSignalBlocker block(picker_);
    picker_->clear();
    for (const auto& [text, key] : parties) picker_->addItem(text, key);
    picker_->insertSeparator(picker_->count());
    for (const auto& [text, key] : people) picker_->addItem(text, key);
    picker_->setProperty("entries", signature);
}

void MessagesPanel::showTargetInPicker() {
    QString key;
    if (const auto& target = station_.messageTarget()) {
        if (const auto* party = std::get_if<Target::party>(&target->value))
            key = QStringLiteral("party:") + toQString(party->id);
        else
            key = QStringLiteral("station:%1").arg(std::get<Target::station>(target->value).id);
    }
    // Looked up by key, since the separator takes an index too. No target means an empty key,
    // which finds "Pick who" at 0; a target whose entry is gone ends there as well, without a
    // change to the station's target.
    int index = picker_->findData(key);
    if (index < 0) index = 0;
    if (picker_->currentIndex() != index) {
        const QSignalBlocker block(picker_);
        picker_->setCurrentIndex(index);
    }
}

void MessagesPanel::refresh() {
    // Why the last message was not sent holds only until the station is connected again.
    if (station_.connected()) whyNotSent_.reset();
    showNotice();
    rebuildPicker();
    showTargetInPicker();
    const auto& target = station_.messageTarget();
    const QString placeholder =
        messagePlaceholder(target ? std::optional(toQString(station_.targetName(*target))) : std::nullopt);
    if (field_->placeholderText() != placeholder) field_->setPlaceholderText(placeholder);

    std::vector<intercom_engine::TextMessage> shown;
    if (const auto& snapshot = station_.snapshot()) {
        const auto& all = snapshot->messages;
        // The last shown_ messages: 12 with a limit of 5 start at index 7. The sizes are compared
        // first because they are unsigned, and 3 - 5 would wrap round to a huge number.
        const std::size_t first = all.size() > shown_ ? all.size() - shown_ : 0;
        shown.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    }
    emptyText_->setVisible(shown.empty());
    // Newer means a higher id than the newest one shown so far, so messages that change or drop
    // out do not pull the reader down. This relies on ids rising with time.
    const bool newerArrived = !shown.empty() && shown.back().id > newestShown_;
    if (newerArrived) newestShown_ = shown.back().id;
    const auto parties = station_.crewParties();
    // Refers to the local parties, so it must not be kept beyond this call.
    auto update = [&parties](QWidget* widget, const intercom_engine::TextMessage& message) {
        static_cast<MessageRow*>(widget)->show(messageHeader(message, parties), message.undelivered,
                                               message);
    };
    rows_.sync(
        shown, [](const intercom_engine::TextMessage& m) { return m.id; },
        [this, update](const intercom_engine::TextMessage& message) -> QWidget* {
            auto* row = new MessageRow;
            // The message is read from the row at the click, so the reply goes by what the row
            // last showed, not by what it was built with.
            connect(row, &QAbstractButton::clicked, this,
                    [this, row] { station_.replyTo(row->message()); });
            update(row, message);
            return row;
        },
        update);
    if (newerArrived && scroll_) {
        // The new range comes with the next layout pass; rangeChanged then scrolls to it.
        stickToEnd_ = true;
        scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
    }
}

}  // namespace talvane

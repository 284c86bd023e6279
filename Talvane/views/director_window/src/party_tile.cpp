/*
 * Draws one party's tile for the director and turns clicks on its two keys into calls on the
 * station. The tile keeps no talk or listen state of its own: refresh() reads the station, derives
 * a look and status from it, and hands each key a complete face to paint. A click only calls the
 * station, so the tile's look changes when refresh() runs, not in the click handler. The keys
 * paint themselves by hand and report their state to accessibility clients through a custom
 * interface.
 */
#include "director_window/party_tile.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "director/director_station.hpp"
#include "director_window/director_texts.hpp"
#include "kit/colour_dot.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

using namespace director_view;

// Left free on both sides of a key's content. The wrapping, the fit check and the minimum width
// all subtract or add it twice, so they must keep using the same value.
constexpr int textInset = 8;
constexpr int symbolGap = 6;

// A symbol standing alone is drawn at 20, one beside text at 16.
int symbolSizeFor(const FaceKey::Face& face) { return face.text.isEmpty() ? 20 : 16; }

}  // namespace

namespace {

// A key's state is its accessible value, as a switch's would be, rather than part of its name.
class FaceKeyAccessible : public QAccessibleWidget {
  public:
    explicit FaceKeyAccessible(QWidget* key) : QAccessibleWidget(key, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        const auto* key = static_cast<const FaceKey*>(widget());
        if (t == QAccessible::Value) return key->accessibleValue();
        // A key without text, such as a symbol-only one, has an empty name here unless
        // setAccessibleName() was called.
        if (t == QAccessible::Name && key->accessibleName().isEmpty()) return key->text();
        return QAccessibleWidget::text(t);
    }
    // Only the press is offered, which matches the one action that doAction() carries out.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) static_cast<FaceKey*>(widget())->click();
    }
};

QAccessibleInterface* faceKeyAccessible(const QString& className, QObject* object) {
    // The string must equal the class name in the meta-object, namespace included; otherwise keys
    // silently fall back to Qt's ordinary button interface. The match is also what makes the casts
    // to FaceKey valid.
    if (className == QLatin1String("talvane::FaceKey") && object && object->isWidgetType())
        return new FaceKeyAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

FaceKey::FaceKey(QWidget* parent) : WithFocusRing(parent) {
    // A static local is initialised once, so the factory is installed with the first key and not
    // again for later ones. The comma expression exists to give that initialiser a value.
    static const bool installed = (QAccessible::installFactory(faceKeyAccessible), true);
    (void)installed;
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void FaceKey::setAccessibleValue(const QString& value) {
    // refresh() sets the value every time it runs; without this check each run would announce a
    // change to screen readers.
    if (value == accessibleValue_) return;
    accessibleValue_ = value;
    // Kept as the description too, for readers that do not ask for values.
    setAccessibleDescription(value);
    QAccessibleValueChangeEvent changed(this, value);
    QAccessible::updateAccessibility(&changed);
}

void FaceKey::setFace(const Face& face) {
    // Callers may pass a freshly built face at any time; an equal one costs no repaint.
    if (face == face_) return;
    face_ = face;
    // The button's own text is kept in step because the accessible name falls back to it, while
    // painting uses the face.
    setText(face.text);
    update();
}

QStringList FaceKey::textLines() const {
    if (face_.text.isEmpty()) return {};
    // With text and a symbol, a key 120 wide leaves 120 - 16 - (16 + 6) = 82 for the text; without
    // a symbol it leaves 104.
    const qreal room = width() - 2 * textInset - (face_.symbol.isEmpty() ? 0 : symbolSizeFor(face_) + symbolGap);
    return wrappedLines(face_.text, face_.font, room, 2, false);
}

bool FaceKey::showsWholeText() const {
    // Must stay the same sum as in textLines(), or the check would judge lines against a width
    // they were not wrapped for. A key without text has no lines and counts as showing everything.
    const qreal room = width() - 2 * textInset - (face_.symbol.isEmpty() ? 0 : symbolSizeFor(face_) + symbolGap);
    const QFontMetricsF metrics(face_.font);
    const QStringList lines = textLines();
    return std::all_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return metrics.horizontalAdvance(line) <= room; }) &&
           metrics.lineSpacing() * static_cast<qreal>(lines.size()) <= height();
}

QSize FaceKey::minimumSizeHint() const {
    // The longest word on a line of its own.
    const QFontMetricsF metrics(face_.font);
    qreal word = 0;
    for (const QString& part : face_.text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        word = std::max(word, metrics.horizontalAdvance(part));
    const qreal symbol = face_.symbol.isEmpty() ? 0 : symbolSizeFor(face_) + (face_.text.isEmpty() ? 0 : symbolGap);
    // A longest word of 70.2 without a symbol gives 71 + 16 = 87. The height of 0 leaves that
    // dimension to minimumSize().
    return QSize(qCeil(word + symbol) + 2 * textInset, 0).expandedTo(minimumSize());
}

void FaceKey::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border = face_.border.resolved();
    // A pen straddles its path, so the shape moves in by half the border to keep the outer half of
    // the stroke inside the widget. A fully transparent border takes no room.
    const qreal inset = border.alpha() ? face_.borderWidth / 2 : 0;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(area, 12, 12);
    painter.fillPath(shape, face_.fill.resolved());
    if (border.alpha()) {
        painter.setPen(QPen(border, face_.borderWidth));
        painter.drawPath(shape);
    }
    const int symbolSize = symbolSizeFor(face_);
    const QFontMetricsF metrics(face_.font);
    const bool hasSymbol = !face_.symbol.isEmpty();
    const QStringList lines = textLines();
    const qreal gap = hasSymbol && !lines.isEmpty() ? symbolGap : 0;
    qreal textWidth = 0;
    for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const qreal contentWidth = (hasSymbol ? symbolSize + gap : 0) + textWidth;
    // Symbol and text are centred as one block: at width 100, with a 16 symbol, a gap of 6 and
    // text 40 wide, the block is 62, so the symbol starts at 19 and the text at 41.
    qreal x = (width() - contentWidth) / 2;
    const QColor ink = face_.textColour.resolved();
    if (hasSymbol) {
        painter.drawPixmap(QPointF(x, (height() - symbolSize) / 2.0),
                           symbolPixmap(face_.symbol, ink, symbolSize, devicePixelRatioF()));
        x += symbolSize + gap;
    }
    painter.setFont(face_.font);
    painter.setPen(ink);
    const qreal lineHeight = metrics.lineSpacing();
    qreal y = (height() - lineHeight * static_cast<qreal>(lines.size())) / 2;
    for (const QString& line : lines) {
        // Each line centred under the one above.
        const qreal lineX = x + (textWidth - metrics.horizontalAdvance(line)) / 2;
        painter.drawText(QRectF(lineX, y, metrics.horizontalAdvance(line) + 1, lineHeight),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
        y += lineHeight;
    }
    if (showsFocusRing()) {
        painter.setPen(QPen(Palette::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // Drawn last so that it lies over the fill, 2 inside the shape; the radius drops from 12
        // to 10 to keep the corners parallel.
        painter.drawRoundedRect(area.adjusted(2, 2, -2, -2), 10, 10);
    }
}

// Repeats the constructor's margins, spacings, fonts and key height, so a change there must be
// made here too. With a heading of 24 and a status line of 16 it gives 16 + 24 + 12 + 16 + 12 + 64
// + 16 = 160.
int DirectorTile::naturalHeight() {
    const int heading = std::max({12, QFontMetrics(Typeface::display(20, QFont::Bold)).height(),
                                  QFontMetrics(Typeface::mono(10, QFont::Medium)).height()});
    const int status = QFontMetrics(Typeface::sans(13, QFont::Normal)).height();
    return 16 + heading + 12 + status + 12 + 64 + 16;
}

// The station is held by reference and must outlive the tile.
DirectorTile::DirectorTile(DirectorStation& station, intercom_engine::PartyState party,
                           QWidget* parent)
    : QWidget(parent), station_(station), party_(std::move(party)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new ColourDot(12);
    name_ = new ElidedLabel;
    name_->setFont(Typeface::display(20, QFont::Bold));
    // Ignored lets the label shrink below its text's width, so a long name does not force the tile
    // wider.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont badge = Typeface::mono(10, QFont::Medium);
    badge.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    space_ = plainLabel(QStringLiteral("SPACE"), badge, Palette::inkSecondary);
    header->addWidget(dot_);
    header->addWidget(name_, 1);
    header->addWidget(space_);
    column->addLayout(header);

    status_ = new ElidedLabel;
    status_->setFont(Typeface::sans(13, QFont::Normal));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(status_);

    auto* keys = new QHBoxLayout;
    keys->setSpacing(8);
    talk_ = new FaceKey;
    talk_->setMinimumHeight(64);
    talk_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    listen_ = new FaceKey;
    listen_->setFixedSize(56, 64);
    keys->addWidget(talk_);
    keys->addWidget(listen_);
    column->addLayout(keys);

    // The id is read at the time of the click, so the keys follow whichever party setParty()
    // stored last.
    connect(talk_, &QAbstractButton::clicked, this, [this] { station_.toggleTalk(party_.id); });
    connect(listen_, &QAbstractButton::clicked, this, [this] { station_.toggleListen(party_.id); });
    // Comes last because it writes to all the child widgets created above.
    refresh();
}

void DirectorTile::setParty(const intercom_engine::PartyState& party) {
    // An equal party skips the refresh, so a change in the station alone does not reach the tile
    // through this method.
    if (party == party_) return;
    party_ = party;
    refresh();
}

QString DirectorTile::statusText() const {
    return status_->text();
}
bool DirectorTile::showsSpaceBadge() const {
    // isHidden() reports the badge's own flag, so the answer holds even while the tile itself is
    // not on screen.
    return !space_->isHidden();
}

void DirectorTile::refresh() {
    colour_ = partyColour(party_.color);
    const bool talk = station_.talk().count(party_.id) > 0;
    const bool listen = station_.listen().count(party_.id) > 0;
    const bool selected = station_.selectedParty() == party_.id;
    const bool waiting = station_.waitingForVoice(party_.id);

    static_cast<ColourDot*>(dot_)->setColour(colour_);
    const QString name = toQString(party_.name);
    if (name_->text() != name) name_->setText(name);
    space_->setVisible(selected);

    // Names of the crew members whose talking list contains this party, in crew order.
    std::vector<std::string> talkers;
    for (const auto& person : station_.crew())
        if (std::find(person.talking.begin(), person.talking.end(), party_.id) !=
            person.talking.end())
            talkers.push_back(person.name);
    const TileStatus status = tileStatus(talkers, listen);
    if (status_->text() != status.text) status_->setText(status.text);
    setTextColour(status_, status.inPartyColour ? Shade(colour_) : Shade(Palette::inkSecondary));

    const TileLook look = tileLook(talk, selected, waiting);
    // The pale fill is a copy at 20% opacity, leaving colour_ solid for the dot, the listen key
    // and the border. When a look is both lit and pale, lit wins.
    QColor pale = colour_;
    pale.setAlphaF(0.2f);
    talk_->setFace({look.talkText,
                    {},
                    Typeface::display(20, QFont::ExtraBold),
                    look.talkLit ? Shade(Qt::white) : Shade(Palette::ink),
                    look.talkLit    ? Shade(colour_)
                    : look.talkPale ? Shade(pale)
                                    : Shade(Palette::sunken),
                    Qt::transparent,
                    0});
    talk_->setAccessibleName(QStringLiteral("Talk to ") + name);
    talk_->setAccessibleValue(look.talkAccessibleValue);
    listen_->setFace({{},
                      listen ? QStringLiteral("ear.fill") : QStringLiteral("ear"),
                      {},
                      listen ? Shade(colour_) : Shade(Palette::inkSecondary),
                      Palette::surface,
                      listen ? Shade(colour_) : Shade(Palette::inkTertiary),
                      1});
    listen_->setAccessibleName(QStringLiteral("Listen to ") + name);
    listen_->setAccessibleValue(listen ? QStringLiteral("On") : QStringLiteral("Off"));

    Shade border;
    switch (look.border) {
        case TileLook::Border::PartyColour:
            border = colour_;
            break;
        case TileLook::Border::InkTertiary:
            border = Palette::inkTertiary;
            break;
        case TileLook::Border::Line:
            border = Palette::line;
            break;
    }
    // Only the tile's own border needs this repaint; the labels and keys were updated above.
    if (border != borderColour_ || look.borderWidth != borderWidth_) {
        borderColour_ = border;
        borderWidth_ = look.borderWidth;
        update();
    }
}

void DirectorTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the border width, so a border of 2 moves the shape in by 1 and is not clipped at the
    // tile's edge.
    const qreal inset = borderWidth_ / 2.0;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 20, 20);
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(borderColour_.resolved(), borderWidth_));
    painter.drawPath(shape);
}

}  // namespace talvane

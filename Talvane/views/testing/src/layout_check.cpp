#include "views_testing/layout_check.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayoutItem>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextDocument>

#include "director_window/party_tile.hpp"
#include "kit/brand_card.hpp"
#include "kit/elided_label.hpp"
#include "kit/picker.hpp"
#include "kit/scroll_area.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"

namespace talvane::gallery {
namespace {

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString shortText(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.size() > 40 ? text.left(39) + QChar(0x2026) : text;
}

QString nameOf(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (text.isEmpty()) text = widget->accessibleName();
    if (!text.isEmpty()) name += QStringLiteral(" \"") + shortText(text) + QLatin1Char('"');
    return name;
}

QString pathOf(const QWidget* widget, const QWidget* window) {
    QStringList parts;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) parts.prepend(nameOf(w));
    return parts.join(QStringLiteral(" > "));
}

// The rectangle a widget takes in its parent's layout: its geometry less the room a style gives
// it outside its footprint (a card's shadow).
QRect footprint(QWidget* widget) { return QWidgetItem(widget).geometry(); }

const QAbstractScrollArea* scrollAreaOfViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget ? widget->parentWidget() : nullptr);
    return area && area->viewport() == widget ? area : nullptr;
}

class Checker {
  public:
    explicit Checker(QWidget* window) : window_(window) {}

    std::vector<LayoutFault> run() {
        visit(window_);
        checkBarsOnCards();
        checkCallsInView();
        return std::move(faults_);
    }

    // A popover or menu stays inside the available area of its screen, where all of it can be
    // reached; inside, it is checked as a window of its own.
    std::vector<LayoutFault> runOnPopup() {
        const QScreen* screen = QGuiApplication::screenAt(window_->geometry().center());
        if (!screen) screen = window_->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        // Its own rectangle: a popup has no frame of the desktop's around it.
        const QRect at = window_->geometry();
        if (!available.contains(at))
            faults_.push_back({QString(), QStringLiteral("leaves the screen: %1 on a screen of %2")
                                                    .arg(rectText(at), rectText(available))});
        return run();
    }

  private:
    void fault(const QWidget* widget, const QString& problem) { faults_.push_back({pathOf(widget, window_), problem}); }

    void visit(QWidget* parent) {
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() || !child->isVisible()) continue;
            checkPlace(parent, child);
            checkNesting(child);
            checkText(child);
            checkSqueeze(child);
            checkRowsShown(child);
            visit(child);
        }
    }

    void checkPlace(QWidget* parent, QWidget* child) {
        const QRect r = footprint(child);
        if (r.width() <= 0 || r.height() <= 0) return;
        const QRect bounds = parent->rect();
        if (const QAbstractScrollArea* area = scrollAreaOfViewport(parent)) {
            // A scroll area's content may run past the area only where the area scrolls to it.
            const int wider = r.right() - bounds.right();
            if (wider > 0 && (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ||
                              area->horizontalScrollBar()->maximum() < wider))
                fault(child, QStringLiteral("is %1 wider than its scroll area, which does not scroll sideways")
                                 .arg(wider));
            const int taller = r.bottom() - bounds.bottom();
            if (taller > 0 && area->verticalScrollBar()->maximum() < taller)
                fault(child, QStringLiteral("is %1 taller than its scroll area can scroll").arg(taller));
            return;
        }
        if (!bounds.contains(r))
            fault(child, QStringLiteral("lies outside %1 (%2 in %3)").arg(nameOf(parent), rectText(r), rectText(bounds)));
    }

    // One scroll area never holds another: a wheel would move the wrong one, and two bars stand
    // side by side. (A text box or a list that scrolls its own lines is a control, not an area.)
    void checkNesting(QWidget* widget) {
        if (!qobject_cast<QScrollArea*>(widget)) return;
        for (QWidget* up = widget->parentWidget(); up && up != window_; up = up->parentWidget())
            if (qobject_cast<QScrollArea*>(up)) {
                fault(widget, QStringLiteral("scrolls inside another scroll area"));
                return;
            }
    }

    void checkText(QWidget* widget) {
        // A key's text is a state ("Speak to talk"): it wraps and is never shortened.
        if (auto* key = qobject_cast<FaceKey*>(widget)) {
            if (!key->showsWholeText())
                fault(key, QStringLiteral("shows only part of its text at %1×%2").arg(key->width()).arg(key->height()));
            return;
        }
        if (auto* box = qobject_cast<QComboBox*>(widget); box && !box->isEditable() && !qobject_cast<Picker*>(box)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.currentText = box->currentText();
            const QRect field =
                box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
            const int needed = box->fontMetrics().horizontalAdvance(box->currentText());
            if (needed > field.width())
                fault(box, QStringLiteral("needs %1 for its text and has %2").arg(needed).arg(field.width()));
            return;
        }
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label || label->text().isEmpty() || qobject_cast<ElidedLabel*>(label)) return;
        const int inset = label->margin() + std::max(0, label->indent());
        const QRect room = label->contentsRect().adjusted(inset, label->margin(), -inset, -label->margin());
        if (room.width() <= 0 || room.height() <= 0) {
            fault(label, QStringLiteral("has no room for its text"));
            return;
        }
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        QSize needed;
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(label->text());
            if (label->wordWrap()) document.setTextWidth(room.width());
            needed = QSize(qCeil(label->wordWrap() ? document.idealWidth() : document.size().width()),
                           qCeil(document.size().height()));
        } else if (label->wordWrap()) {
            needed = label->fontMetrics()
                         .boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text())
                         .size();
        } else {
            needed = label->fontMetrics().size(0, label->text());
        }
        if (needed.width() > room.width())
            fault(label, QStringLiteral("needs %1 for its text and has %2").arg(needed.width()).arg(room.width()));
        else if (needed.height() > room.height())
            fault(label, QStringLiteral("needs %1 in height for its text and has %2").arg(needed.height()).arg(room.height()));
    }

    // A control's text is cut when the control is narrower than it asks to be at the least.
    void checkSqueeze(QWidget* widget) {
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget)) return;
        if (qobject_cast<FaceKey*>(widget)) return;  // its text has its own rule
        const QSize least = widget->minimumSizeHint();
        if (!least.isValid()) return;
        if (widget->width() < least.width() && !qobject_cast<QComboBox*>(widget))
            fault(widget, QStringLiteral("is %1 wide and needs %2").arg(widget->width()).arg(least.width()));
        if (widget->height() < least.height())
            fault(widget, QStringLiteral("is %1 high and needs %2").arg(widget->height()).arg(least.height()));
    }

    // A list in a card keeps room for at least one of its rows (or 60 points of a taller one, such
    // as a long message): squeezed to nothing, the card shows its heading alone while it has rows
    // to show.
    void checkRowsShown(QWidget* widget) {
        auto* area = qobject_cast<QScrollArea*>(widget);
        if (!area || !area->widget() || !area->widget()->isVisible()) return;
        bool inCard = false;
        for (QWidget* up = area->parentWidget(); up && !inCard && up != window_; up = up->parentWidget())
            inCard = qobject_cast<BrandCard*>(up) != nullptr;
        if (!inCard) return;
        int lowest = 0;
        for (const QWidget* row : area->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (row->isVisible() && row->height() > 0 && (lowest == 0 || row->height() < lowest))
                lowest = row->height();
        if (lowest == 0) return;
        const int shown = qFloor(shownPart(area->viewport()).height());
        if (shown < std::min(lowest, 60))
            fault(area, QStringLiteral("shows none of its rows: %1 high, and its lowest row needs %2")
                            .arg(std::max(0, shown))
                            .arg(lowest));
    }

    // A scroll bar drawn over cards stays inside their rounded outline: a handle over a corner's
    // cut-away or the shadow strip below a card pokes out of it.
    void checkBarsOnCards() {
        const auto shown = [this](const QWidget* w) { return w->isVisibleTo(window_) && w->isVisible(); };
        for (SlimScrollBar* bar : window_->findChildren<SlimScrollBar*>()) {
            if (!shown(bar) || bar->height() <= 0) continue;
            const QRectF track = QRectF(bar->track()).adjusted(0.5, 0.5, -0.5, -0.5);
            for (BrandCard* card : window_->findChildren<BrandCard*>()) {
                if (!shown(card)) continue;
                const QPainterPath outline = card->outline();
                for (const QPointF end : {track.topLeft(), track.topRight(), track.bottomLeft(), track.bottomRight()}) {
                    const QPointF at = card->mapFrom(window_, bar->mapTo(window_, end));
                    if (shownPart(card).contains(at) && !outline.contains(at)) {
                        fault(bar, QStringLiteral("runs past the rounded outline of %1 at %2,%3")
                                       .arg(pathOf(card, window_))
                                       .arg(qRound(at.x()))
                                       .arg(qRound(at.y())));
                        break;
                    }
                }
            }
        }
    }

    // Every incoming call can be answered where it stands: the caller's name, Decline and Answer
    // are whole in view, or a count that is whole in view says how many calls wait (the cards
    // then scroll under it). The count stands beside the cards: over one, it hides what it counts.
    void checkCallsInView() {
        for (CallsPanel* panel : window_->findChildren<CallsPanel*>()) {
            if (!panel->isVisible()) continue;
            const QStringList calls = panel->callKeys();
            if (calls.isEmpty()) continue;
            const QString waiting = shared_view::callsWaitingText(calls.size());
            bool counted = false;
            for (QWidget* count : readersOf(waiting)) {
                if (const BrandCard* card = cardUnder(count)) {
                    fault(count, QStringLiteral("stands over %1").arg(pathOf(card, window_)));
                    continue;
                }
                counted = counted || shownPart(count).toRect() == count->rect();
            }
            if (counted) continue;
            for (const QString& key : calls)
                for (QWidget* part : panel->answerParts(key)) {
                    const QRect shown = shownPart(part).toRect();
                    if (shown == part->rect()) continue;
                    fault(
                        part,
                        QStringLiteral(
                            "is out of view (%1 of %2 shown) with %3 and no count of them in view")
                            .arg(shown.isEmpty() ? QStringLiteral("nothing") : rectText(shown),
                                 rectText(part->rect()), waiting));
                }
        }
    }

    // The shown widgets that read `text`: a label by its text, a chip or key by its accessible
    // name.
    QWidgetList readersOf(const QString& text) const {
        QWidgetList readers;
        for (QWidget* widget : window_->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            if ((label ? label->text() : widget->accessibleName()) == text) readers << widget;
        }
        return readers;
    }

    // A shown card that the shown part of `widget` covers some of, other than one it stands in.
    const BrandCard* cardUnder(const QWidget* widget) const {
        const QRectF over =
            QRectF(shownPart(widget)).translated(widget->mapTo(window_, QPoint(0, 0)));
        for (const BrandCard* card : window_->findChildren<BrandCard*>()) {
            if (!card->isVisible() || card->isAncestorOf(widget) || widget->isAncestorOf(card))
                continue;
            const QRectF outline = card->outline().boundingRect() & shownPart(card);
            if (outline.translated(card->mapTo(window_, QPoint(0, 0))).intersects(over))
                return card;
        }
        return nullptr;
    }

    // What the ancestors up to the window leave of a widget (a scroll area's viewport clips it).
    QRectF shownPart(const QWidget* widget) const {
        QRect part = widget->rect();
        for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            part &= QRect(widget->mapFrom(window_, up->mapTo(window_, QPoint(0, 0))), up->size());
            if (up == window_) break;
        }
        return part;
    }

    QWidget* window_;
    std::vector<LayoutFault> faults_;
};

}  // namespace

std::vector<LayoutFault> findLayoutFaults(QWidget* window) {
    std::vector<LayoutFault> faults = Checker(window).run();
    // The popovers and menus the window opened: their parents lead to it.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || top->windowType() != Qt::Popup) continue;
        bool opened = false;
        for (QWidget* up = top->parentWidget(); up && !opened; up = up->parentWidget()) opened = up == window;
        if (!opened) continue;
        for (LayoutFault& f : Checker(top).runOnPopup()) {
            f.widget = f.widget.isEmpty() ? nameOf(top) : nameOf(top) + QStringLiteral(" > ") + f.widget;
            faults.push_back(std::move(f));
        }
    }
    return faults;
}

QString describe(const std::vector<LayoutFault>& faults) {
    QStringList lines;
    for (const auto& f : faults) lines << f.widget + QStringLiteral(": ") + f.problem;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace talvane::gallery

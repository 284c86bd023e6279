/*
 * Shows the main window: a sidebar with one row per section, a footer, and a detail area that
 * holds the view of the current section. A click does not switch the view directly. It stores the
 * section in the host, whose mainSectionChanged signal leads to follow and showSection, so a
 * change made elsewhere takes the same path and the rows and the view can't disagree. The footer
 * is rewritten separately when the host's name or status changes.
 */
#include "main_window/talvane_window.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/rounded_fill.hpp"
#include "kit/scroll_area.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "main_window/crew_view.hpp"
#include "main_window/feeds_view.hpp"
#include "main_window/overview_view.hpp"
#include "main_window/settings_view.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {
// Declared ahead because the row's constructor installs this factory, while its body needs the
// complete row class and the accessible class built on it.
QAccessibleInterface* sidebarRowAccessible(const QString& className, QObject* object);
}  // namespace

// One section in the sidebar: number and title, on a raised surface when selected.
class SidebarRow : public QWidget {
    Q_OBJECT
  public:
    SidebarRow(TalvaneSection section, std::function<void()> click) : section_(section), click_(std::move(click)) {
        // A static local runs its initialiser once, so the first row installs the factory for all
        // of them. It comes before anything can ask for this row's accessible interface, because
        // Qt keeps the first one it creates for an object.
        static const bool installed = (QAccessible::installFactory(sidebarRowAccessible), true);
        (void)installed;
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(sectionTitle(section));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(10, 0, 10, 0);
        line->setSpacing(12);
        number_ = plainLabel(sectionNumber(section), Typeface::mono(12, QFont::Medium), Palette::inkSecondary);
        title_ = plainLabel(sectionTitle(section), Typeface::sans(15, QFont::Medium), Palette::ink);
        line->addWidget(number_);
        line->addWidget(title_, 1);
    }
    void setSelected(bool selected) {
        // polished_ lets the first call through even when it asks for the state the row already
        // has. A new row told false has selected_ false too, yet is styled once; the same call
        // again returns here.
        if (selected == selected_ && polished_) return;
        polished_ = true;
        selected_ = selected;
        setTextColour(number_, selected ? Palette::accentText : Palette::inkSecondary);
        title_->setFont(Typeface::sans(15, selected ? QFont::DemiBold : QFont::Medium));
        update();
        QAccessible::State changed;
        // These flags name the states that changed, not their new values, so both are true on
        // deselection as well. A reader then asks state() for the value, which is why selected_ is
        // set before the event goes out.
        changed.selected = true;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    void click() { click_(); }
    bool selected() const { return selected_; }
    TalvaneSection section() const { return section_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!selected_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixels centre the 1-pixel outline on whole pixels, and the extra 2 at the
        // bottom leave room for the shadow. In a row 40 high the box runs from 0.5 to 37.5 and its
        // shadow, moved down by 2, from 2.5 to 39.5, so neither is cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 2), 12, 12);
        p.fillPath(shadow, QColor(0, 0, 0, 15));
        QPainterPath shape;
        shape.addRoundedRect(box, 12, 12);
        p.fillPath(shape, Palette::surface());
        p.setPen(QPen(Palette::line(), 1));
        p.drawPath(shape);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The press counts on release and only inside the row, so dragging off before letting go
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    }

  private:
    TalvaneSection section_;
    std::function<void()> click_;
    QLabel* number_;
    QLabel* title_;
    bool selected_ = false;
    bool polished_ = false;
};

namespace {

// A row is a button to assistive technology, selectable and checkable, reporting as selected (and
// checked, for readers that announce only that) the section the window shows.
class SidebarRowAccessible : public QAccessibleWidget {
  public:
    explicit SidebarRowAccessible(SidebarRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The cast holds because the factory makes this object for sidebar rows only. The state is
        // read from the row on each request, so there is no copy to keep up to date.
        const bool selected = static_cast<const SidebarRow*>(widget())->selected();
        state.selectable = true;
        state.selected = selected;
        state.checkable = true;
        state.checked = selected;
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // A press from assistive technology runs the same callback as a mouse click, so both take
        // the route through the host.
        if (action == pressAction()) static_cast<SidebarRow*>(widget())->click();
    }
};

QAccessibleInterface* sidebarRowAccessible(const QString& className, QObject* object) {
    // Qt passes the class name with its namespace, as recorded by Q_OBJECT. Renaming or moving the
    // class without changing this string would leave the rows as ordinary widgets to a screen
    // reader.
    if (className == QLatin1String("talvane::SidebarRow") && object && object->isWidgetType())
        return new SidebarRowAccessible(static_cast<SidebarRow*>(object));
    return nullptr;
}

class Fill : public QWidget {
  public:
    // Keeps the function, not a colour, and calls it on each paint, so a repaint uses whatever the
    // palette returns at that moment.
    explicit Fill(QColor (*colour)()) : colour_(colour) {}

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_()); }

  private:
    QColor (*colour_)();
};

}  // namespace

// The footer's "TALVANE <version> · <address>", selectable for copying. Too long for one line it
// breaks before the " · ", so the address stands whole on the second line with its dot.
class FooterLine : public QLabel {
  public:
    explicit FooterLine(const QFont& font) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setTextColour(this, Palette::inkSecondary);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setWordWrap(true);
        // Ignoring the width hint lets the sidebar alone decide the width. Otherwise the text
        // would influence the width that fit() measures it against.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setLine(const QString& line) {
        if (line == line_) return;
        line_ = line;
        fit();
    }
    // Returns the line as it was set; text() may hold the version with a line break in it.
    const QString& line() const { return line_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The width is known only after layout and can change later, so the break is decided again
        // on each resize.
        fit();
    }

  private:
    void fit() {
        const QString separator = QStringLiteral(" \u00B7 ");
        const qsizetype at = line_.lastIndexOf(separator);
        const bool oneLine = at < 0 || fontMetrics().horizontalAdvance(line_) <= contentsRect().width();
        // Left and right parts meet at the last separator, whose leading space gives way to the
        // line break. For "A · B" the separator is at 1, so left(1) gives "A", mid(2) gives "· B",
        // and the dot opens the second line.
        const QString shown = oneLine ? line_ : line_.left(at) + QLatin1Char('\n') + line_.mid(at + 1);
        // Setting the text asks for a new layout, which can resize the label and bring it back
        // here. Skipping equal text ends that round.
        if (text() != shown) setText(shown);
    }
    QString line_;
};

namespace {

// Stands in for a section that another part of the application builds.
QWidget* placeholder(TalvaneSection section) {
    auto* view = new QWidget;
    auto* layout = column(view, 24);
    layout->addWidget(sectionHeader(sectionNumber(section), sectionTitle(section), sectionTitle(section), QString()));
    layout->addStretch(1);
    return view;
}

}  // namespace

TalvaneWindow::TalvaneWindow(TalvaneHost& talvane, bool scrollable, SectionMaker setupSections, QWidget* parent)
    : QWidget(parent), talvane_(talvane), scrollable_(scrollable), setupSections_(std::move(setupSections)) {
    setMinimumSize(980, 680);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* sidebar = new Fill(&Palette::sunken);
    sidebar->setFixedWidth(240);
    auto* side = column(sidebar, 24);
    side->setContentsMargins(20, 20, 20, 20);
    auto* header = row(10);
    header->addWidget(new AppMark(32, 9, 6));
    header->addWidget(plainLabel(QStringLiteral("Talvane"), Typeface::display(18, QFont::Black), Palette::ink));
    header->addStretch(1);
    side->addLayout(header);
    auto* list = column(4);
    for (TalvaneSection section : allSections()) {
        // The row gets a callback that only reports the choice. Its highlight comes later from
        // showSection.
        auto* sidebarRow = new SidebarRow(section, [this, section] { select(section); });
        rows_.push_back(sidebarRow);
        list->addWidget(sidebarRow);
    }
    side->addLayout(list);
    side->addStretch(1);
    auto* footer = column(4);
    footerName_ = elidedLabel(QString(), Typeface::sans(13, QFont::DemiBold), Palette::ink);
    QFont mono = Typeface::mono(10, QFont::Medium);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    footerLine_ = new FooterLine(mono);
    footer->addWidget(footerName_);
    footer->addWidget(footerLine_);
    side->addLayout(footer);
    outer->addWidget(sidebar);

    auto* hairline = new Fill(&Palette::line);
    hairline->setFixedWidth(1);
    outer->addWidget(hairline);

    detail_ = new QWidget;
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(40, 40, 40, 40);
    detailLayout_->setSpacing(0);
    detailLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    detail_->setMaximumWidth(1240);
    auto* stretched = new QWidget;
    auto* stretchedLayout = new QHBoxLayout(stretched);
    stretchedLayout->setContentsMargins(0, 0, 0, 0);
    // The detail takes the width up to its maximum. In a window 1600 wide, 240 for the sidebar and
    // 1 for the hairline leave 1359, of which the detail gets 1240 and 119 stays empty.
    stretchedLayout->addWidget(detail_, 1);
    // Beyond 1240 the extra width stays empty, on the trailing side.
    stretchedLayout->addStretch(0);
    if (scrollable_) {
        // The detail area's fill stays behind the scroll area, which paints nothing of its own.
        auto* area = new Fill(&Palette::background);
        auto* areaLayout = new QHBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        scroll_ = new ScrollArea;
        scroll_->setBarInsets(4, 4, 4);
        scroll_->setWidget(stretched);
        areaLayout->addWidget(scroll_);
        outer->addWidget(area, 1);
    } else {
        outer->addWidget(stretched, 1);
    }

    connect(&talvane_, &TalvaneHost::mainSectionChanged, this, &TalvaneWindow::follow);
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &TalvaneWindow::refreshFooter);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &TalvaneWindow::refreshFooter);
    refreshFooter();
    // The section may have been chosen before this window existed, and no signal will repeat that,
    // so the first view is built by a direct call once the detail area is ready.
    follow();
}

void TalvaneWindow::select(TalvaneSection section) { talvane_.setMainSection(rawValue(section)); }

void TalvaneWindow::follow() {
    // Until a section has been stored in the host, the window opens on the overview.
    const QString raw = talvane_.mainSection().value_or(QStringLiteral("overview"));
    showSection(shared_view::currentSection(raw));
}

void TalvaneWindow::showSection(TalvaneSection section) {
    // Choosing the current section again keeps its view, with drafts and scroll position. shown_
    // is needed because current_ already has some value before the first view exists, and a match
    // then would leave the window empty.
    if (shown_ && section == current_) return;
    shown_ = true;
    current_ = section;
    for (SidebarRow* r : rows_) r->setSelected(r->section() == section);
    // Only the current section's view exists: its drafts go with it.
    if (view_) {
        detailLayout_->removeWidget(view_);
        delete view_;
    }
    // The new view is made after the old one is gone and comes without a parent; adding it to the
    // layout hands it to the detail area.
    view_ = makeView(section);
    detailLayout_->addWidget(view_);
    // The scroll area outlives the views, so without this a new section would open as far down as
    // the last one was scrolled. Without scrolling there is no area to reset.
    if (scroll_) scroll_->verticalScrollBar()->setValue(0);
}

QWidget* TalvaneWindow::makeView(TalvaneSection section) {
    switch (section) {
        case TalvaneSection::overview:
            return new OverviewView(talvane_, [this](TalvaneSection s) { select(s); });
        case TalvaneSection::feeds: return new FeedsView(talvane_);
        case TalvaneSection::crew: return new CrewView(talvane_);
        case TalvaneSection::settings: return new SettingsView(talvane_);
        case TalvaneSection::parties:
        case TalvaneSection::tally:
            // These two sections come from the callback given to the constructor. With no
            // callback, or one that returns null, the placeholder keeps the section's heading in
            // place.
            if (setupSections_)
                if (QWidget* view = setupSections_(section, talvane_)) return view;
            return placeholder(section);
    }
    // Reached only by a value outside the listed cases. With no default label, a compiler can warn
    // when a new section has no case here.
    return placeholder(section);
}

void TalvaneWindow::refreshFooter() {
    footerName_->setFullText(talvane_.talvaneName());
    // The member footerLine hides the free function of the same name, so the namespace is written
    // out.
    footerLine_->setLine(main_view::footerLine(talvane_.status()));
}

QString TalvaneWindow::footerName() const { return footerName_->text(); }
QString TalvaneWindow::footerLine() const { return footerLine_->line(); }

// Asks the rows instead of current_, so it tells what the sidebar really shows. The overview is
// the answer when no row is selected.
TalvaneSection TalvaneWindow::highlightedSection() const {
    for (SidebarRow* r : rows_)
        if (r->selected()) return r->section();
    return TalvaneSection::overview;
}

// Returns null for a section without a row, so callers must check. The row stays owned by the
// sidebar.
QWidget* TalvaneWindow::sidebarRow(TalvaneSection section) const {
    for (SidebarRow* r : rows_)
        if (r->section() == section) return r;
    return nullptr;
}

}  // namespace talvane

#include "talvane_window.moc"

#include "main_window/overview_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "feeds/feed_runner.hpp"
#include "feeds/feed_store.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/side_by_side.hpp"
#include "kit/styled_button.hpp"
#include "kit/typeface.hpp"
#include "main_window/crew_view.hpp"
#include "shared/feed_row.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"
#include "show/show_config_store.hpp"
#include "show/show_rules.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {

// "<name> is ready.": the name in the display face, the last word in the serif, on at most two
// lines; a name too long for that is cut with "…". The name is outside text and goes in escaped.
class Headline : public QLabel {
  public:
    Headline() {
        setTextFormat(Qt::RichText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setFont(Typeface::display(56, QFont::Black));
        setTextColour(this, Palette::ink);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    void setParts(const QString& name, const QString& tail) {
        if (name == name_ && tail == tail_) return;
        name_ = name;
        tail_ = tail;
        setAccessibleName(name + QStringLiteral(" is ") + tail);
        relayout();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) relayout();
    }

  private:
    QString markup(const QString& name) const {
        const QFont serif = Typeface::serif(60);
        return QStringLiteral("<span style=\"letter-spacing:-1.2px\">%1 is </span>"
                              "<span style=\"font-family:'%2'; font-size:%3px; font-style:italic; font-weight:400; "
                              "letter-spacing:-1.2px\">%4</span>")
            .arg(name.toHtmlEscaped(), serif.family().toHtmlEscaped(), QString::number(serif.pixelSize() > 0 ? serif.pixelSize() : 60),
                 tail_);
    }
    void relayout() {
        const int width = std::max(200, this->width());
        const int twoLines = QFontMetrics(Typeface::serif(60)).lineSpacing() * 2 + 8;
        QString shown = name_;
        setText(markup(shown));
        // Shorten the name until the headline fits two lines.
        int limit = QFontMetrics(font()).horizontalAdvance(name_);
        while (heightForWidth(width) > twoLines && limit > 40) {
            limit = limit * 9 / 10;
            shown = QFontMetrics(font()).elidedText(name_, Qt::ElideRight, limit);
            setText(markup(shown));
        }
        const int needed = heightForWidth(width);
        setMinimumHeight(needed);
        setMaximumHeight(needed);
    }

    QString name_;
    QString tail_;
};

}  // namespace

OverviewStatTile::OverviewStatTile(QWidget* parent) : BrandCard(18, parent) {
    content()->setSpacing(8);
    label_ = new Eyebrow(std::nullopt, QString());
    content()->addWidget(label_, 0, Qt::AlignLeft);
    value_ = elidedLabel(QString(), Typeface::display(30, QFont::Black), Palette::ink);
    content()->addWidget(value_);
    auto* noteRow = row(6);
    dot_ = new StatusDot(Palette::inkSecondary);
    dot_->setFixedSize(8, 8);
    note_ = elidedLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    noteRow->addWidget(dot_, 0, Qt::AlignVCenter);
    noteRow->addWidget(note_, 1);
    content()->addLayout(noteRow);
}

void OverviewStatTile::set(const OverviewStat& stat) {
    if (stat == stat_ && !value_->text().isEmpty()) return;
    stat_ = stat;
    label_->set(std::nullopt, stat.label);
    value_->setFullText(stat.value);
    // The figure keeps its whole width (the tiles wrap first); only past a tile's whole width is
    // it shortened.
    value_->setMinimumWidth(std::min(value_->sizeHint().width(), 240));
    note_->setFullText(stat.note);
    dot_->setColor(stat.good ? Palette::green : Palette::inkSecondary);
}

OverviewView::OverviewView(TalvaneHost& talvane, std::function<void(TalvaneSection)> go, QWidget* parent)
    : QWidget(parent), talvane_(talvane), go_(std::move(go)), feedRows_(nullptr) {
    auto* layout = column(this, 32);

    auto* header = new QWidget;
    auto* headerLayout = column(header, 12);
    headerLayout->addWidget(new Eyebrow(QStringLiteral("01"), QStringLiteral("Overview")), 0, Qt::AlignLeft);
    headline_ = new Headline;
    headerLayout->addWidget(headline_);
    summary_ = wrappingLabel(QString(), Typeface::sans(20, QFont::Normal), Palette::inkSecondary);
    summary_->setMaximumWidth(620);
    headerLayout->addWidget(summary_);
    layout->addWidget(header);

    micBanner_ = warningBanner(kMicBanner);
    layout->addWidget(micBanner_);
    const ChangingBanner server = changingWarningBanner();
    serverBanner_ = server.widget;
    serverBannerText_ = server.text;
    layout->addWidget(serverBanner_);
    // "Ready" alone would pass a backup or the template for the show the director saved.
    const ChangingBanner load = changingWarningBanner();
    loadBanner_ = load.widget;
    loadBannerText_ = load.text;
    // The message names where a file was moved: it may be copied from here.
    loadBannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(loadBanner_);
    // "Ready" over a show the crew are not on would mislead: the parties listed here are not
    // those the phones join.
    otherShowBanner_ = warningBanner(otherShowRunningText());
    layout->addWidget(otherShowBanner_);

    // Four equal columns, two by two when a figure would not fit a quarter of the width.
    auto* grid = new SideBySide(16);
    for (auto*& tile : tiles_) {
        tile = new OverviewStatTile;
        grid->addWidget(tile);
    }
    layout->addLayout(grid);

    // Side by side while both fit, one under the other in a narrow window.
    auto* cards = new SideBySide(16);
    auto* feedsCard = new BrandCard(20);
    feedsCard->content()->setSpacing(14);
    auto* feedsTop = row(8);
    feedsTop->addWidget(cardTitle(QStringLiteral("Program feeds")));
    feedsTop->addStretch(1);
    addFeed_ = new StyledButton(QStringLiteral("Add feed"), SecondaryButtonStyle(36));
    feedsTop->addWidget(addFeed_);
    feedsCard->content()->addLayout(feedsTop);
    feedsHint_ = cardExplanation(
        QStringLiteral("Bring in the show: the ATEM's USB audio, a console aux, the LV1 over SoundGrid, or Dante."));
    feedsCard->content()->addWidget(feedsHint_);
    // Asked once, as the feeds section asks when it comes on screen: without an input there is
    // nothing to add here or there, so the button says so instead of leading to a disabled one.
    const bool hasInputs = !talvane_.audioInputs().empty();
    addFeed_->setEnabled(hasInputs);
    dimWhenDisabled(addFeed_);
    noInputs_ = wrappingLabel(QStringLiteral("No audio inputs found on this computer."),
                              Typeface::sans(14, QFont::Normal), Palette::red);
    noInputs_->setVisible(!hasInputs);
    feedsCard->content()->addWidget(noInputs_);
    feedsLayout_ = column(14);
    feedsCard->content()->addLayout(feedsLayout_);
    feedRows_ = KeyedWidgets<QString>(feedsLayout_);
    cards->addWidget(feedsCard);

    auto* phonesCard = new BrandCard(20);
    phonesCard->content()->setSpacing(14);
    phonesCard->content()->addWidget(cardTitle(QStringLiteral("Phones connect to")));
    phonesIntro_ = cardExplanation(QString());
    phonesCard->content()->addWidget(phonesIntro_);
    addressesLayout_ = column(6);
    phonesCard->content()->addLayout(addressesLayout_);
    cards->addWidget(phonesCard);
    layout->addLayout(cards);

    crew_ = new CrewTable(nullptr, nullptr);
    layout->addWidget(crew_);
    layout->addStretch(1);

    connect(addFeed_, &QAbstractButton::clicked, this, [this] {
        talvane_.feeds().add();
        go_(TalvaneSection::feeds);
    });
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &OverviewView::refresh);
    connect(&talvane_, &TalvaneHost::micAllowedChanged, this, &OverviewView::refresh);
    connect(&talvane_, &TalvaneHost::serverStateChanged, this, &OverviewView::refresh);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &OverviewView::refresh);
    connect(&talvane_.show(), &ShowConfigStore::configChanged, this, &OverviewView::refresh);
    connect(&talvane_.show(), &ShowConfigStore::applyingChanged, this, &OverviewView::refresh);
    connect(&talvane_.show(), &ShowConfigStore::loadMessageChanged, this, &OverviewView::refresh);
    connect(&talvane_.feeds(), &FeedStore::runnersChanged, this, &OverviewView::refreshFeeds);
    refresh();
    refreshFeeds();
}

void OverviewView::refresh() {
    const std::optional<TalvaneStatus> polled = talvane_.status();
    const OverviewServer server = overviewServer(talvane_.serverState(), polled);
    // Every figure below comes from the same state as the headline: a document the server no
    // longer stands behind is not shown as if it were current.
    const std::optional<TalvaneStatus> status = server.figuresShown ? polled : std::nullopt;
    const QString name = talvane_.talvaneName();

    static_cast<Headline*>(headline_)->setParts(name, server.headlineTail);
    summary_->setText(server.summary);

    micBanner_->setVisible(!talvane_.micAllowed());
    serverBanner_->setVisible(server.banner.has_value());
    serverBannerText_->setText(server.banner.value_or(QString()));
    const std::optional<QString>& loaded = talvane_.show().loadMessage();
    loadBanner_->setVisible(loaded.has_value());
    if (loadBannerText_->text() != loaded.value_or(QString()))
        loadBannerText_->setText(loaded.value_or(QString()));
    otherShowBanner_->setVisible(
        otherShowNote(talvane_.show().config(), talvane_.show().applying(), status).has_value());

    tiles_[0]->set(server.tile);
    tiles_[1]->set(crewStat(status));
    tiles_[2]->set(feedsStat(status));
    tiles_[3]->set(delayStat(status));

    phonesIntro_->setText(phonesIntro(name, status));
    const QStringList addresses = status ? status->addresses : QStringList{};
    if (addresses != addresses_) {
        addresses_ = addresses;
        while (QLayoutItem* item = addressesLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& address : addresses) {
            QLabel* line = plainLabel(address, Typeface::mono(15, QFont::Medium), Palette::ink);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            addressesLayout_->addWidget(line);
        }
    }
    crew_->setContent(status, {});
}

void OverviewView::refreshFeeds() {
    const auto runners = talvane_.feeds().runners();
    feedsHint_->setVisible(runners.empty());
    feedRows_.sync(
        runners, [](FeedRunner* r) { return r->configID().toString(); },
        [](FeedRunner* r) { return new FeedRow(*r, FeedRowLook{15, 13, 160, 0, false}); }, [](QWidget*, FeedRunner*) {});
}

QString OverviewView::headlineText() const { return headline_->accessibleName(); }
QString OverviewView::summaryText() const { return summary_->text(); }
bool OverviewView::showsMicBanner() const { return !micBanner_->isHidden(); }
bool OverviewView::showsServerBanner() const { return !serverBanner_->isHidden(); }
bool OverviewView::showsOtherShowBanner() const { return !otherShowBanner_->isHidden(); }
std::optional<QString> OverviewView::loadBannerText() const {
    if (loadBanner_->isHidden()) return std::nullopt;
    return loadBannerText_->text();
}
bool OverviewView::showsFeedsHint() const { return !feedsHint_->isHidden(); }
bool OverviewView::showsNoInputs() const { return !noInputs_->isHidden(); }
QString OverviewView::phonesIntroText() const { return phonesIntro_->text(); }
QStringList OverviewView::addressLines() const { return addresses_; }

}  // namespace talvane

#pragma once

// The main window's content: a sidebar of the six sections with the station's name, server version
// and first address at its foot, and the current section's view beside it. The selection is the
// host's stored main section, so the window follows whoever writes it (the menu-bar window, a
// reviewed join-request notification) and reopens where it was left.

#include <QWidget>
#include <functional>
#include <vector>

#include "main_window/main_texts.hpp"

class QVBoxLayout;

namespace talvane {

class FooterLine;
class ScrollArea;

class TalvaneHost;
class SidebarRow;
class ElidedLabel;

class TalvaneWindow : public QWidget {
    Q_OBJECT
  public:
    // Makes the view of a section this window does not build itself ("Parties & roles", "Tally");
    // none, or a null result, shows a placeholder of the same shape.
    using SectionMaker = std::function<QWidget*(TalvaneSection section, TalvaneHost& talvane)>;

    TalvaneWindow(TalvaneHost& talvane, bool scrollable, SectionMaker setupSections = {}, QWidget* parent = nullptr);

    TalvaneSection currentSection() const { return current_; }
    // Stores the section's raw value; the window follows the stored value.
    void select(TalvaneSection section);
    QWidget* sectionView() const { return view_; }
    QString footerName() const;
    QString footerLine() const;
    // The highlighted sidebar row.
    TalvaneSection highlightedSection() const;
    QWidget* sidebarRow(TalvaneSection section) const;

  private:
    void follow();
    void showSection(TalvaneSection section);
    void refreshFooter();
    QWidget* makeView(TalvaneSection section);

    TalvaneHost& talvane_;
    bool scrollable_;
    SectionMaker setupSections_;
    TalvaneSection current_ = TalvaneSection::overview;
    bool shown_ = false;
    std::vector<SidebarRow*> rows_;
    ElidedLabel* footerName_;
    FooterLine* footerLine_;
    ScrollArea* scroll_ = nullptr;
    QWidget* detail_;
    QVBoxLayout* detailLayout_;
    QWidget* view_ = nullptr;
};

}  // namespace talvane

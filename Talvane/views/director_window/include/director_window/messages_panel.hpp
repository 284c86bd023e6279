#pragma once

// The director's typed-message console: the last 30 messages, a recipient picker, quick replies
// and an entry field. The draft being typed is the panel's own and survives every snapshot, and a
// send that did not go out.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "kit/brand_card.hpp"
#include "kit/keyed_widgets.hpp"

namespace talvane {

class DirectorStation;
class ScrollArea;

class MessagesPanel : public BrandCard {
    Q_OBJECT
  public:
    // With `newestOnly` above 0 the list shows that many of the newest messages at their own
    // height and does not scroll: the panel then stands in a column that scrolls as one.
    MessagesPanel(DirectorStation& station, bool tall, QWidget* parent = nullptr, std::size_t newestOnly = 0);
    void refresh();

    QComboBox* recipientPicker() const { return picker_; }
    QLineEdit* entryField() const { return field_; }
    QPushButton* sendButton() const { return send_; }
    // What the line under the entry says: why the last message was not sent, or else why no one
    // is chosen although someone was (`DirectorStation::messageTargetNotice`); empty otherwise.
    QString whyNotSent() const;
    std::size_t rowCount() const { return rows_.size(); }
    // The row of a message, while it is listed.
    QAbstractButton* row(std::uint64_t messageId) const;
    bool showsEmptyText() const;
    // The scrolling list; none where the panel shows the newest messages only.
    ScrollArea* list() const { return scroll_; }
    // Where the list is scrolled: 0 at the top; at the end it equals the scroll range's maximum.
    int listPosition() const;
    int listEnd() const;

  private:
    void send();
    // Says why a message was not sent, or stops saying it once one was; true when not sent.
    bool showWhyNotSent(const std::optional<QString>& why);
    void showNotice();
    void rebuildPicker();
    void showTargetInPicker();

    DirectorStation& station_;
    QComboBox* picker_;
    ScrollArea* scroll_ = nullptr;
    std::size_t shown_;
    QWidget* emptyText_;
    QVBoxLayout* listLayout_;
    KeyedWidgets<std::uint64_t> rows_;
    QLineEdit* field_;
    QPushButton* send_;
    QLabel* notSent_;
    std::optional<QString> whyNotSent_;
    bool stickToEnd_ = true;
    std::uint64_t newestShown_ = 0;
};

}  // namespace talvane

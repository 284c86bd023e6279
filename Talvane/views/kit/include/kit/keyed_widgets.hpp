#pragma once

// Keeps a run of child widgets in a box layout in step with a list of keyed items: the widget of
// a key that stays is reused and updated in place (its focus, draft or open menu survive), new
// keys get new widgets, vanished ones are deleted, and the order follows the list. An unchanged
// list moves no widget.

#include <QBoxLayout>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace talvane {

template <typename Key>
class KeyedWidgets {
  public:
    // The run starts at `offset` in `layout`; items before it belong to someone else.
    explicit KeyedWidgets(QBoxLayout* layout, int offset = 0) : layout_(layout), offset_(offset) {}

    template <typename Items, typename KeyOf, typename Create, typename Update>
    void sync(const Items& items, KeyOf keyOf, Create create, Update update) {
        std::vector<std::pair<Key, QWidget*>> next;
        next.reserve(std::size(items));
        for (const auto& item : items) {
            Key key = keyOf(item);
            auto found = std::find_if(current_.begin(), current_.end(),
                                      [&](const auto& entry) { return entry.first == key; });
            QWidget* widget = nullptr;
            if (found != current_.end()) {
                widget = found->second;
                found->second = nullptr;
                update(widget, item);
            } else {
                widget = create(item);
            }
            next.emplace_back(std::move(key), widget);
        }
        for (auto& [key, widget] : current_)
            if (widget) {
                layout_->removeWidget(widget);
                delete widget;
            }
        for (int i = 0; i < static_cast<int>(next.size()); ++i) {
            QWidget* widget = next[static_cast<std::size_t>(i)].second;
            QLayoutItem* at = layout_->itemAt(offset_ + i);
            if (at && at->widget() == widget) continue;
            layout_->removeWidget(widget);
            layout_->insertWidget(offset_ + i, widget);
        }
        current_ = std::move(next);
    }

    std::size_t size() const { return current_.size(); }
    QWidget* find(const Key& key) const {
        for (const auto& [k, widget] : current_)
            if (k == key) return widget;
        return nullptr;
    }
    const std::vector<std::pair<Key, QWidget*>>& entries() const { return current_; }

  private:
    QBoxLayout* layout_;
    int offset_;
    std::vector<std::pair<Key, QWidget*>> current_;
};

}  // namespace talvane

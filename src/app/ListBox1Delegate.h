// SPDX-License-Identifier: GPL-3.0-or-later
// The owner-drawn list's painting: prepares the canvas for each entry and hands it to a handler.
#pragma once

#include <QStyledItemDelegate>
#include <functional>

namespace varnel {

// Every ListBox1 entry is this many pixels high.
constexpr int ListEntryHeight = 34;

// Paints each entry of a list through a draw-entry handler, the way an owner-drawn list box does:
// before the call the canvas gets the list's font, a brush in the list's window colour and a pen in
// its text colour; for the selected entry the brush takes the highlight colour and the pen the
// highlight text colour. After the call the focused entry gets the focus rectangle. The handler
// sees the selection only through the canvas; the flags are passed for completeness.
class ListBox1Delegate : public QStyledItemDelegate {
public:
    using DrawItem = std::function<void(QPainter& canvas, int index, const QRect& rect, bool selected, bool focused)>;

    explicit ListBox1Delegate(DrawItem drawItem, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DrawItem drawItem_;
};

}  // namespace varnel

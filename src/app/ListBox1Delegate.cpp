// SPDX-License-Identifier: GPL-3.0-or-later
// The owner-drawn list's painting: prepares the canvas for each entry and hands it to a handler.
#include "app/ListBox1Delegate.h"

#include <QPainter>
#include <QWidget>

#include "app/DrawEntry.h"

namespace varnel {

ListBox1Delegate::ListBox1Delegate(DrawItem drawItem, QObject* parent)
    : QStyledItemDelegate(parent), drawItem_(std::move(drawItem)) {}

void ListBox1Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    // The selection colours do not fade when the window loses the focus.
    const QPalette& palette = option.palette;
    painter->save();
    painter->setFont(option.widget ? option.widget->font() : option.font);
    painter->setBrush(palette.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
    if (drawItem_) {
        // Painting reports nothing: an entry that cannot be drawn stays as far as it got.
        try {
            drawItem_(*painter, index.row(), option.rect, selected, focused);
        } catch (...) {
        }
    }
    painter->restore();
    if (focused) drawFocusRect(*painter, option.rect);
}

QSize ListBox1Delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), ListEntryHeight);
}

}  // namespace varnel

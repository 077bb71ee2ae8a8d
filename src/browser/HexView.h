// SPDX-License-Identifier: GPL-3.0-or-later
// The preview of one stream: offsets, hex bytes and decoded text, read only for the rows on screen.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <memory>
#include <optional>

#include "storage/CompoundFile.h"

namespace varnel::browser {

enum class TextEncoding { Gb18030, Utf16Le };

// The text column of one row of 16 bytes. `bytes` holds the row's bytes preceded by `context`
// bytes of the stream before it (at most 16; fewer at the stream's start) and followed by up to 3
// more. A character is shown under its first byte; the cells of its other bytes stay empty, so a
// character that starts in the row before is not repeated. Control characters and bytes that
// form no character are shown as ".". `streamOffset` is the offset of the row's first byte
// (UTF-16 code units start at even offsets).
QString rowText(const QByteArray& bytes, int context, int rowLength, std::uint64_t streamOffset, TextEncoding encoding);
// The same cells one by one: a character, or an empty string for the other bytes of one.
QStringList rowCells(const QByteArray& bytes, int context, int rowLength, std::uint64_t streamOffset,
                     TextEncoding encoding);

// Where the parts of a row are drawn, in pixels from the row's left edge, taken from the font's
// own measures so that no column runs into the next whatever font the desktop gives.
struct HexLayout {
    int lineHeight = 0;   // from one row's top to the next
    int ascent = 0;       // the baseline below a row's top
    int offsetX = 0;      // the offset column
    int offsetWidth = 0;  // as wide as its widest digits
    int hexX = 0;         // the first byte's hex pair
    int pairWidth = 0;    // the widest hex pair
    int byteAdvance = 0;  // from one pair to the next
    int groupGap = 0;     // the extra space between the row's two halves of 8 bytes
    int textX = 0;        // the text column
    int textCell = 0;     // one byte's cell there: a wide character takes the two cells of its bytes
    int width = 0;        // the whole row, margins included

    int hexLeft(int i) const { return hexX + i * byteAdvance + (i >= 8 ? groupGap : 0); }
    int textLeft(int i) const { return textX + i * textCell; }
};

// An offset typed by the user: hexadecimal when `hex` is set or it starts with "0x", otherwise
// decimal. Spaces around it are ignored; nothing when it is no number.
std::optional<std::uint64_t> parseOffset(const QString& text, bool hex);

class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;
    // The most bytes Copy puts on the clipboard.
    static constexpr std::uint64_t kMaxCopy = 4 << 20;
    enum Column { HexColumn, TextColumn };

    explicit HexView(QWidget* parent = nullptr);
    ~HexView() override;

    static HexLayout layoutFor(const QFont& font, int offsetDigits);
    // Wide enough for whole rows.
    QSize sizeHint() const override;
    const HexLayout& layout() const { return layout_; }

    // Shows a stream (null: nothing). Only the first `readable` bytes are shown: a damaged
    // stream shows the bytes before the damage.
    void setStream(std::unique_ptr<cfb::StreamReader> reader, std::uint64_t readable);
    void setEncoding(TextEncoding encoding);
    TextEncoding encoding() const { return encoding_; }
    std::uint64_t size() const { return readable_; }

    std::uint64_t rowCount() const;
    std::uint64_t firstVisibleRow() const { return topRow_; }
    int visibleRows() const;
    void scrollToRow(std::uint64_t row);
    // One row as it is drawn: offset, hex bytes, text. Reads that row (and a little context).
    QString rowLine(std::uint64_t row);
    // How many bytes the view has read from the stream in all (what a test measures).
    std::uint64_t bytesRead() const { return bytesRead_; }

    // The cursor is on one byte; a selection runs from the anchor to the cursor, both included.
    std::uint64_t cursorOffset() const { return cursor_; }
    // Moves the cursor (clamped to the stream) and scrolls it into view, sideways too; `extend` selects from the
    // anchor (or from where the cursor was) to it, otherwise the selection ends.
    void setCursorOffset(std::uint64_t offset, bool extend = false);
    bool hasSelection() const { return anchor_.has_value(); }
    // First byte and length of the selection; the cursor's byte when there is none.
    std::pair<std::uint64_t, std::uint64_t> selection() const;
    void selectAll();
    // The column the user works in (clicked last): what Copy copies from.
    Column activeColumn() const { return activeColumn_; }
    // The selected bytes as hex pairs ("4F 49 43 51") or as the text column shows them. Empty when
    // nothing is selected or the selection is over kMaxCopy.
    QString selectionAsHex();
    QString selectionAsText();

signals:
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        std::uint64_t offset = 0;
        QByteArray bytes;   // the row's own bytes, up to 16
        QStringList cells;  // the text column, one cell a byte
    };
    QByteArray readSpan(std::uint64_t offset, std::size_t n);
    std::vector<Row> rows(std::uint64_t firstRow, int count);
    QString lineOf(const Row& row) const;
    void updateScrollBar();
    void syncScrollBar();
    void scrollCursorIntoView();
    std::uint64_t lastTopRow() const;
    std::optional<std::uint64_t> offsetAt(const QPoint& pos, Column* column) const;

    std::unique_ptr<cfb::StreamReader> reader_;
    std::uint64_t readable_ = 0;
    TextEncoding encoding_ = TextEncoding::Gb18030;
    std::uint64_t bytesRead_ = 0;
    int offsetDigits_ = 8;
    HexLayout layout_;
    std::uint64_t topRow_ = 0;
    bool syncing_ = false;  // the scroll bar is being set from topRow_
    std::uint64_t cursor_ = 0;
    std::optional<std::uint64_t> anchor_;
    Column activeColumn_ = HexColumn;
};

}  // namespace varnel::browser

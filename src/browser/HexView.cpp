// SPDX-License-Identifier: GPL-3.0-or-later
// The stream preview: a scroll area whose rows are read from the stream when they are painted.
#include "browser/HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "common/Text.h"
#include "desktop/Fonts.h"

namespace varnel::browser {
namespace {

// A character for the text column: printable, or ".".
QString shown(char32_t c) {
    if (c == 0xFFFD || !QChar::isPrint(c)) return QStringLiteral(".");
    return QString::fromUcs4(&c, 1);
}

// Length of the GB18030 character at p (n bytes available): 1, 2 or 4; 0 when the bytes form
// none (a lone lead byte, 0x80, 0xFF, or a sequence cut off by the end of what was read).
int gbLength(const unsigned char* p, int n) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    if (b == 0x80 || b == 0xFF || n < 2) return 0;
    const unsigned char b2 = p[1];
    if (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) return 2;
    if (b2 >= 0x30 && b2 <= 0x39 && n >= 4 && p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39) return 4;
    return 0;
}

}  // namespace

QStringList rowCells(const QByteArray& bytes, int context, int rowLength, std::uint64_t streamOffset,
                     TextEncoding encoding) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = static_cast<int>(bytes.size());
    const int end = std::min(n, context + rowLength);
    QStringList cells(std::max(0, end - context));
    auto put = [&](int at, const QString& text) {
        if (at >= context && at < end) cells[at - context] = text;
    };
    if (encoding == TextEncoding::Gb18030) {
        for (int i = 0; i < end;) {
            const int length = gbLength(p + i, n - i);
            if (length == 0) {
                put(i, QStringLiteral("."));
                ++i;
                continue;
            }
            const QString decoded = QString::fromStdString(gbToUtf8(std::string_view(bytes.constData() + i, length)));
            const QList<uint> points = decoded.toUcs4();
            put(i, points.size() == 1 ? shown(points[0]) : QStringLiteral("."));
            i += length;
        }
    } else {
        // Code units start at even offsets of the stream.
        const std::uint64_t contextStart = streamOffset - static_cast<std::uint64_t>(context);
        int i = contextStart % 2 == 0 ? 0 : 1;
        if (i == 1) put(0, QStringLiteral("."));
        while (i < end) {
            if (i + 1 >= n) {
                put(i, QStringLiteral("."));
                break;
            }
            const char16_t unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (QChar::isHighSurrogate(unit) && i + 3 < n) {
                const char16_t low = static_cast<char16_t>(p[i + 2] | (p[i + 3] << 8));
                if (QChar::isLowSurrogate(low)) {
                    put(i, shown(QChar::surrogateToUcs4(unit, low)));
                    i += 4;
                    continue;
                }
            }
            put(i, QChar::isSurrogate(unit) ? QStringLiteral(".") : shown(unit));
            i += 2;
        }
    }
    return cells;
}

QString rowText(const QByteArray& bytes, int context, int rowLength, std::uint64_t streamOffset,
                TextEncoding encoding) {
    QString text;
    for (const QString& cell : rowCells(bytes, context, rowLength, streamOffset, encoding))
        text += cell.isEmpty() ? QStringLiteral(" ") : cell;
    return text;
}

std::optional<std::uint64_t> parseOffset(const QString& text, bool hex) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits = digits.mid(2);
        hex = true;
    }
    // Only digits: toULongLong would also take a sign or a second prefix.
    for (QChar c : digits)
        if (!(c.isDigit() && c.unicode() < 0x80) && !(hex && QStringLiteral("abcdefABCDEF").contains(c)))
            return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

HexLayout HexView::layoutFor(const QFont& font, int offsetDigits) {
    const QFontMetrics m(font);
    int digit = 1;
    for (QChar c : QStringLiteral("0123456789ABCDEFabcdef")) digit = std::max(digit, m.horizontalAdvance(c));
    int cell = digit;
    for (char16_t c = 0x21; c < 0x7F; ++c) cell = std::max(cell, m.horizontalAdvance(QChar(c)));
    // A wide character, drawn from whichever font has it, takes the cells of its two bytes.
    for (QChar c : QStringLiteral("中文國あ한")) cell = std::max(cell, (m.horizontalAdvance(c) + 1) / 2);
    // Characters that come from another font can reach above and below this font's own lines.
    const QRect tallest = m.boundingRect(QStringLiteral("中文國ÁÇgjy|"));
    HexLayout l;
    l.ascent = std::max(m.ascent(), -tallest.top());
    const int height = l.ascent + std::max(m.descent(), tallest.bottom() + 1);
    // Decision: at least a sixth of a line (2 pixels) between rows, so that no two rows touch.
    l.lineHeight = std::max(m.lineSpacing(), height + std::max(2, height / 6));
    l.ascent += (l.lineHeight - height) / 2;
    const int margin = std::max(4, digit / 2);
    l.offsetX = margin;
    l.offsetWidth = offsetDigits * digit;
    l.pairWidth = 2 * digit;
    l.byteAdvance = l.pairWidth + digit;
    l.groupGap = digit;
    l.hexX = l.offsetX + l.offsetWidth + 2 * digit;
    l.textCell = cell;
    l.textX = l.hexLeft(HexView::kBytesPerRow - 1) + l.pairWidth + 2 * digit;
    // A wide character on the row's last byte reaches one cell beyond it.
    l.width = l.textLeft(HexView::kBytesPerRow + 1) + margin;
    return l;
}

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    // The desktop's fixed face; Chinese text from the Song faces, as in the rest of the window.
    setFont(withSongFallback(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    layout_ = layoutFor(font(), offsetDigits_);
}

HexView::~HexView() = default;

QSize HexView::sizeHint() const {
    return {layout_.width + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
            24 * layout_.lineHeight + 2 * frameWidth()};
}

void HexView::setStream(std::unique_ptr<cfb::StreamReader> reader, std::uint64_t readable) {
    reader_ = std::move(reader);
    readable_ = reader_ ? readable : 0;
    offsetDigits_ = 8;
    while (offsetDigits_ < 16 && (readable_ >> (4 * offsetDigits_)) != 0) ++offsetDigits_;
    layout_ = layoutFor(font(), offsetDigits_);
    topRow_ = 0;
    cursor_ = 0;
    anchor_.reset();
    updateScrollBar();
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    emit cursorMoved();
}

void HexView::setEncoding(TextEncoding encoding) {
    encoding_ = encoding;
    viewport()->update();
}

std::uint64_t HexView::rowCount() const { return (readable_ + kBytesPerRow - 1) / kBytesPerRow; }

int HexView::visibleRows() const { return std::max(1, viewport()->height() / std::max(1, layout_.lineHeight)); }

// The last first row that still fills the view.
std::uint64_t HexView::lastTopRow() const {
    const std::uint64_t rows = rowCount();
    const std::uint64_t visible = static_cast<std::uint64_t>(visibleRows());
    return rows > visible ? rows - visible : 0;
}

// The scroll bar runs from 0 to the last first row; a stream of more rows than it can count is
// mapped onto its range in proportion. The first row itself is kept exactly (topRow_), so the
// keyboard reaches every row of any stream.
void HexView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    syncing_ = true;
    bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(lastTopRow(), INT_MAX / 2)));
    bar->setPageStep(visibleRows());
    horizontalScrollBar()->setRange(0, std::max(0, layout_.width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    syncing_ = false;
    topRow_ = std::min(topRow_, lastTopRow());
    syncScrollBar();
}

void HexView::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const std::uint64_t last = lastTopRow();
    const std::uint64_t max = static_cast<std::uint64_t>(std::max(0, bar->maximum()));
    syncing_ = true;
    if (last <= max)
        bar->setValue(static_cast<int>(topRow_));
    else
        bar->setValue(static_cast<int>(static_cast<long double>(topRow_) * max / last));
    syncing_ = false;
}

void HexView::scrollContentsBy(int, int dy) {
    if (dy != 0 && !syncing_) {
        const QScrollBar* bar = verticalScrollBar();
        const std::uint64_t last = lastTopRow();
        const std::uint64_t value = static_cast<std::uint64_t>(std::max(0, bar->value()));
        const std::uint64_t max = static_cast<std::uint64_t>(std::max(0, bar->maximum()));
        topRow_ = max == 0 || last <= max ? std::min(value, last)
                                          : static_cast<std::uint64_t>(static_cast<long double>(value) * last / max);
    }
    viewport()->update();
}

void HexView::scrollToRow(std::uint64_t row) {
    topRow_ = std::min(row, lastTopRow());
    syncScrollBar();
    viewport()->update();
}

void HexView::setCursorOffset(std::uint64_t offset, bool extend) {
    if (readable_ == 0) return;
    offset = std::min(offset, readable_ - 1);
    if (!extend)
        anchor_.reset();
    else if (!anchor_)
        anchor_ = cursor_;
    cursor_ = offset;
    const std::uint64_t row = offset / kBytesPerRow;
    const std::uint64_t full = static_cast<std::uint64_t>(visibleRows());
    if (row < topRow_)
        topRow_ = row;
    else if (row >= topRow_ + full)
        topRow_ = row - full + 1;
    topRow_ = std::min(topRow_, lastTopRow());
    syncScrollBar();
    scrollCursorIntoView();
    viewport()->update();
    emit cursorMoved();
}

// Brings the cursor's cell in the column the user works in into sight sideways: a pane narrower
// than the rows would otherwise leave it off the right edge.
void HexView::scrollCursorIntoView() {
    const int i = static_cast<int>(cursor_ % kBytesPerRow);
    const bool text = activeColumn_ == TextColumn;
    const int left = text ? layout_.textLeft(i) : layout_.hexLeft(i);
    // A wide character on the cursor's byte takes the next cell too.
    const int right = text ? layout_.textLeft(i + 2) : left + layout_.pairWidth;
    QScrollBar* bar = horizontalScrollBar();
    const int width = viewport()->width();
    if (right - bar->value() > width) bar->setValue(right - width);
    if (left < bar->value()) bar->setValue(left);
}

std::pair<std::uint64_t, std::uint64_t> HexView::selection() const {
    if (!anchor_) return {cursor_, readable_ == 0 ? 0 : 1};
    const std::uint64_t first = std::min(*anchor_, cursor_);
    return {first, std::max(*anchor_, cursor_) - first + 1};
}

void HexView::selectAll() {
    if (readable_ == 0) return;
    anchor_ = 0;
    setCursorOffset(readable_ - 1, true);
}

QString HexView::selectionAsHex() {
    const auto [first, length] = selection();
    if (!anchor_ || length > kMaxCopy) return {};
    const QByteArray bytes = readSpan(first, static_cast<std::size_t>(length));
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString HexView::selectionAsText() {
    const auto [first, length] = selection();
    if (!anchor_ || length > kMaxCopy) return {};
    // With the bytes before and after that the text column takes for the characters at the edges.
    const int context = static_cast<int>(std::min<std::uint64_t>(first, kBytesPerRow));
    const QByteArray bytes = readSpan(first - context, static_cast<std::size_t>(length) + context + 3);
    QString text;
    for (const QString& cell : rowCells(bytes, context, static_cast<int>(length), first, encoding_)) text += cell;
    return text;
}

QByteArray HexView::readSpan(std::uint64_t offset, std::size_t n) {
    QByteArray bytes;
    if (!reader_ || offset >= readable_) return bytes;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, readable_ - offset));
    bytes.resize(static_cast<qsizetype>(n));
    reader_->seek(offset);
    const std::size_t got = reader_->read(bytes.data(), n);
    bytesRead_ += got;
    bytes.truncate(static_cast<qsizetype>(got));
    return bytes;
}

// `count` rows from `firstRow`, from one read that takes 16 bytes before them and 3 after them
// for the characters that cross a row's edge.
std::vector<HexView::Row> HexView::rows(std::uint64_t firstRow, int count) {
    std::vector<Row> out;
    const std::uint64_t total = rowCount();
    if (firstRow >= total || count <= 0) return out;
    count = static_cast<int>(std::min<std::uint64_t>(count, total - firstRow));
    const std::uint64_t offset = firstRow * kBytesPerRow;
    const int context = static_cast<int>(std::min<std::uint64_t>(offset, kBytesPerRow));
    const QByteArray span = readSpan(offset - context, context + count * kBytesPerRow + 3);
    for (int r = 0; r < count; ++r) {
        const int start = context + r * kBytesPerRow;
        Row row;
        row.offset = offset + static_cast<std::uint64_t>(r) * kBytesPerRow;
        const int rowLength = std::clamp(static_cast<int>(span.size()) - start, 0, kBytesPerRow);
        row.bytes = span.mid(start, rowLength);
        const int rowContext = std::min(start, kBytesPerRow);
        const QByteArray rowBytes = span.mid(start - rowContext, rowContext + kBytesPerRow + 3);
        row.cells = rowCells(rowBytes, rowContext, rowLength, row.offset, encoding_);
        out.push_back(std::move(row));
    }
    return out;
}

QString HexView::lineOf(const Row& row) const {
    QString line = QStringLiteral("%1  ").arg(row.offset, offsetDigits_, 16, QLatin1Char('0')).toUpper();
    for (int i = 0; i < kBytesPerRow; ++i) {
        if (i == kBytesPerRow / 2) line += QLatin1Char(' ');
        if (i < row.bytes.size())
            line += QStringLiteral("%1 ").arg(static_cast<unsigned char>(row.bytes[i]), 2, 16, QLatin1Char('0'));
        else
            line += QStringLiteral("   ");
    }
    line += QLatin1Char(' ');
    for (const QString& cell : row.cells) line += cell.isEmpty() ? QStringLiteral(" ") : cell;
    return line;
}

QString HexView::rowLine(std::uint64_t row) {
    const std::vector<Row> found = rows(row, 1);
    return found.empty() ? QString() : lineOf(found.front());
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const HexLayout& l = layout_;
    const int x0 = -horizontalScrollBar()->value();
    const QPalette& p = palette();
    const auto [selFirst, selLength] = selection();
    const bool selecting = anchor_.has_value();
    const std::vector<Row> shown = rows(topRow_, visibleRows() + 1);
    for (std::size_t r = 0; r < shown.size(); ++r) {
        const Row& row = shown[r];
        const int top = static_cast<int>(r) * l.lineHeight;
        const int y = top + l.ascent;
        painter.setPen(p.color(QPalette::PlaceholderText));
        painter.drawText(x0 + l.offsetX, y,
                         QStringLiteral("%1").arg(row.offset, offsetDigits_, 16, QLatin1Char('0')).toUpper());
        const int count = static_cast<int>(row.bytes.size());
        auto isSelected = [&](int i) {
            const std::uint64_t at = row.offset + static_cast<std::uint64_t>(i);
            return selecting && at >= selFirst && at - selFirst < selLength;
        };
        // The cells a character of the text column covers: its first byte's and the empty ones after.
        auto span = [&](int i) {
            int n = 1;
            while (i + n < count && i + n < row.cells.size() && row.cells[i + n].isEmpty()) ++n;
            return n;
        };
        const int cursorAt =
            !selecting && cursor_ >= row.offset && cursor_ - row.offset < static_cast<std::uint64_t>(count)
                ? static_cast<int>(cursor_ - row.offset)
                : -1;
        auto hexCell = [&](int i) {
            return QRect(x0 + l.hexLeft(i) - l.groupGap / 2, top, l.byteAdvance, l.lineHeight);
        };
        auto textCell = [&](int i, int cells) {
            return QRect(x0 + l.textLeft(i), top, cells * l.textCell, l.lineHeight);
        };
        // Backgrounds first: a wide character drawn afterwards is not cut by the next cell's.
        for (int i = 0; i < count; ++i) {
            if (!isSelected(i)) continue;
            painter.fillRect(hexCell(i), p.brush(QPalette::Highlight));
            painter.fillRect(textCell(i, 1), p.brush(QPalette::Highlight));
        }
        if (cursorAt >= 0) {
            // The cursor: filled in the column the user works in, framed in the other.
            const bool onCharacter = cursorAt < row.cells.size() && !row.cells[cursorAt].isEmpty();
            const QRect hex = hexCell(cursorAt);
            const QRect text = textCell(cursorAt, onCharacter ? span(cursorAt) : 1);
            painter.fillRect(activeColumn_ == HexColumn ? hex : text,
                             p.brush(hasFocus() ? QPalette::Highlight : QPalette::Mid));
            painter.setPen(p.color(QPalette::Highlight));
            painter.drawRect((activeColumn_ == HexColumn ? text : hex).adjusted(0, 0, -1, -1));
        }
        for (int i = 0; i < count; ++i) {
            const bool inverted = isSelected(i) || (i == cursorAt && activeColumn_ == HexColumn);
            painter.setPen(p.color(inverted ? QPalette::HighlightedText : QPalette::Text));
            painter.drawText(
                x0 + l.hexLeft(i), y,
                QStringLiteral("%1").arg(static_cast<unsigned char>(row.bytes[i]), 2, 16, QLatin1Char('0')).toUpper());
            // The text column cell by cell, so that a wide character cannot push the next ones along.
            if (i < row.cells.size() && !row.cells[i].isEmpty()) {
                const bool textInverted = isSelected(i) || (i == cursorAt && activeColumn_ == TextColumn);
                painter.setPen(p.color(textInverted ? QPalette::HighlightedText : QPalette::Text));
                painter.drawText(x0 + l.textLeft(i), y, row.cells[i]);
            }
        }
    }
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

void HexView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layout_ = layoutFor(font(), offsetDigits_);
        updateScrollBar();
        viewport()->update();
    }
}

// Keys as hex views have them: arrows by byte and row, Home/End to the row's ends, Ctrl+Home and
// Ctrl+End to the stream's, PageUp/PageDown by a screen; Shift selects on the way.
void HexView::keyPressEvent(QKeyEvent* event) {
    if (readable_ == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const std::uint64_t last = readable_ - 1;
    const std::uint64_t rowStart = cursor_ - cursor_ % kBytesPerRow;
    const std::uint64_t pageRows = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t page = pageRows * kBytesPerRow;
    std::uint64_t to = cursor_;
    switch (event->key()) {
        case Qt::Key_Left:
            to = cursor_ > 0 ? cursor_ - 1 : 0;
            break;
        case Qt::Key_Right:
            to = std::min(cursor_ + 1, last);
            break;
        case Qt::Key_Up:
            to = cursor_ >= kBytesPerRow ? cursor_ - kBytesPerRow : cursor_;
            break;
        case Qt::Key_Down:
            to = rowStart + kBytesPerRow <= last ? std::min(cursor_ + kBytesPerRow, last) : cursor_;
            break;
        case Qt::Key_Home:
            to = control ? 0 : rowStart;
            break;
        case Qt::Key_End:
            to = control ? last : std::min(rowStart + kBytesPerRow - 1, last);
            break;
        case Qt::Key_PageUp:
            to = cursor_ >= page ? cursor_ - page : cursor_ % kBytesPerRow;
            topRow_ = topRow_ >= pageRows ? topRow_ - pageRows : 0;
            break;
        case Qt::Key_PageDown:
            to = last - cursor_ >= page ? cursor_ + page : last;
            topRow_ = std::min(topRow_ + pageRows, lastTopRow());
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    setCursorOffset(to, extend);
}

// The byte under a point of the viewport and the column it is in; nothing without a stream.
std::optional<std::uint64_t> HexView::offsetAt(const QPoint& pos, Column* column) const {
    if (readable_ == 0) return std::nullopt;
    const HexLayout& l = layout_;
    std::uint64_t row = topRow_;
    if (pos.y() < 0)
        row = topRow_ > 0 ? topRow_ - 1 : 0;
    else
        row += static_cast<std::uint64_t>(pos.y() / std::max(1, l.lineHeight));
    const int x = pos.x() + horizontalScrollBar()->value();
    int i = kBytesPerRow - 1;
    if (x >= l.textX - l.groupGap) {
        *column = TextColumn;
        i = std::clamp((x - l.textX) / std::max(1, l.textCell), 0, kBytesPerRow - 1);
    } else {
        *column = HexColumn;
        for (int b = 0; b < kBytesPerRow; ++b) {
            if (x < l.hexLeft(b) + l.pairWidth + l.groupGap / 2) {
                i = b;
                break;
            }
        }
    }
    const std::uint64_t offset = row * kBytesPerRow + static_cast<std::uint64_t>(i);
    return std::min(offset, readable_ - 1);
}

void HexView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    Column column = activeColumn_;
    const std::optional<std::uint64_t> at = offsetAt(event->position().toPoint(), &column);
    if (!at) return;
    activeColumn_ = column;
    setCursorOffset(*at, event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
    Column column = activeColumn_;
    const std::optional<std::uint64_t> at = offsetAt(event->position().toPoint(), &column);
    if (at && *at != cursor_) setCursorOffset(*at, true);
}

}  // namespace varnel::browser

// SPDX-License-Identifier: GPL-3.0-or-later
// The stream preview: a scroll area whose rows are read from the stream when they are painted.
#include "browser/HexView.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "common/Text.h"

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

QString rowText(const QByteArray& bytes, int context, int rowLength, std::uint64_t streamOffset,
                TextEncoding encoding) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = static_cast<int>(bytes.size());
    const int end = std::min(n, context + rowLength);
    QStringList cells(std::max(0, end - context), QStringLiteral(" "));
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
    return cells.join(QString());
}

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
}

HexView::~HexView() = default;

void HexView::setStream(std::unique_ptr<cfb::StreamReader> reader, std::uint64_t readable) {
    reader_ = std::move(reader);
    readable_ = reader_ ? readable : 0;
    offsetDigits_ = 8;
    while (offsetDigits_ < 16 && (readable_ >> (4 * offsetDigits_)) != 0) ++offsetDigits_;
    updateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void HexView::setEncoding(TextEncoding encoding) {
    encoding_ = encoding;
    viewport()->update();
}

std::uint64_t HexView::rowCount() const { return (readable_ + kBytesPerRow - 1) / kBytesPerRow; }

int HexView::visibleRows() const {
    const int line = std::max(1, fontMetrics().lineSpacing());
    return std::max(1, viewport()->height() / line);
}

// The last first row that still fills the view; the scroll bar runs from 0 to it. A stream of more
// rows than the scroll bar can count is mapped onto its range in proportion.
void HexView::updateScrollBar() {
    const std::uint64_t rows = rowCount();
    const std::uint64_t visible = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t last = rows > visible ? rows - visible : 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(last, INT_MAX / 2)));
    bar->setPageStep(static_cast<int>(std::min<std::uint64_t>(visible, INT_MAX / 2)));
    const int cell = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
    const int lineWidth = (offsetDigits_ + 4 + kBytesPerRow * 4 + 4) * cell;
    horizontalScrollBar()->setRange(0, std::max(0, lineWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

std::uint64_t HexView::firstVisibleRow() const {
    const std::uint64_t rows = rowCount();
    const std::uint64_t visible = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t last = rows > visible ? rows - visible : 0;
    const QScrollBar* bar = verticalScrollBar();
    const std::uint64_t value = static_cast<std::uint64_t>(bar->value());
    if (bar->maximum() <= 0 || last <= static_cast<std::uint64_t>(bar->maximum())) return value;
    return static_cast<std::uint64_t>(static_cast<long double>(value) * last / bar->maximum());
}

void HexView::scrollToRow(std::uint64_t row) {
    const std::uint64_t rows = rowCount();
    const std::uint64_t visible = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t last = rows > visible ? rows - visible : 0;
    row = std::min(row, last);
    QScrollBar* bar = verticalScrollBar();
    if (last <= static_cast<std::uint64_t>(bar->maximum()))
        bar->setValue(static_cast<int>(row));
    else
        bar->setValue(static_cast<int>(static_cast<long double>(row) * bar->maximum() / last));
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

// The lines of `count` rows from `firstRow`, from one read that takes 16 bytes before them and 3
// after them for the characters that cross a row's edge.
QStringList HexView::rowLines(std::uint64_t firstRow, int count) {
    QStringList lines;
    const std::uint64_t rows = rowCount();
    if (firstRow >= rows || count <= 0) return lines;
    count = static_cast<int>(std::min<std::uint64_t>(count, rows - firstRow));
    const std::uint64_t offset = firstRow * kBytesPerRow;
    const int context = static_cast<int>(std::min<std::uint64_t>(offset, kBytesPerRow));
    const QByteArray span = readSpan(offset - context, context + count * kBytesPerRow + 3);
    for (int r = 0; r < count; ++r) {
        const int start = context + r * kBytesPerRow;
        const std::uint64_t rowOffset = offset + static_cast<std::uint64_t>(r) * kBytesPerRow;
        QString line = QStringLiteral("%1  ").arg(rowOffset, offsetDigits_, 16, QLatin1Char('0')).toUpper();
        const int rowLength = std::clamp(static_cast<int>(span.size()) - start, 0, kBytesPerRow);
        for (int i = 0; i < kBytesPerRow; ++i) {
            if (i == kBytesPerRow / 2) line += QLatin1Char(' ');
            if (i < rowLength)
                line += QStringLiteral("%1 ").arg(static_cast<unsigned char>(span[start + i]), 2, 16, QLatin1Char('0'));
            else
                line += QStringLiteral("   ");
        }
        const int rowContext = std::min(start, kBytesPerRow);
        const QByteArray rowBytes = span.mid(start - rowContext, rowContext + kBytesPerRow + 3);
        line += QLatin1Char(' ') + rowText(rowBytes, rowContext, rowLength, rowOffset, encoding_);
        lines << line;
    }
    return lines;
}

QString HexView::rowLine(std::uint64_t row) {
    const QStringList lines = rowLines(row, 1);
    return lines.isEmpty() ? QString() : lines.first();
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int line = std::max(1, metrics.lineSpacing());
    const int cell = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    const int x0 = 4 - horizontalScrollBar()->value();
    const int hexChars = offsetDigits_ + 2 + kBytesPerRow * 3 + 2;
    const QStringList lines = rowLines(firstVisibleRow(), visibleRows() + 1);
    for (int r = 0; r < lines.size(); ++r) {
        const int y = r * line + metrics.ascent();
        const QString& text = lines[r];
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(x0, y, text.left(hexChars));
        // The text column cell by cell, so that a wide character cannot push the next ones along.
        int column = 0;
        for (int i = hexChars; i < text.size(); ++i, ++column) {
            const int width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            painter.drawText(x0 + (hexChars + column) * cell, y, text.mid(i, width));
            i += width - 1;
        }
    }
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

}  // namespace varnel::browser

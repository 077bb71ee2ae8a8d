// SPDX-License-Identifier: GPL-3.0-or-later
// The preview of one stream: offsets, hex bytes and decoded text, read only for the rows on screen.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <memory>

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

class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;

    explicit HexView(QWidget* parent = nullptr);
    ~HexView() override;

    // Shows a stream (null: nothing). Only the first `readable` bytes are shown: a damaged
    // stream shows the bytes before the damage.
    void setStream(std::unique_ptr<cfb::StreamReader> reader, std::uint64_t readable);
    void setEncoding(TextEncoding encoding);
    TextEncoding encoding() const { return encoding_; }

    std::uint64_t rowCount() const;
    std::uint64_t firstVisibleRow() const;
    int visibleRows() const;
    void scrollToRow(std::uint64_t row);
    // One row as it is drawn: offset, hex bytes, text. Reads that row (and a little context).
    QString rowLine(std::uint64_t row);
    // How many bytes the view has read from the stream in all (what a test measures).
    std::uint64_t bytesRead() const { return bytesRead_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QByteArray readSpan(std::uint64_t offset, std::size_t n);
    QStringList rowLines(std::uint64_t firstRow, int count);
    void updateScrollBar();

    std::unique_ptr<cfb::StreamReader> reader_;
    std::uint64_t readable_ = 0;
    TextEncoding encoding_ = TextEncoding::Gb18030;
    std::uint64_t bytesRead_ = 0;
    int offsetDigits_ = 8;
};

}  // namespace varnel::browser

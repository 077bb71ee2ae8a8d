// SPDX-License-Identifier: GPL-3.0-or-later
// The stream preview: the text column's decoding, a damaged stream, and a 2 GiB stream read row by row.
#include <sys/resource.h>

#include <QFontDatabase>
#include <QScrollBar>
#include <QtTest>

#include "browser/BrowserFixtures.h"
#include "browser/HexView.h"
#include "storage/CompoundFile.h"

using namespace varnel;
using browser::HexView;
using browser::TextEncoding;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// Peak resident memory of this process, in KiB.
long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::shared_ptr<cfb::CompoundFile> openFile(const std::string& path) {
    cfb::HResult hr = 0;
    std::string error;
    auto file = cfb::CompoundFile::openFile(path, &hr, &error);
    if (!file) qWarning("%s", error.c_str());
    return file;
}

}  // namespace

Q_DECLARE_METATYPE(TextEncoding)

class tst_hexview : public QObject {
    Q_OBJECT

private slots:
    // Each character shows under its first byte; the cells of its other bytes stay blank.
    void decodesTheTextColumn_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("context");
        QTest::addColumn<int>("length");
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QString>("text");
        const auto gb = TextEncoding::Gb18030;
        const auto u16 = TextEncoding::Utf16Le;
        QTest::newRow("gb ascii and controls") << bytes({'A', 0x00, 'z', 0x0A}) << 0 << 4 << 0ull << gb << "A.z.";
        // 中 is D6 D0 and 文 is CE C4 in GB18030; ¥ (U+00A5) takes four bytes, 81 30 84 36.
        QTest::newRow("gb two-byte") << bytes({0xD6, 0xD0, 0xCE, 0xC4, 'x'}) << 0 << 5 << 0ull << gb
                                     << QStringLiteral("中 文 x");
        QTest::newRow("gb four-byte") << bytes({0x81, 0x30, 0x84, 0x36, 'y'}) << 0 << 5 << 0ull << gb
                                      << QStringLiteral("\u00A5   y");
        QTest::newRow("gb character from the row before")
            << bytes({'a', 0xD6, 0xD0, 'b'}) << 2 << 2 << 16ull << gb << QStringLiteral(" b");
        QTest::newRow("gb character into the next row")
            << bytes({'a', 0xD6, 0xD0}) << 0 << 2 << 0ull << gb << QStringLiteral("a中");
        QTest::newRow("gb invalid bytes") << bytes({0x80, 0xFF, 0xD6, 0x20}) << 0 << 4 << 0ull << gb << "... ";
        QTest::newRow("gb lead byte at the end") << bytes({'q', 0xD6}) << 0 << 2 << 0ull << gb << "q.";
        QTest::newRow("utf16 text") << bytes({'H', 0, 'i', 0, 0x2D, 0x4E}) << 0 << 6 << 0ull << u16
                                    << QStringLiteral("H i 中 ");
        QTest::newRow("utf16 pair") << bytes({0x3D, 0xD8, 0x00, 0xDE, '!', 0}) << 0 << 6 << 0ull << u16
                                    << QStringLiteral("\U0001F600   ! ");
        QTest::newRow("utf16 lone surrogate and control")
            << bytes({0x00, 0xDC, 0x07, 0x00}) << 0 << 4 << 0ull << u16 << ". . ";
        QTest::newRow("utf16 odd last byte") << bytes({'A', 0, 'B'}) << 0 << 3 << 0ull << u16 << "A .";
    }

    void decodesTheTextColumn() {
        QFETCH(QByteArray, data);
        QFETCH(int, context);
        QFETCH(int, length);
        QFETCH(qulonglong, offset);
        QFETCH(TextEncoding, encoding);
        QFETCH(QString, text);
        QCOMPARE(browser::rowText(data, context, length, offset, encoding), text);
    }

    // The columns are laid out from the font's measures: under an English locale the offscreen
    // fixed font, in Chinese the window's Song face (with a fallback for the hex digits' font), and
    // a proportional face. No hex pair reaches the next one or the text column, every character
    // fits its cells, and the rows are further apart than the tallest character is high.
    void laysOutColumnsApart_data() {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("digits");
        QFont song(QStringLiteral("AR PL UMing CN"));
        song.setPixelSize(12);
        QFont sans(QStringLiteral("DejaVu Sans"));
        sans.setPointSize(11);
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        QTest::newRow("fixed") << fixed << 8;
        QTest::newRow("fixed, 16 offset digits") << fixed << 16;
        QTest::newRow("Song 12 px") << song << 8;
        QTest::newRow("proportional") << sans << 9;
    }

    void laysOutColumnsApart() {
        QFETCH(QFont, font);
        QFETCH(int, digits);
        const browser::HexLayout l = HexView::layoutFor(font, digits);
        const QFontMetrics m(font);
        int pair = 0;
        for (int b = 0; b < 256; ++b)
            pair = std::max(pair, m.horizontalAdvance(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper()));
        int offset = 0;
        for (QChar c : QStringLiteral("0123456789ABCDEF"))
            offset = std::max(offset, m.horizontalAdvance(QString(digits, c)));
        QVERIFY(l.offsetX >= 0);
        QVERIFY2(l.offsetX + offset < l.hexLeft(0),
                 qPrintable(QStringLiteral("%1 + %2 >= %3").arg(l.offsetX).arg(offset).arg(l.hexLeft(0))));
        for (int i = 0; i + 1 < HexView::kBytesPerRow; ++i) QVERIFY(l.hexLeft(i) + pair < l.hexLeft(i + 1));
        QVERIFY2(l.hexLeft(HexView::kBytesPerRow - 1) + pair < l.textX,
                 qPrintable(QStringLiteral("%1 + %2 >= %3").arg(l.hexLeft(15)).arg(pair).arg(l.textX)));
        for (char16_t c = 0x21; c < 0x7F; ++c)
            QVERIFY2(m.horizontalAdvance(QString(QChar(c))) <= l.textCell, qPrintable(QString(QChar(c))));
        // A wide character takes its two bytes' cells, and no more.
        for (const QString& wide : {QStringLiteral("中"), QStringLiteral("文"), QStringLiteral("鬱")})
            QVERIFY2(m.horizontalAdvance(wide) <= 2 * l.textCell, qPrintable(wide));
        QVERIFY(l.textLeft(HexView::kBytesPerRow + 1) <= l.width);
        const QRect tallest = m.boundingRect(QStringLiteral("中文鬱ÁÇgjy|"));
        QVERIFY2(
            l.lineHeight > tallest.height(),
            qPrintable(
                QStringLiteral("rows %1 px apart, characters %2 px high").arg(l.lineHeight).arg(tallest.height())));
        QVERIFY(l.ascent >= -tallest.top() && l.lineHeight - l.ascent > tallest.bottom());
    }

    // A stream whose chain breaks shows the bytes before the break and no row beyond them.
    void showsTheReadablePartOfADamagedStream() {
        test::TempDir dir;
        std::string db = test::contactsDatabase();
        const std::uint32_t start = test::getLe32(db, test::findDirEntry(db, "bob") + 116);
        test::putLe32(db, test::fatEntryOffset(db, start + 1), 0x00FFFFFF);
        test::writeFile(dir / "damaged.db", db);
        auto file = openFile(dir / "damaged.db");
        QVERIFY(file);
        auto reader = file->openStream(*file->findChild(*file->findChild(0, "Contacts"), "bob"));
        QVERIFY(!reader->problem().empty());
        const std::uint64_t readable = reader->readableSize();
        QCOMPARE(readable, 1024u);  // the first two sectors; the second one's link is broken
        HexView view;
        view.resize(700, 300);
        view.setStream(std::move(reader), readable);
        QCOMPARE(view.rowCount(), 64u);
        const std::string expected = test::patternBytes(5000, 2);
        const QString last = view.rowLine(63);
        QVERIFY2(last.startsWith(QStringLiteral("000003F0  ")), qPrintable(last));
        const QString hex =
            QStringLiteral("%1").arg(static_cast<unsigned char>(expected[0x3F0]), 2, 16, QLatin1Char('0'));
        QVERIFY2(last.mid(10, 2) == hex, qPrintable(last));
        QCOMPARE(view.rowLine(64), QString());
        QVERIFY(!view.grab().isNull());  // paints without reading past the damage
    }

    // A 2 GiB stream (a sparse file) scrolls from end to end while the view reads only the rows it
    // shows: the bytes read stay a few KiB and the process's memory does not grow with the stream.
    void scrollsAStreamOfTwoGibibytes() {
        test::TempDir dir;
        const std::uint64_t size = 2ULL << 30;
        const std::string path = dir / "big.db";
        try {
            test::makeSparseBigStream(
                path, size, {{0, "first row here!!"}, {size / 2, "middle of stream"}, {size - 16, "the last 16 B..!"}});
        } catch (const std::exception& e) {
            QSKIP(qPrintable(QStringLiteral("the file system cannot hold a sparse 2 GiB file: %1").arg(e.what())));
        }
        const long before = peakKib();
        auto file = openFile(path);
        QVERIFY(file);
        auto reader = file->openStream(*file->findChild(0, "big"));
        QVERIFY2(reader->problem().empty(), reader->problem().c_str());
        QCOMPARE(reader->size(), size);
        HexView view;
        view.resize(800, 400);
        view.show();
        view.setStream(std::move(reader), size);
        QCOMPARE(view.rowCount(), size / 16);

        QVERIFY(view.rowLine(0).endsWith(QStringLiteral("first row here!!")));
        view.scrollToRow(view.rowCount());  // as far as it goes: the last rows fill the view
        QCOMPARE(view.firstVisibleRow() + view.visibleRows(), view.rowCount());
        QVERIFY(!view.grab().isNull());
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        QVERIFY(!view.grab().isNull());
        QVERIFY2(view.rowLine(view.rowCount() - 1).endsWith(QStringLiteral("the last 16 B..!")),
                 qPrintable(view.rowLine(view.rowCount() - 1)));
        QVERIFY(view.rowLine(size / 2 / 16).endsWith(QStringLiteral("middle of stream")));
        QVERIFY(view.rowLine(size / 2 / 16).startsWith(QStringLiteral("40000000  ")));

        QVERIFY2(view.bytesRead() < 64 * 1024, qPrintable(QString::number(view.bytesRead())));
        const long grownMib = (peakKib() - before) / 1024;
        QVERIFY2(grownMib < 128, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grownMib)));
    }

    // The keys of hex views: Home/End to the row's ends, Ctrl+Home/Ctrl+End to the stream's,
    // PageUp/PageDown by a screen, Shift selecting on the way; the end of a 2 GiB stream is one
    // key away and only the rows shown are read.
    void movesByKeyboard() {
        test::TempDir dir;
        const std::uint64_t size = (2ULL << 30) + 5;  // the last row holds 5 bytes
        const std::string path = dir / "big.db";
        try {
            test::makeSparseBigStream(path, size, {{size - 5, "tail!"}});
        } catch (const std::exception& e) {
            QSKIP(qPrintable(QStringLiteral("the file system cannot hold a sparse 2 GiB file: %1").arg(e.what())));
        }
        auto file = openFile(path);
        QVERIFY(file);
        HexView view;
        view.resize(800, 400);
        view.show();
        view.setStream(file->openStream(*file->findChild(0, "big")), size);
        const std::uint64_t page = static_cast<std::uint64_t>(view.visibleRows()) * 16;
        auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(&view, key, modifiers);
            const std::uint64_t row = view.cursorOffset() / 16;
            // The cursor's row is always on screen, and the view is never scrolled past the end.
            QVERIFY(row >= view.firstVisibleRow() && row < view.firstVisibleRow() + view.visibleRows());
            QVERIFY(view.firstVisibleRow() + view.visibleRows() <= view.rowCount());
        };
        press(Qt::Key_Right);
        press(Qt::Key_End);
        QCOMPARE(view.cursorOffset(), 15u);
        press(Qt::Key_Home);
        QCOMPARE(view.cursorOffset(), 0u);
        press(Qt::Key_PageDown);
        QCOMPARE(view.cursorOffset(), page);
        QCOMPARE(view.firstVisibleRow(), page / 16);
        press(Qt::Key_PageUp);
        QCOMPARE(view.cursorOffset(), 0u);
        QCOMPARE(view.firstVisibleRow(), 0u);

        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view.cursorOffset(), size - 1);
        QCOMPARE(view.firstVisibleRow() + view.visibleRows(), view.rowCount());
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QVERIFY(view.rowLine(view.rowCount() - 1).endsWith(QStringLiteral("tail!")));
        press(Qt::Key_Home);
        QCOMPARE(view.cursorOffset(), size - 5);
        press(Qt::Key_End, Qt::ShiftModifier);  // the short last row: its end is the stream's
        QCOMPARE(view.selection(), std::make_pair(size - 5, std::uint64_t{5}));
        QCOMPARE(view.selectionAsHex(), QStringLiteral("74 61 69 6C 21"));
        press(Qt::Key_Up);
        QVERIFY(!view.hasSelection());
        QCOMPARE(view.cursorOffset(), size - 1 - 16);
        press(Qt::Key_PageDown);
        QCOMPARE(view.cursorOffset(), size - 1);
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view.cursorOffset(), 0u);
        QCOMPARE(view.firstVisibleRow(), 0u);
        QVERIFY(!view.grab().isNull());
        QVERIFY2(view.bytesRead() < 64 * 1024, qPrintable(QString::number(view.bytesRead())));
    }

    // A typed offset: hexadecimal as the offset column shows it, or decimal; 0x makes it
    // hexadecimal either way. Anything else is no offset.
    void readsTypedOffsets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qulonglong>("offset");
        QTest::newRow("hex") << "3F0" << true << true << 0x3F0ull;
        QTest::newRow("hex with 0x and spaces") << " 0X3f0 " << true << true << 0x3F0ull;
        QTest::newRow("decimal") << "1008" << false << true << 1008ull;
        QTest::newRow("0x in decimal") << "0x3F0" << false << true << 0x3F0ull;
        QTest::newRow("letters in decimal") << "3F0" << false << false << 0ull;
        QTest::newRow("largest") << "FFFFFFFFFFFFFFFF" << true << true << ~0ull;
        QTest::newRow("too large") << "18446744073709551616" << false << false << 0ull;
        QTest::newRow("sign") << "+5" << false << false << 0ull;
        QTest::newRow("negative") << "-5" << true << false << 0ull;
        QTest::newRow("empty") << "" << true << false << 0ull;
        QTest::newRow("prefix only") << "0x" << false << false << 0ull;
        QTest::newRow("full-width digits") << QStringLiteral("１２") << false << false << 0ull;
    }

    void readsTypedOffsets() {
        QFETCH(QString, text);
        QFETCH(bool, hex);
        QFETCH(bool, valid);
        QFETCH(qulonglong, offset);
        const std::optional<std::uint64_t> read = browser::parseOffset(text, hex);
        QCOMPARE(read.has_value(), valid);
        if (valid) QCOMPARE(*read, offset);
    }

    // A selection is copied as hex pairs or as the text column shows it; a character that begins
    // before the selection is not repeated, one that begins in it is whole.
    void copiesTheSelection() {
        test::TempDir dir;
        // 中 (D6 D0) and 文 (CE C4) in GB18030 from byte 14: 文 crosses into the second row.
        std::string data = test::patternBytes(40, 5);
        data.replace(14, 4, "\xD6\xD0\xCE\xC4");
        data.replace(18, 3, "abc");
        test::writeFile(dir / "t.db", test::buildCompoundFile({{{"s"}, false, data}}, 3));
        auto file = openFile(dir / "t.db");
        QVERIFY(file);
        HexView view;
        view.resize(700, 300);
        view.setStream(file->openStream(*file->findChild(0, "s")), data.size());
        QCOMPARE(view.selectionAsHex(), QString());  // the cursor alone is no selection
        view.setCursorOffset(16);
        view.setCursorOffset(20, true);
        QCOMPARE(view.selection(), std::make_pair(std::uint64_t{16}, std::uint64_t{5}));
        QCOMPARE(view.selectionAsHex(), QStringLiteral("CE C4 61 62 63"));
        QCOMPARE(view.selectionAsText(), QStringLiteral("文abc"));
        view.setCursorOffset(15, true);                          // the anchor stays at 16: 15..16
        QCOMPARE(view.selectionAsText(), QStringLiteral("文"));  // 中 began before
        view.setCursorOffset(14);
        view.setCursorOffset(17, true);
        QCOMPARE(view.selectionAsText(), QStringLiteral("中文"));
        view.selectAll();
        QCOMPARE(view.selection(), std::make_pair(std::uint64_t{0}, std::uint64_t{data.size()}));
    }

    // A pane narrower than the rows: the cursor's cell is kept in sight sideways, in the column the
    // user works in; moving along the text column scrolls it into view and back.
    void keepsTheCursorInSightSideways() {
        test::TempDir dir;
        const std::string data = test::patternBytes(64, 7);
        test::writeFile(dir / "t.db", test::buildCompoundFile({{{"s"}, false, data}}, 3));
        auto file = openFile(dir / "t.db");
        QVERIFY(file);
        HexView view;
        view.setStream(file->openStream(*file->findChild(0, "s")), data.size());
        const browser::HexLayout& l = view.layout();
        // Three text cells in sight, as after a run in a narrower face.
        view.resize(l.textLeft(3) + 2 * view.frameWidth() + view.verticalScrollBar()->sizeHint().width(), 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar* bar = view.horizontalScrollBar();
        const auto inSight = [&](int left, int right) {
            return left - bar->value() >= 0 && right - bar->value() <= view.viewport()->width();
        };
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(l.textLeft(1) + 1, l.lineHeight / 2));
        QCOMPARE(view.activeColumn(), HexView::TextColumn);
        QCOMPARE(view.cursorOffset(), 1u);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(view.cursorOffset(), 15u);
        QVERIFY2(inSight(l.textLeft(15), l.textLeft(16)), qPrintable(QString::number(bar->value())));
        QTest::keyClick(&view, Qt::Key_Down);
        QVERIFY(inSight(l.textLeft(15), l.textLeft(16)));
        // Back to the row's start: the scroll follows to the left.
        bar->setValue(bar->maximum());
        QTest::keyClick(&view, Qt::Key_Home);
        QCOMPARE(view.cursorOffset(), 16u);
        QVERIFY(inSight(l.textLeft(0), l.textLeft(1)));
    }
};

QTEST_MAIN(tst_hexview)
#include "tst_hexview.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The stream preview: the text column's decoding, a damaged stream, and a 2 GiB stream read row by row.
#include <sys/resource.h>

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
};

QTEST_MAIN(tst_hexview)
#include "tst_hexview.moc"

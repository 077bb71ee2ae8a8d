// SPDX-License-Identifier: GPL-3.0-or-later
// Painting list entries: group bands, face pictures and texts, checked pixel by pixel offscreen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFontInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QtTest>
#include <thread>

#include "app/DrawEntry.h"
#include "app/ListBox1Delegate.h"
#include "app/Main.h"
#include "common/Text.h"
#include "gui/NoWindowLeft.h"
#include "support/Fixtures.h"

using namespace varnel;

namespace {

const QRgb Sentinel = qRgb(255, 0, 255);  // outside every entry
const QRgb Window = qRgb(255, 255, 255);  // the list's brush
const QRgb Highlight = qRgb(0, 0, 128);   // the selected entry's brush
const QRgb HighlightText = qRgb(255, 255, 255);
// ButtonFace is the band colour that render and the list pass to drawListEntry, so group bands are
// compared against it.
const QRgb ButtonFace = qRgb(212, 208, 200);
// Face pixels of exactly this colour are expected to show the entry's brush instead. The gradient
// in patternedFace always has blue 77, so it never hits this colour by chance.
const QRgb Key = qRgb(0, 128, 128);
// White and Gray are the two frame colours groupBandAndFrame expects around a group band: white on
// the top row and left column, gray on the right column and bottom row, including the bottom-left
// and top-right corners.
const QRgb White = qRgb(255, 255, 255);
const QRgb Gray = qRgb(128, 128, 128);
// Entries are drawn away from the canvas's corner so that missing offsets show.
const QRect EntryRect(5, 34, 273, 34);
// EntryRect spans x 5..277 and y 34..67. On a 290 x 102 canvas that leaves 12 columns to the right
// and 34 rows below, so anything drawn past the entry lands on Sentinel.
const QSize CanvasSize(290, 102);

// Both render and the QListWidget test use this 12-pixel font, so text sizes match between them.
// groupNameInKaiFont expects groupFont to turn it into a 20-pixel font.
QFont listFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(12);
    return font;
}

// Entries are byte strings, so literals pass through utf8ToGb to get the bytes the list would
// hold. Pure ASCII entries such as "5 x" are passed as they are.
QByteArray gb(const char* utf8) { return QByteArray::fromStdString(utf8ToGb(utf8)); }

// A built-in picture of one colour with the key colour in its bottom-right pixel.
QImage builtInPicture() {
    // Its body colour qRgb(10, 20, 30) is what several tests expect when the built-in picture
    // shows. The key pixel at (31, 31) makes faceMismatch expect the brush there, so keying is
    // checked on the built-in picture too.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    image.setPixel(31, 31, Key);
    return image;
}

// A 40 x 40 face: a gradient with key-coloured pixels on a diagonal pattern, red beyond the
// 32 x 32 square that is shown.
QImage patternedFace() {
    // For example, (0,0), (5,0), (3,1) and (1,2) satisfy (x + 2y) % 5 == 0 and become key pixels.
    // The red assignment comes after the key test, so red wins beyond the 32 x 32 square. Inside
    // the square channels reach at most 31 * 7 = 217.
    QImage image(40, 40, QImage::Format_RGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            QRgb c = qRgb(x * 7, y * 7, 77);
            if ((x + 2 * y) % 5 == 0) c = Key;
            if (x >= 32 || y >= 32) c = qRgb(255, 0, 0);
            image.setPixel(x, y, c);
        }
    return image;
}

// The default size of 32 matches the face square, so each face file written by plainFace fills it
// exactly.
QImage plainFace(QRgb colour, int size = 32) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Failure is reported with the path as the message.
void writeBmp(const std::string& path, const QImage& image) {
    QVERIFY2(image.save(QString::fromStdString(path), "BMP"), path.c_str());
}

// The canvas starts as Sentinel so that untouched pixels stay recognisable. The painter's brush
// and pen stand for the entry's selection state, and the band colour goes in as an argument. The
// painter's font is set before drawing, so text size comes from listFont.
QImage render(const QByteArray& entry, const FaceSource& faces, QRgb brush = Window, QRgb pen = qRgb(0, 0, 0)) {
    QImage canvas(CanvasSize, QImage::Format_RGB32);
    canvas.fill(Sentinel);
    QPainter painter(&canvas);
    painter.setFont(listFont());
    painter.setBrush(QColor(brush));
    painter.setPen(QColor(pen));
    drawListEntry(painter, EntryRect, entry, QColor(ButtonFace), faces);
    return canvas;
}

// The bounding box of the pixels in `area` that differ from `background`.
QRect inkBox(const QImage& image, const QRect& area, QRgb background) {
    // A default QRect is empty, and each differing pixel is united into it. So the result stays
    // empty when no pixel differs. The loops run to bottom() and right() inclusive because QRect's
    // bottom() is top() + height() - 1.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
    return box;
}

// Sum of absolute channel differences, from 0 for equal colours to 765 for black against white.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The pixel of `box` farthest from `background`: the colour of the text where a stroke covers most.
QRgb strongestInk(const QImage& image, const QRect& box, QRgb background) {
    // Starting at the background means a box with no ink returns the background itself. The strict
    // comparison keeps the first pixel, in row-major order, among equally distant ones.
    QRgb strongest = background;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (distance(image.pixel(x, y), background) > distance(strongest, background))
                strongest = image.pixel(x, y);
    return strongest;
}

// Compares the face square at `origin` with the top-left square of `picture`: key-coloured
// pixels and pixels beyond a smaller picture must show `brush`. Empty text when all match.
QString faceMismatch(const QImage& out, QPoint origin, const QImage& picture, QRgb brush) {
    // Only the 32 x 32 square is checked, so the red border of patternedFace is tested elsewhere.
    // For a 20 x 12 picture, pixel (25, 5) lies beyond the picture and must be the brush.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            QRgb want = brush;
            if (x < picture.width() && y < picture.height()) {
                want = picture.pixel(x, y);
                // Masking with RGB_MASK compares colours without the alpha byte.
                if ((want & RGB_MASK) == (Key & RGB_MASK)) want = brush;
            }
            // Only the first mismatch is reported, with both colours in hex padded to 8 digits.
            const QRgb got = out.pixel(origin.x() + x, origin.y() + y);
            if (got != want)
                return QStringLiteral("pixel (%1, %2) of the face is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16)
                    .arg(want, 8, 16);
        }
    // An empty QString tells the caller that every pixel matched.
    return {};
}

// An installation folder with an OICQ directory in it.
struct Install {
    // The face folders are siblings of the OICQ directory: Oicq/face and Oicq/newface next to
    // Oicq/12345. face(folder, "") yields the folder path itself, used with makeDirs.
    test::TempDir dir;
    std::string oicqDir() const { return dir / "Oicq/12345"; }
    std::string face(const char* folder, const char* file) const {
        return dir / ("Oicq/" + std::string(folder) + "/" + file);
    }
    // The member dir is constructed before this body runs, so oicqDir() already has a root to
    // build on.
    Install() { test::makeDirs(oicqDir()); }
};

}  // namespace

// Each private slot is a test function, and each _data slot supplies the rows of the slot of the
// same name.
class tst_DrawEntry : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and data row, so a widget left open fails the test that left
    // it.
    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }
    void splitsAtFirstBlank_data();
    void splitsAtFirstBlank();
    void groupBandAndFrame_data();
    void groupBandAndFrame();
    void groupNameInKaiFont();
    void faceSquareKeyedToBrush_data();
    void faceSquareKeyedToBrush();
    void newfaceFolderWins_data();
    void newfaceFolderWins();
    void builtInPictureWhenFaceCannotBeShown_data();
    void builtInPictureWhenFaceCannotBeShown();
    void replacedFileShowsAtNextPaint();
    void friendTextRightOfFace();
    void focusRectangleInverts();
    void listPreparesEveryEntry();
    void windowDrawsFacesFromEdit1AtEachPaint();
};

void tst_DrawEntry::splitsAtFirstBlank_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("face");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<bool>("group");
    // The text before the first blank is the face text and the rest is shown. A face text of
    // exactly "0" marks a group, and trailing blanks stay in the shown text.
    QTest::newRow("group") << QByteArray("0 friends     ") << QByteArray("0") << QByteArray("friends     ") << true;
    QTest::newRow("friend with inner blanks")
        << QByteArray("12 a b c      [x y]") << QByteArray("12") << QByteArray("a b c      [x y]") << false;
    // Without a blank, or with a blank at the start, the face text is empty and the whole rest is
    // shown; " 0 x" shows "0 x".
    QTest::newRow("no blank") << QByteArray("12345") << QByteArray() << QByteArray("12345") << false;
    QTest::newRow("leading blank") << QByteArray(" 0 x") << QByteArray() << QByteArray("0 x") << false;
    QTest::newRow("00 is a friend") << QByteArray("00 x") << QByteArray("00") << QByteArray("x") << false;
    QTest::newRow("group, nothing after") << QByteArray("0 ") << QByteArray("0") << QByteArray() << true;
}

// QTEST compares each field with the column of the given name in the current row.
void tst_DrawEntry::splitsAtFirstBlank() {
    QFETCH(QByteArray, entry);
    const EntryParts parts = splitEntry(entry);
    QTEST(parts.faceText, "face");
    QTEST(parts.shownText, "shown");
    QTEST(parts.isGroup(), "group");
}

void tst_DrawEntry::groupBandAndFrame_data() {
    QTest::addColumn<QPoint>("at");  // relative to the entry's top-left corner
    QTest::addColumn<QRgb>("colour");
    // r and b are the last column and row inside the entry: 272 and 33 for a 273 x 34 entry.
    const int r = EntryRect.width() - 1, b = EntryRect.height() - 1;
    QTest::newRow("top-left corner") << QPoint(0, 0) << White;
    QTest::newRow("left column") << QPoint(0, 17) << White;
    QTest::newRow("left column above bottom") << QPoint(0, b - 1) << White;
    QTest::newRow("top row") << QPoint(100, 0) << White;
    QTest::newRow("top row before right column") << QPoint(r - 1, 0) << White;
    QTest::newRow("top-right corner") << QPoint(r, 0) << Gray;
    QTest::newRow("right column") << QPoint(r, 17) << Gray;
    QTest::newRow("bottom-right corner") << QPoint(r, b) << Gray;
    QTest::newRow("bottom row") << QPoint(100, b) << Gray;
    QTest::newRow("bottom-left corner") << QPoint(0, b) << Gray;
    // The band fills (1, 1) to (r - 1, b - 1) inside the one-pixel frame.
    QTest::newRow("band inside the frame") << QPoint(1, 1) << ButtonFace;
    QTest::newRow("band where a face would be") << QPoint(20, 17) << ButtonFace;
    QTest::newRow("band before the right column") << QPoint(r - 1, b - 1) << ButtonFace;
    // Four pixels just outside the entry must stay Sentinel, so neither frame nor band may spill
    // past EntryRect.
    QTest::newRow("outside, left") << QPoint(-1, 17) << Sentinel;
    QTest::newRow("outside, above") << QPoint(100, -1) << Sentinel;
    QTest::newRow("outside, right") << QPoint(r + 1, 17) << Sentinel;
    QTest::newRow("outside, below") << QPoint(100, b + 1) << Sentinel;
}

void tst_DrawEntry::groupBandAndFrame() {
    QFETCH(QPoint, at);
    QFETCH(QRgb, colour);
    // A selected group looks the same: its own band replaces the selection brush. The OICQ
    // directory has a face for "0", which a group entry must not show.
    Install install;
    test::makeDirs(install.face("face", ""));
    // The red face would turn (20, 17) red, which the "band where a face would be" row would
    // catch.
    writeBmp(install.face("face", "0-1.bmp"), plainFace(qRgb(255, 0, 0)));
    // FaceSource takes the OICQ directory, the key colour, the built-in picture and a cache
    // pointer; nullptr here means no cache is passed.
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), nullptr};
    for (QRgb brush : {Window, Highlight}) {
        const QImage out = render(gb("0 我的好友    "), faces, brush);
        QCOMPARE(out.pixel(EntryRect.topLeft() + at), colour);
    }
}

void tst_DrawEntry::groupNameInKaiFont() {
    // QFontInfo reports the family the font database actually picked, not the one requested, so
    // this fails when no matching font is installed.
    const QFont font = groupFont(listFont());
    QCOMPARE(font.pixelSize(), 20);
    const QString family = QFontInfo(font).family();
    QVERIFY2(family.contains(QStringLiteral("Kai"), Qt::CaseInsensitive) || family.contains(QStringLiteral("楷")),
             qPrintable(family));

    // A default FaceSource is enough, because a group entry shows no face.
    const QImage out = render(gb("0 我的好友    "), FaceSource{});
    // The frame's one-pixel border is cut away so that only text differs from the band.
    const QRect inside = EntryRect.adjusted(1, 1, -1, -1);
    const QRect ink = inkBox(out, inside, ButtonFace);
    QVERIFY(!ink.isEmpty());
    // The text must start between 41 and 44 columns into the entry and at least 8 rows down.
    QVERIFY2(ink.left() >= EntryRect.left() + 41 && ink.top() >= EntryRect.top() + 8,
             qPrintable(QStringLiteral("ink at %1,%2").arg(ink.left()).arg(ink.top())));
    // The text starts close to its origin and is about as tall as a 20-pixel font.
    QVERIFY(ink.left() <= EntryRect.left() + 44);
    QVERIFY2(ink.height() >= 14, qPrintable(QString::number(ink.height())));
    // Anti-aliased strokes: the most covered pixel is close to pure blue.
    const QRgb strongest = strongestInk(out, ink, ButtonFace);
    // Anti-aliasing blends strokes with the band, so only the most covered pixel is expected
    // within 120 of pure blue.
    QVERIFY2(distance(strongest, qRgb(0, 0, 255)) < 120, qPrintable(QString::number(strongest, 16)));
}

void tst_DrawEntry::faceSquareKeyedToBrush_data() {
    QTest::addColumn<QRgb>("brush");
    QTest::addColumn<QImage>("picture");
    QTest::newRow("unselected, larger picture") << Window << patternedFace();
    QTest::newRow("selected, larger picture") << Highlight << patternedFace();
    // The 40 x 40 rows check that only the top-left 32 x 32 shows. The 20 x 12 row expects the
    // brush over the rest of the square.
    QTest::newRow("picture of exactly 32 x 32") << Window << patternedFace().copy(0, 0, 32, 32);
    QTest::newRow("smaller picture: the rest in the brush") << Highlight << patternedFace().copy(0, 0, 20, 12);
    // faceMismatch compares against this converted image itself, so whatever colours the palette
    // holds must come out unchanged.
    QImage indexed = patternedFace().convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("palette picture") << Window << indexed;
}

void tst_DrawEntry::faceSquareKeyedToBrush() {
    QFETCH(QRgb, brush);
    QFETCH(QImage, picture);
    Install install;
    test::makeDirs(install.face("face", ""));
    writeBmp(install.face("face", "7-1.bmp"), picture);
    FacePictureCache cache;
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), &cache};
    const QImage out = render(gb("7 张三        "), faces, brush);

    // The face square starts 10 columns in and 1 row down, covering x 10..41 and y 1..32 of the
    // entry.
    const QString mismatch = faceMismatch(out, EntryRect.topLeft() + QPoint(10, 1), picture, brush);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Around the square: the entry's brush, up to where the text starts.
    for (int x = EntryRect.left(); x < EntryRect.left() + 50; ++x) {
        // Rows 0 and 33 are the entry's first and last, above and below the square.
        QCOMPARE(out.pixel(x, EntryRect.top()), brush);
        QCOMPARE(out.pixel(x, EntryRect.top() + 33), brush);
        // On row 17, columns 42..49 lie right of the square and before the text, so red from the
        // 40 x 40 picture must not show there.
        if (x < EntryRect.left() + 10 || x >= EntryRect.left() + 42)
            QCOMPARE(out.pixel(x, EntryRect.top() + 17), brush);
    }
    QCOMPARE(out.pixel(EntryRect.left() - 1, EntryRect.top() + 17), Sentinel);
}

void tst_DrawEntry::newfaceFolderWins_data() {
    QTest::addColumn<bool>("face");
    QTest::addColumn<bool>("newface");
    QTest::addColumn<QString>("oicqSuffix");
    QTest::addColumn<QRgb>("expected");
    const QRgb faceColour = qRgb(200, 0, 0), newfaceColour = qRgb(0, 200, 0), builtIn = qRgb(10, 20, 30);
    // When both folders hold the file, the newface copy shows.
    QTest::newRow("both: newface") << true << true << QStringLiteral("") << newfaceColour;
    // A single trailing separator still finds the face folders beside the OICQ directory.
    QTest::newRow("both, trailing separator: newface") << true << true << QStringLiteral("/") << newfaceColour;
    QTest::newRow("face only") << true << false << QStringLiteral("") << faceColour;
    QTest::newRow("newface only") << false << true << QStringLiteral("") << newfaceColour;
    QTest::newRow("neither: built-in") << false << false << QStringLiteral("") << builtIn;
    // The row expects the folders to be looked for inside the OICQ directory itself, where none
    // exist, so the built-in picture shows.
    QTest::newRow("two trailing separators: own sub-folders, none") << true << true << QStringLiteral("//") << builtIn;
}

void tst_DrawEntry::newfaceFolderWins() {
    QFETCH(bool, face);
    QFETCH(bool, newface);
    QFETCH(QString, oicqSuffix);
    QFETCH(QRgb, expected);
    Install install;
    if (face) {
        test::makeDirs(install.face("face", ""));
        writeBmp(install.face("face", "3-1.bmp"), plainFace(qRgb(200, 0, 0)));
    }
    if (newface) {
        test::makeDirs(install.face("newface", ""));
        writeBmp(install.face("newface", "3-1.bmp"), plainFace(qRgb(0, 200, 0)));
    }
    FacePictureCache cache;
    FaceSource faces{install.oicqDir() + oicqSuffix.toStdString(), Key, builtInPicture(), &cache};
    const QImage out = render(gb("3 x"), faces);
    // (15, 6) is 5 pixels into the face square, on a plain non-key pixel.
    QCOMPARE(out.pixel(EntryRect.topLeft() + QPoint(10 + 5, 1 + 5)), expected);
}

void tst_DrawEntry::builtInPictureWhenFaceCannotBeShown_data() {
    QTest::addColumn<QString>("oicqDir");  // "<install>" stands for the test's OICQ directory
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("file missing") << QStringLiteral("<install>") << QByteArray("9 x");
    // Files 20 to 25 are broken in different ways by the test body below. A missing file, the 9
    // row, needs no setup.
    QTest::newRow("not a bitmap") << QStringLiteral("<install>") << QByteArray("20 x");
    QTest::newRow("truncated bitmap") << QStringLiteral("<install>") << QByteArray("21 x");
    QTest::newRow("empty file") << QStringLiteral("<install>") << QByteArray("22 x");
    QTest::newRow("a directory of that name") << QStringLiteral("<install>") << QByteArray("23 x");
    QTest::newRow("a FIFO of that name") << QStringLiteral("<install>") << QByteArray("24 x");
    QTest::newRow("a PNG named .bmp") << QStringLiteral("<install>") << QByteArray("25 x");
    // "5" has no blank, so its face text is empty, even though 5-1.bmp exists.
    QTest::newRow("entry without blank") << QStringLiteral("<install>") << QByteArray("5");
    QTest::newRow("empty OICQ directory") << QStringLiteral("") << QByteArray("5 x");
    QTest::newRow("OICQ directory without separator") << QStringLiteral("12345") << QByteArray("5 x");
    // These rows change the OICQ directory itself: an empty one, one with no separator, and one
    // whose parent holds no face folders.
    QTest::newRow("parent without face folders") << QStringLiteral("/nonexistent-varnel/12345") << QByteArray("5 x");
}

void tst_DrawEntry::builtInPictureWhenFaceCannotBeShown() {
    QFETCH(QString, oicqDir);
    QFETCH(QByteArray, entry);
    Install install;
    test::makeDirs(install.face("face", ""));
    writeBmp(install.face("face", "5-1.bmp"), plainFace(qRgb(0, 200, 0)));
    test::writeFile(install.face("face", "20-1.bmp"), "this is no picture");
    const std::string good = test::readFile(install.face("face", "5-1.bmp"));
    // Only the first 40 bytes of a valid bitmap are kept.
    test::writeFile(install.face("face", "21-1.bmp"), good.substr(0, 40));
    test::writeFile(install.face("face", "22-1.bmp"), "");
    test::makeDirs(install.face("face", "23-1.bmp"));
    // Opening a FIFO for reading waits for a writer, so this row only returns if drawing does not
    // wait on it.
    QCOMPARE(::mkfifo(install.face("face", "24-1.bmp").c_str(), 0600), 0);
    // PNG content under a .bmp name is expected to give the built-in picture, so the name alone
    // does not make a face.
    QVERIFY(plainFace(qRgb(0, 200, 0)).save(QString::fromStdString(install.face("face", "25-1.bmp")), "PNG"));

    // Face 5 is drawn first: an entry whose own face fails afterwards must not show it.
    FacePictureCache cache;
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), &cache};
    // The good face is painted first with the same cache that the failing entries use later.
    const QImage first = render("5 x", faces);
    QCOMPARE(first.pixel(EntryRect.topLeft() + QPoint(15, 6)), qRgb(0, 200, 0));

    // The directory is changed on the same FaceSource between paints, so the cache filled for face
    // 5 carries over.
    faces.oicqDir = oicqDir == "<install>" ? install.oicqDir() : oicqDir.toStdString();
    // The built-in picture is checked under both brushes, so its key pixel must follow the
    // selection.
    for (QRgb brush : {Window, Highlight}) {
        const QImage out = render(entry, faces, brush);
        const QString mismatch = faceMismatch(out, EntryRect.topLeft() + QPoint(10, 1), builtInPicture(), brush);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

void tst_DrawEntry::replacedFileShowsAtNextPaint() {
    Install install;
    test::makeDirs(install.face("newface", ""));
    const std::string path = install.face("newface", "4-1.bmp");
    const QPoint probe = EntryRect.topLeft() + QPoint(15, 6);
    FacePictureCache cache;
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), &cache};

    // A file that has been still for a while and is painted twice, the second time from the cache.
    // Its modification time is put back after each rewrite in place, as a copy that keeps times does.
    const struct timespec oldTimes[2] = {{1000000000, 0}, {1000000000, 0}};
    // Every plainFace BMP has the same size, so rewrites keep the file size.
    writeBmp(path, plainFace(qRgb(200, 0, 0)));
    // With flags 0, utimensat follows symbolic links and sets both times from oldTimes.
    QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), oldTimes, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    QCOMPARE(render("4 x", faces).pixel(probe), qRgb(200, 0, 0));
    QCOMPARE(render("4 x", faces).pixel(probe), qRgb(200, 0, 0));

    struct Step {
        const char* how;
        QRgb colour;
    };
    // After each in-place rewrite the size and modification time match the previous file. Because
    // a new colour is still expected, change detection cannot rest on those two alone.
    const Step steps[] = {{"rewritten in place, same size and times", qRgb(0, 0, 200)},
                          {"renamed over", qRgb(0, 200, 0)},
                          {"rewritten in place again at once", qRgb(200, 200, 0)},
                          {"removed", qRgb(10, 20, 30)},
                          {"written anew", qRgb(0, 200, 200)}};
    for (const Step& step : steps) {
        const std::string how = step.how;
        if (how == "renamed over") {
            writeBmp(path + ".new", plainFace(step.colour));
            QCOMPARE(::rename((path + ".new").c_str(), path.c_str()), 0);
        } else if (how == "removed") {
            QCOMPARE(::unlink(path.c_str()), 0);
        } else {
            writeBmp(path, plainFace(step.colour));
            QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), oldTimes, 0), 0);
        }
        // The step's name is the failure message, so a failing step is identified.
        QVERIFY2(render("4 x", faces).pixel(probe) == step.colour, step.how);
    }
}

void tst_DrawEntry::friendTextRightOfFace() {
    Install install;
    test::makeDirs(install.face("face", ""));
    // With the face all key colour, the square shows only the brush, so inkBox over the whole
    // entry finds nothing but the text.
    writeBmp(install.face("face", "1-1.bmp"), plainFace(Key));  // all key: the square is brush
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), nullptr};
    struct Case {
        QRgb brush, pen;
    };
    for (const Case& c : {Case{Window, qRgb(0, 0, 0)}, Case{Highlight, HighlightText}}) {
        const QImage out = render(gb("1 张三        [备注]"), faces, c.brush, c.pen);
        const QRect ink = inkBox(out, EntryRect, c.brush);
        QVERIFY(!ink.isEmpty());
        // Text starts 50 to 52 columns into the entry, right of the face square that ends at
        // column 41.
        QVERIFY2(ink.left() >= EntryRect.left() + 50 && ink.left() <= EntryRect.left() + 52,
                 qPrintable(QString::number(ink.left() - EntryRect.left())));
        // The ink must lie within rows 10..23 of the entry.
        QVERIFY2(ink.top() >= EntryRect.top() + 10 && ink.bottom() < EntryRect.top() + 10 + 14,
                 qPrintable(QStringLiteral("%1..%2").arg(ink.top()).arg(ink.bottom())));
        // The text is in the pen's colour: its most covered pixel is nearer the pen than the brush.
        const QRgb strongest = strongestInk(out, ink, c.brush);
        QVERIFY2(distance(strongest, c.pen) < distance(strongest, c.brush), qPrintable(QString::number(strongest, 16)));
    }
}

void tst_DrawEntry::focusRectangleInverts() {
    QImage canvas(40, 20, QImage::Format_RGB32);
    canvas.fill(qRgb(255, 255, 255));
    canvas.setPixel(2, 2, qRgb(0, 0, 255));
    QPainter painter(&canvas);
    // The rectangle covers x 2..31 and y 2..11, and its edge pixels are drawn by inverting.
    drawFocusRect(painter, QRect(2, 2, 30, 10));
    // The painter is ended before any pixel is read.
    painter.end();
    QCOMPARE(canvas.pixel(2, 2), qRgb(255, 255, 0));  // inverted blue
    QCOMPARE(canvas.pixel(3, 2), qRgb(255, 255, 255));
    // Along the top edge (3, 2) is left white while (4, 2) is inverted to black, so only every
    // other pixel is inverted.
    QCOMPARE(canvas.pixel(4, 2), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(31, 11), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(2, 4), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(31, 3), qRgb(0, 0, 0));
    // Pixels inside and outside the rectangle must stay as they were.
    QCOMPARE(canvas.pixel(10, 6), qRgb(255, 255, 255));  // inside untouched
    QCOMPARE(canvas.pixel(1, 2), qRgb(255, 255, 255));   // outside untouched
    QCOMPARE(canvas.pixel(32, 12), qRgb(255, 255, 255));
}

void tst_DrawEntry::listPreparesEveryEntry() {
    Install install;
    test::makeDirs(install.face("face", ""));
    writeBmp(install.face("face", "5-1.bmp"), plainFace(Key));
    // Face 5 is all key colour, so the selected friend's square must show the highlight brush.
    FaceSource faces{install.oicqDir(), Key, builtInPicture(), nullptr};

    QListWidget list;
    // The palette is set to the test's colour constants so that grabbed pixels compare directly
    // with them.
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, QColor(Window));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(Highlight));
    palette.setColor(QPalette::HighlightedText, QColor(HighlightText));
    palette.setColor(QPalette::Button, QColor(ButtonFace));
    list.setPalette(palette);
    list.setFont(listFont());
    list.setUniformItemSizes(true);
    // The delegate reads each entry's bytes from Qt::UserRole and passes the list's Button colour
    // as the band colour. faces is declared before list, so it outlives this lambda.
    list.setItemDelegate(new ListBox1Delegate(
        [&](QPainter& canvas, int index, const QRect& rect, bool, bool) {
            drawListEntry(canvas, rect, list.item(index)->data(Qt::UserRole).toByteArray(),
                          list.palette().color(QPalette::Button), faces);
        },
        &list));
    for (const QByteArray& entry : {gb("5 张三        "), gb("0 我的好友    "), gb("5 李四        ")}) {
        auto* item = new QListWidgetItem(&list);
        item->setData(Qt::UserRole, entry);
    }
    // The width equals EntryRect's 273 columns.
    list.resize(273, 257);
    list.setCurrentRow(0);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QImage out = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A ratio of 1 makes pixel coordinates in the grab equal to the list's logical coordinates.
    QCOMPARE(out.devicePixelRatio(), 1.0);

    const QRect rows[] = {list.visualItemRect(list.item(0)), list.visualItemRect(list.item(1)),
                          list.visualItemRect(list.item(2))};
    for (const QRect& row : rows) QCOMPARE(row.height(), ListEntryHeight);
    // Rows follow each other with no gap, each ListEntryHeight tall.
    QCOMPARE(rows[1].top(), rows[0].bottom() + 1);

    // The selected friend: highlight around and inside the face, text in the highlight text colour.
    QCOMPARE(out.pixel(rows[0].left() + 2, rows[0].top() + 17), Highlight);
    QCOMPARE(out.pixel(rows[0].left() + 20, rows[0].top() + 17), Highlight);
    // From column 50 on, something other than the highlight must appear: the text in
    // HighlightText.
    QVERIFY(!inkBox(out, rows[0].adjusted(50, 1, -1, -1), Highlight).isEmpty());

    // The group after it: its own band and frame, no trace of the selection.
    QCOMPARE(out.pixel(rows[1].left() + 1, rows[1].top() + 1), ButtonFace);
    QCOMPARE(out.pixel(rows[1].left(), rows[1].top()), White);
    QCOMPARE(out.pixel(rows[1].right(), rows[1].top()), Gray);
    // No pixel of the group row may show the highlight.
    for (int y = rows[1].top(); y <= rows[1].bottom(); ++y)
        for (int x = rows[1].left(); x <= rows[1].right(); ++x) QVERIFY(out.pixel(x, y) != Highlight);

    // The friend after the group: the list's brush, and the list's font and text colour again.
    QCOMPARE(out.pixel(rows[2].left() + 2, rows[2].top() + 17), Window);
    const QRect ink = inkBox(out, rows[2].adjusted(50, 0, 0, 0), Window);
    QVERIFY(!ink.isEmpty());
    // A height of at most 13 rules out the group's 20-pixel font carried over from the row before.
    QVERIFY2(ink.height() <= 13, qPrintable(QString::number(ink.height())));
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x) {
            const QRgb c = out.pixel(x, y);
            // Black text on white blends into grays with equal channels. Any tint, such as the
            // group's blue or the highlight, fails here.
            QVERIFY2(qRed(c) == qBlue(c) && qGreen(c) == qBlue(c), "text in the list's gray-scale text colour");
        }
}

void tst_DrawEntry::windowDrawsFacesFromEdit1AtEachPaint() {
    Install install;
    test::makeDirs(install.face("newface", ""));
    writeBmp(install.face("newface", "5-1.bmp"), patternedFace());

    TFormMain form;
    // faceMismatch keys on Key, so the form's own key constant is pinned first.
    QCOMPARE(FaceKeyColor, TColor(0x00808000));
    // The form's built-in picture is what entries without a usable face must show.
    const QImage builtIn = form.image1Picture().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(builtIn.size(), QSize(32, 32));
    for (const QByteArray& entry : {gb("0 我的好友    "), gb("5 张三        "), gb("6 李四        ")}) {
        auto* item = new QListWidgetItem(form.ListBox1);
        item->setData(Qt::UserRole, entry);
        // Each item gets the entry height as its size hint, as the form's list is used here
        // without the test's own delegate.
        item->setSizeHint(QSize(0, ListEntryHeight));
    }
    // The OICQ directory is set in Edit1 before the first paint.
    form.Edit1->setText(QString::fromStdString(install.oicqDir()));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The Active Base colour is the brush that unselected face squares are compared with.
    const QRgb window = form.ListBox1->palette().color(QPalette::Active, QPalette::Base).rgb();
    const QRect friendRow = form.ListBox1->visualItemRect(form.ListBox1->item(1));
    const QRect missingRow = form.ListBox1->visualItemRect(form.ListBox1->item(2));
    const QPoint faceAt = friendRow.topLeft() + QPoint(10, 1);
    const QPoint missingFaceAt = missingRow.topLeft() + QPoint(10, 1);

    // Each grab renders the viewport again, so every call is a fresh paint that reads Edit1 anew.
    auto grab = [&] { return form.ListBox1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    QImage out = grab();
    QString mismatch = faceMismatch(out, faceAt, patternedFace(), window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Face 6 has no file: the built-in picture, not face 5 drawn just before it.
    mismatch = faceMismatch(out, missingFaceAt, builtIn, window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The group row's pixel inside its frame must be the palette's Button colour.
    QCOMPARE(out.pixel(form.ListBox1->visualItemRect(form.ListBox1->item(0)).topLeft() + QPoint(2, 2)),
             form.ListBox1->palette().color(QPalette::Active, QPalette::Button).rgb());

    // Edit1 emptied after the read: the entries painted next show the built-in picture.
    form.Edit1->clear();
    out = grab();
    // With Edit1 empty there is no OICQ directory, so the friend's face falls back to the built-in
    // picture at the very next paint.
    mismatch = faceMismatch(out, faceAt, builtIn, window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// QTEST_MAIN builds the application object and runs every test slot. The moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(tst_DrawEntry)
#include "tst_drawentry.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Painting one entry of the friend list: a group band, or a friend's face picture and text.
#include "app/DrawEntry.h"

#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

#include "common/FileIo.h"
#include "common/Text.h"
#include "friends/FaceDir.h"
#include "friends/FriendData.h"

namespace varnel {
namespace {

// Size of the face square, in pixels of the entry and of the picture alike.
constexpr int FaceSize = 32;
// Offsets within the entry rectangle (Left, Top).
constexpr int FaceLeft = 10, FaceTop = 1;
constexpr int FriendTextLeft = 50, FriendTextTop = 10;
constexpr int GroupTextLeft = 41, GroupTextTop = 8;
// 15 points at 96 pixels per inch.
constexpr int GroupFontPixels = 20;
const QColor GroupTextColor(0, 0, 255);
const QColor FrameLight(255, 255, 255);
const QColor FrameShadow(128, 128, 128);
// The client has at most 86 faces per folder; the bound only keeps a pathological run small.
constexpr std::size_t MaxCachedPictures = 1024;
// File times only move once per clock tick of the kernel, so a file changed again within the tick
// of its last change keeps its times. A file changed this recently is therefore read anew at every
// paint and kept only once it has been still for longer than this.
constexpr time_t UnsettledSeconds = 2;

// Writes one line of text with the top of its character cell at y, as the list's text output does.
void drawTextAt(QPainter& canvas, int x, int y, const QByteArray& gb) {
    const QString text = QString::fromStdString(gbToUtf8(std::string_view(gb.constData(), gb.size())));
    canvas.drawText(QPoint(x, y + canvas.fontMetrics().ascent()), text);
}

// The top-left square of a picture as RGB32: what is copied to the entry.
QImage faceSquare(const QImage& picture) {
    if (picture.isNull()) return {};
    return picture.copy(0, 0, std::min(FaceSize, picture.width()), std::min(FaceSize, picture.height()))
        .convertToFormat(QImage::Format_RGB32);
}

// Reads a BMP picture from an open descriptor, which it closes; a null image when unreadable.
QImage readBmp(UniqueFd fd) {
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    fd.release();
    // A face file is a bitmap whatever its bytes look like: no other decoder is tried.
    QImageReader reader(&file, "bmp");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace

bool FacePictureCache::FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size && mtimeSec == other.mtimeSec &&
           mtimeNsec == other.mtimeNsec && ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec;
}

FacePictureCache::FileIdentity FacePictureCache::identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    id.ctimeSec = st.st_ctim.tv_sec;
    id.ctimeNsec = st.st_ctim.tv_nsec;
    return id;
}

QImage FacePictureCache::load(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        entries_.erase(path);
        return {};
    }
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.identity == identityOf(st)) return found->second.square;

    std::string message;
    UniqueFd fd = openRegularFile(path, &message);
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        // Not kept: a file that cannot be opened now may be readable at the next paint.
        entries_.erase(path);
        return {};
    }
    // The identity is taken from the descriptor read, so a file replaced meanwhile is read again.
    Entry entry{identityOf(opened), faceSquare(readBmp(std::move(fd)))};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (opened.st_ctim.tv_sec > now.tv_sec - UnsettledSeconds ||
        opened.st_mtim.tv_sec > now.tv_sec - UnsettledSeconds) {
        entries_.erase(path);
        return entry.square;
    }
    if (entries_.size() >= MaxCachedPictures) entries_.clear();
    entries_[path] = entry;
    return entry.square;
}

EntryParts splitEntry(const QByteArray& entry) {
    const bool group = isGroupEntry(std::string_view(entry.constData(), static_cast<std::size_t>(entry.size())));
    const qsizetype blank = entry.indexOf(' ');
    if (blank < 0) return {QByteArray(), entry, group};
    return {entry.left(blank), entry.mid(blank + 1), group};
}

QFont groupFont(const QFont& listFont) {
    QFont font = listFont;
    font.setFamilies({QStringLiteral("楷体_GB2312"), QStringLiteral("KaiTi_GB2312"), QStringLiteral("楷体"),
                      QStringLiteral("KaiTi"), QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL UKai TW"),
                      QStringLiteral("AR PL UKai HK"), QStringLiteral("AR PL KaitiM GB")});
    font.setPixelSize(GroupFontPixels);
    // Smoothed: the Kai face has no bitmaps for 20 pixels, and its outlines drawn without smoothing
    // are ragged (the 12-pixel window font is drawn without, docs/font-12px.md).
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

std::string facePicturePath(const std::string& oicqDir, const QByteArray& faceText) {
    // A NUL would end the file name early and name another file.
    if (faceText.contains('\0')) return {};
    const std::string faceDir = FindFaceDir(oicqDir);
    if (faceDir.empty()) return {};
    return faceDir + faceText.toStdString() + "-1.bmp";
}

void drawListEntry(QPainter& canvas, const QRect& rect, const QByteArray& entry, const QColor& buttonFace,
                   const FaceSource& faces) {
    const EntryParts parts = splitEntry(entry);
    const QColor brush = canvas.brush().color();
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    if (parts.isGroup()) {
        canvas.fillRect(rect, buttonFace);
        // Light on the left column and top row (but the top-right pixel); shadow on the right
        // column and bottom row, corners included.
        canvas.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), FrameLight);
        canvas.fillRect(QRect(rect.left(), rect.top(), rect.width() - 1, 1), FrameLight);
        canvas.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), FrameShadow);
        canvas.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), FrameShadow);
        canvas.setFont(groupFont(canvas.font()));
        canvas.setPen(GroupTextColor);
        drawTextAt(canvas, rect.left() + GroupTextLeft, rect.top() + GroupTextTop, parts.shownText);
    } else {
        canvas.fillRect(rect, brush);
        const std::string path = facePicturePath(faces.oicqDir, parts.faceText);
        QImage face;
        if (!path.empty()) {
            if (faces.cache) {
                face = faces.cache->load(path);
            } else {
                FacePictureCache once;
                face = once.load(path);
            }
        }
        if (face.isNull()) face = faceSquare(faces.builtIn);
        if (!face.isNull()) {
            face.detach();
            const QRgb key = faces.keyColor & RGB_MASK;
            const QRgb fill = brush.rgb();
            for (int y = 0; y < face.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
                for (int x = 0; x < face.width(); ++x) {
                    if ((line[x] & RGB_MASK) == key) line[x] = fill;
                }
            }
            canvas.drawImage(QPoint(rect.left() + FaceLeft, rect.top() + FaceTop), face);
        }
        drawTextAt(canvas, rect.left() + FriendTextLeft, rect.top() + FriendTextTop, parts.shownText);
    }
    canvas.restore();
}

void drawFocusRect(QPainter& canvas, const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    // Every other pixel of the outline, by a checkerboard, so that no pixel is inverted twice.
    QPolygon dots;
    auto add = [&](int x, int y) {
        if (((x + y) & 1) == 0) dots << QPoint(x, y);
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        add(x, rect.top());
        if (rect.bottom() != rect.top()) add(x, rect.bottom());
    }
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        add(rect.left(), y);
        if (rect.right() != rect.left()) add(rect.right(), y);
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    canvas.setPen(QPen(QColor(255, 255, 255), 0));
    canvas.drawPoints(dots);
    canvas.restore();
}

}  // namespace varnel

// SPDX-License-Identifier: GPL-3.0-or-later
// Painting one entry of the friend list: a group band, or a friend's face picture and text.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>
#include <unordered_map>

class QPainter;
struct stat;

namespace varnel {

// Face pictures read from disk, each kept only while the file on disk stays the same one (device,
// inode, size, modification and change times), so a file replaced or rewritten between two paints
// is read again at the next paint. A file changed in the last two seconds is not kept at all, since
// a second change within the same tick of the file clock would leave its times as they were.
class FacePictureCache {
public:
    // The top-left square, at most 32 x 32 pixels, of the bitmap in `path`, as RGB32 (a smaller
    // picture gives a smaller image). A null image when the file is missing, is not a regular file
    // or is not a readable BMP picture. Never waits on a FIFO and never reports anything.
    QImage load(const std::string& path);

private:
    // What tells one version of a file from another: a replaced file has a new inode, a rewritten
    // one a new change time.
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const FileIdentity& other) const;
    };
    static FileIdentity identityOf(const struct stat& st);
    struct Entry {
        FileIdentity identity;
        QImage square;  // null when the file was not a readable picture
    };
    std::unordered_map<std::string, Entry> entries_;
};

// Where a friend entry's face comes from.
struct FaceSource {
    std::string oicqDir;                // the OICQ directory as the user typed it, as file-name bytes
    QRgb keyColor = qRgb(0, 128, 128);  // FaceKeyColor: pixels of exactly this colour show the brush
    QImage builtIn;                     // drawn when the entry's own face cannot be shown
    FacePictureCache* cache = nullptr;  // null: every paint reads the file
};

// An entry split at its first blank: the face text before it, the shown text after it. An entry
// without a blank has an empty face text and is shown whole.
struct EntryParts {
    QByteArray faceText;
    QByteArray shownText;
    bool group = false;  // isGroupEntry: the entry of a group, not of a friend
    bool isGroup() const { return group; }
};
EntryParts splitEntry(const QByteArray& entry);

// The font of group names: "楷体_GB2312" where it exists, else a Kai-style CJK font (AR PL UKai
// on Debian), 15 points at 96 pixels per inch (20 pixels); otherwise as the list's font.
QFont groupFont(const QFont& listFont);

// The path of the face picture for a face text, or an empty text when there is no face directory
// or the face text cannot name a file.
std::string facePicturePath(const std::string& oicqDir, const QByteArray& faceText);

// Paints the list entry `entry` (GB2312 bytes) into rect on a canvas prepared by the list: the
// canvas's font is the list's font, its brush colour the entry's background (the window colour,
// or the highlight colour for the selected entry) and its pen colour the text colour.
//  - A group entry ("0 " and the name) is a band in buttonFace with a one-pixel frame (white left
//    column and top row, gray right column and bottom row), its name in blue groupFont at
//    (Left + 41, Top + 8).
//  - A friend entry is filled with the brush; the top-left 32 x 32 square of its face picture,
//    read anew, goes 1:1 to (Left + 10, Top + 1) with every pixel of exactly keyColor in the
//    brush colour (so is the part a smaller picture leaves uncovered); the shown text follows at
//    (Left + 50, Top + 10). When the face cannot be shown the built-in picture stands in for it.
// Text is drawn with its top-left corner at the given point. Painting is clipped to rect and the
// canvas is left as it was.
void drawListEntry(QPainter& canvas, const QRect& rect, const QByteArray& entry, const QColor& buttonFace,
                   const FaceSource& faces);

// The focus mark of an entry: a dotted rectangle on the rect's outermost pixels that inverts what
// is below it, so it shows on any background.
void drawFocusRect(QPainter& canvas, const QRect& rect);

}  // namespace varnel

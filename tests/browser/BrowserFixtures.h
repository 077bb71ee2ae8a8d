// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures of the browser's tests: answered dialogs, damaged files, a sparse 2 GiB stream.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QPair>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "browser/BrowserDialogs.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/SmallDatabases.h"

namespace varnel::test {

// Records the boxes shown and answers the file dialogs from queues (none left: cancelled).
class TestBrowserDialogs : public browser::BrowserDialogs {
public:
    TestBrowserDialogs() { browser::setBrowserDialogs(this); }
    ~TestBrowserDialogs() override { browser::setBrowserDialogs(nullptr); }

    QStringList errors, messages, saveSuggestions;
    QList<QStringList> nextOpenNames;
    QStringList nextSaveNames, nextFolders;

    void showError(QWidget*, const QString& text) override { errors << text; }
    void showMessage(QWidget*, const QString& text) override { messages << text; }
    QStringList getOpenFileNames(QWidget*) override {
        return nextOpenNames.isEmpty() ? QStringList() : nextOpenNames.takeFirst();
    }
    QString getSaveFileName(QWidget*, const QString& suggested) override {
        saveSuggestions << suggested;
        return nextSaveNames.isEmpty() ? QString() : nextSaveNames.takeFirst();
    }
    QString getExistingDirectory(QWidget*) override {
        return nextFolders.isEmpty() ? QString() : nextFolders.takeFirst();
    }
    // The containers to open files in, and how the list of the files inside one is answered
    // (unset: cancelled); the containers it was asked for are kept.
    QStringList nextContainers, chooserContainers;
    std::function<std::vector<source::InnerName>(const QString&, std::shared_ptr<source::Container>*, QString*)>
        chooseInner;
    QString getContainerFileName(QWidget*) override {
        return nextContainers.isEmpty() ? QString() : nextContainers.takeFirst();
    }
    std::vector<source::InnerName> chooseInnerFiles(QWidget*, const QString& container,
                                                    std::shared_ptr<source::Container>* opened,
                                                    QString* error) override {
        chooserContainers << container;
        return chooseInner ? chooseInner(container, opened, error) : std::vector<source::InnerName>();
    }
    // Offsets as typed, each with whether it is read as hexadecimal; the choice offered is kept.
    QList<QPair<QString, bool>> nextOffsets;
    QList<bool> offeredHex;
    QString getOffset(QWidget*, bool* hex) override {
        offeredHex << *hex;
        if (nextOffsets.isEmpty()) return {};
        const auto [text, readAsHex] = nextOffsets.takeFirst();
        *hex = readAsHex;
        return text;
    }
};

// Path of a row from the top: the names of the rows above it and its own, joined by "/".
inline QModelIndex findRow(const QAbstractItemModel& model, const QModelIndex& from, const QString& path) {
    QModelIndex at = from;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QModelIndex next;
        for (int r = 0; r < model.rowCount(at) && !next.isValid(); ++r)
            if (model.index(r, 0, at).data().toString() == name) next = model.index(r, 0, at);
        if (!next.isValid()) return {};
        at = next;
    }
    return at;
}

// A version 4 file holding one stream "big" of `size` bytes in consecutive sectors, written
// sparse: only the header, tables and directory take disk space. `marks` are written into the
// stream at their offsets. Throws std::runtime_error when the file cannot be written.
inline void makeSparseBigStream(const std::string& path, std::uint64_t size,
                                const std::vector<std::pair<std::uint64_t, std::string>>& marks) {
    constexpr std::uint32_t kSector = 4096, kPerFat = kSector / 4, kPerDifat = kPerFat - 1;
    const std::uint64_t data = (size + kSector - 1) / kSector;
    std::uint64_t fat = 1, difat = 0;
    for (;;) {
        const std::uint64_t total = data + fat + difat + 1;
        const std::uint64_t f = (total + kPerFat - 1) / kPerFat;
        const std::uint64_t d = f > 109 ? (f - 109 + kPerDifat - 1) / kPerDifat : 0;
        if (f == fat && d == difat) break;
        fat = f;
        difat = d;
    }
    const std::uint64_t fatStart = data, difatStart = data + fat, dirSector = data + fat + difat;
    const std::uint64_t total = dirSector + 1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    auto at = [](std::uint64_t sector) { return static_cast<off_t>((sector + 1) * kSector); };
    auto put = [fd](off_t offset, const std::string& bytes) {
        if (::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write the sparse fixture");
    };
    if (::ftruncate(fd, at(total)) != 0) throw std::runtime_error("cannot size the sparse fixture");

    std::string header(kSector, '\0');
    const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    header.replace(0, 8, reinterpret_cast<const char*>(magic), 8);
    putLe16(header, 24, 0x3E);
    putLe16(header, 26, 4);
    putLe16(header, 28, 0xFFFE);
    putLe16(header, 30, 12);
    putLe16(header, 32, 6);
    putLe32(header, 40, 1);
    putLe32(header, 44, static_cast<std::uint32_t>(fat));
    putLe32(header, 48, static_cast<std::uint32_t>(dirSector));
    putLe32(header, 56, 4096);
    putLe32(header, 60, 0xFFFFFFFE);
    putLe32(header, 68, difat ? static_cast<std::uint32_t>(difatStart) : 0xFFFFFFFE);
    putLe32(header, 72, static_cast<std::uint32_t>(difat));
    for (std::uint32_t i = 0; i < 109; ++i)
        putLe32(header, 76 + 4 * i, i < fat ? static_cast<std::uint32_t>(fatStart + i) : 0xFFFFFFFF);
    put(0, header);

    // The allocation table, one sector at a time.
    std::string sector(kSector, '\0');
    for (std::uint64_t f = 0; f < fat; ++f) {
        for (std::uint32_t i = 0; i < kPerFat; ++i) {
            const std::uint64_t id = f * kPerFat + i;
            std::uint32_t value = 0xFFFFFFFF;  // free
            if (id + 1 < data)
                value = static_cast<std::uint32_t>(id + 1);
            else if (id + 1 == data || id == dirSector)
                value = 0xFFFFFFFE;
            else if (id >= fatStart && id < difatStart)
                value = 0xFFFFFFFD;
            else if (id >= difatStart && id < dirSector)
                value = 0xFFFFFFFC;
            putLe32(sector, 4 * i, value);
        }
        put(at(fatStart + f), sector);
    }
    for (std::uint64_t d = 0; d < difat; ++d) {
        for (std::uint32_t i = 0; i < kPerDifat; ++i) {
            const std::uint64_t n = 109 + d * kPerDifat + i;
            putLe32(sector, 4 * i, n < fat ? static_cast<std::uint32_t>(fatStart + n) : 0xFFFFFFFF);
        }
        putLe32(sector, 4 * kPerDifat, d + 1 < difat ? static_cast<std::uint32_t>(difatStart + d + 1) : 0xFFFFFFFE);
        put(at(difatStart + d), sector);
    }

    // The directory: the root and "big"; the other entries unused.
    std::string dir(kSector, '\0');
    auto entry = [&dir](int index, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                        std::uint32_t start, std::uint64_t bytes) {
        const std::size_t o = static_cast<std::size_t>(index) * 128;
        for (std::size_t i = 0; i < name.size(); ++i) putLe16(dir, o + 2 * i, name[i]);
        putLe16(dir, o + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
        dir[o + 66] = static_cast<char>(type);
        dir[o + 67] = 1;  // black
        putLe32(dir, o + 68, 0xFFFFFFFF);
        putLe32(dir, o + 72, 0xFFFFFFFF);
        putLe32(dir, o + 76, child);
        putLe32(dir, o + 116, start);
        putLe32(dir, o + 120, static_cast<std::uint32_t>(bytes));
        putLe32(dir, o + 124, static_cast<std::uint32_t>(bytes >> 32));
    };
    entry(0, u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(1, u"big", 2, 0xFFFFFFFF, 0, size);
    for (int i = 2; i < 32; ++i) {
        const std::size_t o = static_cast<std::size_t>(i) * 128;
        putLe32(dir, o + 68, 0xFFFFFFFF);
        putLe32(dir, o + 72, 0xFFFFFFFF);
        putLe32(dir, o + 76, 0xFFFFFFFF);
    }
    put(at(dirSector), dir);
    for (const auto& [offset, bytes] : marks) put(at(0) + static_cast<off_t>(offset), bytes);
    ::close(fd);
}

}  // namespace varnel::test

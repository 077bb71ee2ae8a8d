// SPDX-License-Identifier: GPL-3.0-or-later
// How long painting friend entries takes: 1,000 friends, faces read from disk, with and without
// the face picture cache. Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench_paint_entries
#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/DrawEntry.h"
#include "friends/FriendData.h"

namespace {

constexpr int kFriends = 1000;
constexpr int kRowHeight = 34;

// An OICQ installation folder with 86 faces in newface/ and the entries of 1,000 friends.
struct Fixture {
    QTemporaryDir dir;
    std::string oicqDir;
    std::vector<QByteArray> entries;

    Fixture() {
        QString newface = dir.path() + QStringLiteral("/newface");
        QDir().mkpath(newface);
        QDir().mkpath(dir.path() + QStringLiteral("/12345"));
        for (int face = 1; face <= 86; ++face) {
            QImage picture(32, 32, QImage::Format_Indexed8);
            picture.setColorTable({qRgb(0, 128, 128), qRgb(face * 2, 40, 200), qRgb(250, 220, 0)});
            picture.fill(0);
            for (int y = 6; y < 26; ++y)
                for (int x = 6; x < 26; ++x) picture.setPixel(x, y, (x + y + face) % 5 == 0 ? 2 : 1);
            picture.save(newface + QStringLiteral("/%1-1.bmp").arg(face), "BMP");
        }
        oicqDir = (dir.path() + QStringLiteral("/12345")).toStdString();
        for (int i = 0; i < kFriends; ++i)
            entries.push_back(QByteArray::fromStdString(
                varnel::friendEntry(static_cast<unsigned>(i % 86) * 3, "Friend" + std::to_string(i), "10000")));
    }
};

// The fixture is static, so the folder and its 86 pictures are built once, on the first call, and
// shared by both benchmarks; the cache is local, so each run of the cached benchmark starts with
// it empty.
void paintAll(benchmark::State& state, bool cached) {
    static Fixture fixture;
    varnel::FacePictureCache cache;
    varnel::FaceSource faces;
    faces.oicqDir = fixture.oicqDir;
    faces.builtIn = QImage(32, 32, QImage::Format_RGB32);
    faces.builtIn.fill(qRgb(0, 128, 128));
    // A null cache is the uncached case.
    faces.cache = cached ? &cache : nullptr;
    // One screenful of rows, painted over and over as a list scrolled through 1,000 friends.
    QImage canvas(273, kRowHeight * 8, QImage::Format_RGB32);
    for (auto _ : state) {
        // One painter per pass, so each pass of 1,000 entries is finished on the canvas before the
        // next starts.
        QPainter painter(&canvas);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::black);
        for (int i = 0; i < kFriends; ++i) {
            // Rows wrap on the eight-row canvas: friend 9 paints at y = 1 × 34 = 34, over friend
            // 1.
            QRect rect(0, (i % 8) * kRowHeight, 273, kRowHeight);
            // The row width of 273 matches the canvas width.
            varnel::drawListEntry(painter, rect, fixture.entries[static_cast<std::size_t>(i)], QColor(240, 240, 240),
                                  faces);
        }
    }
    // Items are friend entries painted, so the rate shown is entries per second.
    state.SetItemsProcessed(state.iterations() * kFriends);
}

void BM_PaintThousandFriendsCached(benchmark::State& state) { paintAll(state, true); }
void BM_PaintThousandFriendsUncached(benchmark::State& state) { paintAll(state, false); }
BENCHMARK(BM_PaintThousandFriendsCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintThousandFriendsUncached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Defaults the platform to offscreen only when none is set; it has to be set before
    // QGuiApplication is built, which picks the platform.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

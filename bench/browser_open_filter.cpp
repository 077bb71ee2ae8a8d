// SPDX-License-Identifier: GPL-3.0-or-later
// How long the browser takes to open a compound file of 100,000 entries and to filter it by name.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench_browser_open_filter
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <string>
#include <vector>

#include "browser/BrowserModel.h"
#include "browser/BrowserWindow.h"
#include "browser/Damage.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace {

constexpr int kStorages = 1000;
constexpr int kStreamsEach = 99;  // 1,000 storages + 99,000 streams = 100,000 entries

// One database, built once: storages "contact0000" ... each with streams "msg00" ... of a few bytes.
struct Database {
    QTemporaryDir dir;
    QString path;
    Database() {
        std::vector<varnel::test::CfbElement> elements;
        elements.reserve(kStorages * kStreamsEach);
        for (int s = 0; s < kStorages; ++s) {
            char storage[16];
            std::snprintf(storage, sizeof storage, "contact%04d", s);
            for (int m = 0; m < kStreamsEach; ++m) {
                char stream[16];
                std::snprintf(stream, sizeof stream, "msg%02d", m);
                elements.push_back({{storage, stream}, false, std::string(16 + m % 7, 'x')});
            }
        }
        path = dir.path() + QStringLiteral("/many.db");
        varnel::test::writeFile(path.toStdString(), varnel::test::buildCompoundFile(elements, 4));
    }
};

Database& database() {
    static Database db;
    return db;
}

// Opening: the reader loads the file, the model finds the orphans and lays out the top rows a
// view shows at once.
void BM_OpenFile(benchmark::State& state) {
    const QString path = database().path;
    for (auto _ : state) {
        varnel::browser::BrowserModel model;
        QString error;
        if (!model.openFile(path, &error)) state.SkipWithError(error.toUtf8().constData());
        const QModelIndex file = model.index(0, 0);
        for (int r = 0; r < std::min(50, model.rowCount(file)); ++r)
            benchmark::DoNotOptimize(model.index(r, 0, file).data());
    }
}
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond);

// The full check that runs in the background after opening: every stream read to its end, every
// sector's users; the window marks what it finds when it ends.
void BM_FullCheck(benchmark::State& state) {
    varnel::cfb::HResult hr = 0;
    std::string error;
    auto file = varnel::cfb::CompoundFile::openFile(database().path.toStdString(), &hr, &error);
    if (!file) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        if (!file) break;
        const varnel::browser::FullCheck check = varnel::browser::checkFile(*file, nullptr);
        benchmark::DoNotOptimize(check.problems.size());
    }
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond);

// Filtering the whole tree by a name that a hundred streams contain, as typing into the find box
// does (the window's filter, which also unfolds the rows found); the file is opened outside the timing.
void BM_FilterByName(benchmark::State& state) {
    const QString path = database().path;
    const QString text = state.range(0) ? QStringLiteral("contact0420") : QStringLiteral("msg42");
    for (auto _ : state) {
        state.PauseTiming();
        varnel::browser::BrowserWindow window;
        window.openFiles({path});
        state.ResumeTiming();
        window.applyFilter(text);
        benchmark::DoNotOptimize(window.proxy()->rowCount());
    }
}
BENCHMARK(BM_FilterByName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window keeps recent files and its geometry; the benchmark's go to a throw-away place.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

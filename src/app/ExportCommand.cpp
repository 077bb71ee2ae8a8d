// SPDX-License-Identifier: GPL-3.0-or-later
// The Export command ("导出数据"): runs the export on the GUI thread with a late progress dialog.
#include "app/ExportCommand.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <exception>
#include <memory>
#include <new>

#include "app/Dialogs.h"
#include "common/ProtectedInputs.h"
#include "export/ExportSummary.h"
#include "friends/ReadFriends.h"

namespace varnel {
namespace {

int showAfterMs = 1000;
int updateEveryMs = 50;

QString progressText(const ExportProgress& p) {
    auto mib = [](std::uint64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); };
    return QStringLiteral("已导出 %1 / %2 个数据流，%3 / %4 MB")
        .arg(p.streamsDone)
        .arg(p.streamsTotal)
        .arg(mib(p.bytesDone), mib(p.bytesTotal));
}

int progressValue(const ExportProgress& p) {
    std::uint64_t done = p.bytesTotal > 0 ? p.bytesDone : p.streamsDone;
    std::uint64_t total = p.bytesTotal > 0 ? p.bytesTotal : p.streamsTotal;
    if (total == 0) return 0;
    return static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total);
}

// Shows the progress of a run once it has taken longer than showAfterMs. The dialog is
// application-modal: while it is up, events are processed so that it paints and its Cancel
// button works, and nothing else takes input. Before it is up no event is processed at all.
class ExportProgressDialog {
public:
    ExportProgressDialog(QWidget* parent, ExportRun& run) : parent_(parent), run_(run) { clock_.start(); }

    void update(const ExportProgress& p) {
        if (!dialog_) {
            if (clock_.elapsed() < showAfterMs) return;
            dialog_ = std::make_unique<QProgressDialog>(parent_);
            dialog_->setWindowTitle(QCoreApplication::applicationName());
            dialog_->setWindowModality(Qt::ApplicationModal);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            dialog_->setMinimumDuration(0);
            dialog_->setCancelButtonText(QStringLiteral("取消"));
            dialog_->setRange(0, 1000);
            dressDialog(dialog_.get());
            QObject::connect(dialog_.get(), &QProgressDialog::canceled, [this] {
                run_.cancel();
                dialog_->setLabelText(QStringLiteral("正在取消，当前数据流写完后停止……"));
            });
            dialog_->setLabelText(progressText(p));
            dialog_->show();
            lastUpdate_ = clock_.elapsed();
            QCoreApplication::processEvents();
            return;
        }
        if (clock_.elapsed() - lastUpdate_ < updateEveryMs) return;
        lastUpdate_ = clock_.elapsed();
        if (!dialog_->wasCanceled()) dialog_->setLabelText(progressText(p));
        dialog_->setValue(progressValue(p));
        QCoreApplication::processEvents();
    }

private:
    QWidget* parent_;
    ExportRun& run_;
    QElapsedTimer clock_;
    qint64 lastUpdate_ = 0;
    std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace

void setExportProgressTiming(int showAfter, int updateEvery) {
    showAfterMs = showAfter;
    updateEveryMs = updateEvery;
}

void runExportCommand(QWidget* parent, const QString& oicqDirectory, const QString& exportDirectory) {
    if (exportDirectory.isEmpty()) {
        dialogs().showMessage(parent, QString::fromUtf8(kExportNoDirectoryMessage));
        return;
    }
    ExportReport report;
    try {
        const std::string oicq = QFile::encodeName(oicqDirectory).toStdString();
        ExportRun run(oicq, QFile::encodeName(exportDirectory).toStdString());
        if (!run.hasUserDb()) return;
        // The run keeps its databases and folder; the list's other files and the faces the
        // window shows are kept too.
        ProtectedInputs inputs;
        protectOicqDirectory(inputs, oicq);
        run.listFiles = false;  // the window reports counts only; a list of every file is memory
        auto progress = std::make_unique<ExportProgressDialog>(parent, run);
        run.onProgress = [&progress](const ExportProgress& p) { progress->update(p); };
        report = run.run();
    } catch (const std::bad_alloc&) {
        dialogs().showError(parent, QStringLiteral("导出失败：内存不足。"));
        return;
    } catch (const std::exception& e) {
        dialogs().showError(parent, QStringLiteral("导出失败：%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!report.writeError.empty())
        dialogs().showError(parent, QString::fromUtf8(exportErrorText(report)));
    else
        dialogs().showMessage(parent, QString::fromUtf8(exportSummary(report, 20)));
}

}  // namespace varnel

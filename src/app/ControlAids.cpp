// SPDX-License-Identifier: GPL-3.0-or-later
// The behaviours of ControlAids.h, each an event filter owned by the control it serves.
#include "app/ControlAids.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

namespace varnel {
namespace {

class EnterClicks : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled()) button->click();
        return true;
    }
};

// The width in pixels that a line edit has for its text.
int textWidth(const QLineEdit& box) {
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.rect = box.rect();
    option.lineWidth = box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    const QRect contents =
        box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box).marginsRemoved(box.textMargins());
    return contents.width() - 4;  // QLineEdit keeps 2 pixels free on either side
}

class WholeTextHint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return false;
        auto* box = static_cast<QLineEdit*>(watched);
        const QString text = box->text();
        // A box with a hint of its own keeps it.
        if (!box->toolTip().isEmpty()) return false;
        if (box->echoMode() == QLineEdit::Normal && box->fontMetrics().horizontalAdvance(text) > textWidth(*box)) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, box);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
};

// The first local file or folder that a drag carries, or an empty text.
QString draggedLocalPath(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
    return {};
}

class FolderDrop : public QObject {
public:
    FolderDrop(QObject* parent, QLineEdit* box) : QObject(parent), box_(box) {}
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString path = draggedLocalPath(drop->mimeData());
                if (path.isEmpty()) return false;
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                if (event->type() == QEvent::Drop) box_->setText(droppedFolder(path));
                return true;
            }
            default:
                return false;
        }
    }

private:
    QLineEdit* box_;
};

class DesktopCentring : public QObject {
public:
    explicit DesktopCentring(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || done_) return false;
        if (event->type() == QEvent::Show) {
            centre();
        } else if (window_->isVisible()) {
            // Qt sends no event of its own when the window manager frames the window: every event
            // until then (move, resize, activation, painting) is a chance to see the frame.
            if (frame() != centredFor_ || window_->size() != sizeFor_)
                centre();
            else if (frameKnown() || event->type() == QEvent::WindowActivate)
                done_ = true;  // placed for good; from now on the window is the user's to move
        }
        return false;
    }

private:
    // The frame's margins as the window manager reports them once it has framed the window; until
    // then those of the last framed window, which are as a rule the same.
    QMargins frame() const {
        const QMargins margins = reportedFrame();
        if (!margins.isNull()) lastFrame() = margins;
        return margins.isNull() ? lastFrame() : margins;
    }
    // While the window manager is still framing the window, the platform may report nonsense
    // (negative margins); that counts as not known yet.
    QMargins reportedFrame() const {
        const QMargins m = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
        const auto sane = [](int side) { return side >= 0 && side < 200; };
        return sane(m.left()) && sane(m.top()) && sane(m.right()) && sane(m.bottom()) ? m : QMargins();
    }
    static QMargins& lastFrame() {
        static QMargins margins;
        return margins;
    }
    bool frameKnown() const { return !reportedFrame().isNull(); }

    void centre() {
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        centredFor_ = frame();
        sizeFor_ = window_->size();
        QRect outer(QPoint(), sizeFor_.grownBy(centredFor_));
        outer.moveCenter(screen->virtualGeometry().center());
        // The client area's place inside the frame, given as such: how move() treats a frame that
        // the window manager adds after mapping differs between platforms.
        window_->setGeometry(QRect(outer.topLeft() + QPoint(centredFor_.left(), centredFor_.top()), sizeFor_));
    }

    QWidget* window_;
    QMargins centredFor_;
    QSize sizeFor_;
    bool done_ = false;
};

class NoMinimising : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::WindowStateChange) return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!(window->windowState() & Qt::WindowMinimized)) return false;
        // Restored from the event loop, once the window system has finished minimising it; a window
        // manager that minimised the dialog's owner with it shows the owner again as well.
        QTimer::singleShot(0, window, [window] {
            if (!(window->windowState() & Qt::WindowMinimized) || !window->isVisible()) return;
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->activateWindow();
        });
        return false;
    }
};

}  // namespace

void clickOnEnter(QAbstractButton* button) { button->installEventFilter(new EnterClicks(button)); }

void showWholeTextOnHover(QLineEdit* box) { box->installEventFilter(new WholeTextHint(box)); }

void acceptDroppedFolders(QWidget* target, QLineEdit* box) {
    target->setAcceptDrops(true);
    target->installEventFilter(new FolderDrop(target, box));
}

QString droppedFolder(const QString& localPath) {
    if (localPath.isEmpty()) return {};
    const QFileInfo info(localPath);
    return info.isDir() ? localPath : info.path();
}

void centreOnDesktop(QWidget* window) { window->installEventFilter(new DesktopCentring(window)); }

void keepFromMinimising(QWidget* window) { window->installEventFilter(new NoMinimising(window)); }

}  // namespace varnel

// SPDX-License-Identifier: GPL-3.0-or-later
// The help window, TFormReadme: the usage notes in a read-only text box.
#pragma once

#include <QDialog>
#include <QPoint>

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

// Shown modally by the main window's "帮助" and only hidden when closed, so that every showing
// finds the window where it was left, its text scrolled and selected as it was and the focus on
// the control that last had it. The first showing centres it on the desktop.
class TFormReadme : public QDialog {
    Q_OBJECT
public:
    explicit TFormReadme(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;

    void setVisible(bool visible) override;

public slots:
    // "返回": hides the window; a modal showing ends with the cancel result.
    void Button1Click();

protected:
    // Escape closes nothing: the window has no cancel button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool shownBefore_ = false;
    QPoint lastPos_;
};

// Created hidden at start-up, after the main window; lives until the program ends.
extern TFormReadme* FormReadme;

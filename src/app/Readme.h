// The help window, TFormReadme: the usage notes in a read-only text box.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TFormReadme : public QDialog {
    Q_OBJECT
public:
    explicit TFormReadme(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;

public slots:
    void Button1Click();
};

// Created hidden at start-up, after the main window; lives until the program ends.
extern TFormReadme* FormReadme;

// Placeholder help window until the help issue fills it.
#include "app/Readme.h"

#include <QPlainTextEdit>
#include <QPushButton>

TFormReadme* FormReadme = nullptr;

TFormReadme::TFormReadme(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("说明"));
    Memo1 = new QPlainTextEdit(this);
    Button1 = new QPushButton(QStringLiteral("返回"), this);
    connect(Button1, &QPushButton::clicked, this, &TFormReadme::Button1Click);
}

void TFormReadme::Button1Click() { close(); }

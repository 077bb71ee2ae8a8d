// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog interface for window tests: records what was shown and answers from a queue.
#pragma once

#include <QStringList>

#include "app/Dialogs.h"

namespace varnel::test {

class TestDialogs : public DialogInterface {
public:
    TestDialogs() { setDialogs(this); }
    ~TestDialogs() override { setDialogs(nullptr); }

    QStringList messages;         // texts of plain message boxes, in order
    QStringList errors;           // texts of error boxes, in order
    QStringList saveSuggestions;  // what each save dialog proposed
    QStringList folderTitles;     // titles of each folder chooser
    QStringList nextSaveNames;    // answers for save dialogs; empty text or none left: cancel
    QStringList nextFolders;      // answers for folder choosers; empty text or none left: cancel

    void showMessage(QWidget*, const QString& text) override { messages << text; }
    void showError(QWidget*, const QString& text) override { errors << text; }
    // A refused answer is refused in an error box, as the real dialog does, and the next answer
    // stands for the name the user types then.
    QString getSaveFileName(QWidget*, const QString& suggested, const Refusal& refusal) override {
        saveSuggestions << suggested;
        while (!nextSaveNames.isEmpty()) {
            const QString name = nextSaveNames.takeFirst();
            const QString reason = refusal && !name.isEmpty() ? refusal(name) : QString();
            if (reason.isEmpty()) return name;
            errors << reason;
        }
        return {};
    }
    QString getExistingDirectory(QWidget*, const QString& title) override {
        folderTitles << title;
        return nextFolders.isEmpty() ? QString() : nextFolders.takeFirst();
    }
};

}  // namespace varnel::test

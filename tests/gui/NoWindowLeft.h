// SPDX-License-Identifier: GPL-3.0-or-later
// The check every window test's cleanup makes: no top-level window is left over from the test.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace varnel::test {

// The top-level widgets still alive, each as "Class 'objectName'".
inline QStringList topLevelWindows() {
    QStringList names;
    for (const QWidget* w : QApplication::topLevelWidgets())
        names << QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" '") + w->objectName() +
                     QLatin1Char('\'');
    return names;
}

}  // namespace varnel::test

// Fails the test when a top-level window outlives it (windows deleted later get their events first).
#define VARNEL_VERIFY_NO_WINDOW_LEFT() \
    QTRY_VERIFY2(QApplication::topLevelWidgets().isEmpty(), qPrintable(varnel::test::topLevelWindows().join(", ")))

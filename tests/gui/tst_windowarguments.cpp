// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the window program's command line: --help, --version, the two folders and usage errors.
#include <QTest>

#include "app/WindowArguments.h"

// Table-driven tests of parseWindowArguments: each row gives the arguments, whether the program
// should exit and with which code, the start of both output streams and the two folders.
class TestWindowArguments : public QObject {
    Q_OBJECT

private slots:
    // Rows that do not exit expect code 0, empty output and error, and the folders. Rows that exit
    // expect empty folders.
    void parse_data() {
        QTest::addColumn<QStringList>("args");  // after the program name
        QTest::addColumn<bool>("exit");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");  // the start of standard output
        QTest::addColumn<QString>("error");   // the start of standard error
        QTest::addColumn<QString>("oicqDir");
        QTest::addColumn<QString>("exportDir");
        // Only this first line of the usage text is given, because output and error are checked as
        // prefixes.
        const QString usage = QStringLiteral("Usage: varnel [OICQ_DIR [EXPORT_DIR]]");
        // VARNEL_VERSION is pasted as a string literal, so the expected text is exactly the
        // program name, the version and a newline.
        const QString version = QStringLiteral("varnel " VARNEL_VERSION "\n");
        QTest::newRow("nothing") << QStringList{} << false << 0 << ""
                                 << ""
                                 << ""
                                 << "";
        QTest::newRow("one folder") << QStringList{"/mnt/Oicq/12345"} << false << 0 << ""
                                    << ""
                                    << "/mnt/Oicq/12345"
                                    << "";
        // The folders come back unchanged: the trailing slash and the space inside the Chinese
        // name stay as given.
        QTest::newRow("two folders, kept as given") << QStringList{"Oicq/12345/", "导出 目录"} << false << 0 << ""
                                                    << ""
                                                    << "Oicq/12345/"
                                                    << "导出 目录";
        // After "--", "--help" is taken as the first folder, not as an option.
        QTest::newRow("-- before a folder named like an option") << QStringList{"--", "--help"} << false << 0 << ""
                                                                 << ""
                                                                 << "--help"
                                                                 << "";
        QTest::newRow("--help") << QStringList{"--help"} << true << 0 << usage << ""
                                << ""
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << true << 0 << usage << ""
                            << ""
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << true << 0 << version << ""
                                   << ""
                                   << "";
        // "--help" is still honoured when it follows "-platform", instead of being taken as that
        // option's value.
        QTest::newRow("--help wins over an unknown option")
            << QStringList{"-platform", "--help"} << true << 0 << usage << ""
            << ""
            << "";
        // "--help" wins even over the too-many-arguments error that three folders would give.
        QTest::newRow("--help after folders") << QStringList{"/a", "/b", "/c", "--help"} << true << 0 << usage << ""
                                              << ""
                                              << "";
        // Usage errors exit with code 2. Standard error starts with the message, followed by the
        // usage text.
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "/a"} << true << 2 << ""
                                        << "varnel: unknown option --frobnicate\n" + usage << ""
                                        << "";
        QTest::newRow("-V") << QStringList{"-V"} << true << 0 << version << ""
                            << ""
                            << "";
        // A misspelt option gets an extra line naming the closest option before the usage text.
        QTest::newRow("a slip is named with the closest option")
            << QStringList{"--versoin"} << true << 2 << ""
            << "varnel: unknown option --versoin\nvarnel: did you mean --version?\n" + usage << ""
            << "";
        // "-platform" takes the next word as its value, and "-style=fusion" is one token, so only
        // /a and /b count as folders.
        QTest::newRow("Qt's options and their values are no folders")
            << QStringList{"-platform", "offscreen", "/a", "-style=fusion", "/b"} << false << 0 << ""
            << ""
            << "/a"
            << "/b";
        // The third folder is the one named in the error.
        QTest::newRow("three folders") << QStringList{"/a", "/b", "/c"} << true << 2 << ""
                                       << "varnel: too many arguments: /c\n" + usage << ""
                                       << "";
    }

    void parse() {
        QFETCH(QStringList, args);
        QFETCH(bool, exit);
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QFETCH(QString, oicqDir);
        QFETCH(QString, exportDir);
        // The program name is put in front because the parser receives the whole argument list,
        // program name included.
        args.prepend(QStringLiteral("varnel"));
        const varnel::WindowArguments parsed = varnel::parseWindowArguments(args);
        QCOMPARE(parsed.exit, exit);
        QCOMPARE(parsed.exitCode, code);
        QVERIFY2(QString::fromStdString(parsed.output).startsWith(output), parsed.output.c_str());
        // An empty prefix matches anything, so this pins output to be empty exactly when the row
        // expects none. The same check is made for error below.
        QCOMPARE(parsed.output.empty(), output.isEmpty());
        QVERIFY2(QString::fromStdString(parsed.error).startsWith(error), parsed.error.c_str());
        QCOMPARE(parsed.error.empty(), error.isEmpty());
        QCOMPARE(parsed.oicqDir, oicqDir);
        QCOMPARE(parsed.exportDir, exportDir);
    }
};

QTEST_GUILESS_MAIN(TestWindowArguments)
#include "tst_windowarguments.moc"

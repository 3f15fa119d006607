/*
 * Runs zelweb as a child process and gathers its two output streams as text while the event loop
 * runs. start() waits until the page's address can be read from standard output or the process has
 * ended. pageUrl() and origin() search that same text anew at every call, so they follow whatever
 * has arrived so far.
 */
#pragma once

// The real zelweb started from a test: its standard output and error collected, its page's address
// read from its first line.
//
//   WebProcess web;
//   web.start({ "--users", usersFile, "--port", bridgePort, "--web-port", "0" });
//   web.pageUrl();   // "http://127.0.0.1:PORT/"

#include "tests/support/programlauncher.h"

#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

class WebProcess {
public:
    static constexpr int StartWaitMs = 20000;

    WebProcess()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
            [this] { err += QString::fromUtf8(process.readAllStandardError()); });
    }
    ~WebProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }

    bool start(const QStringList &arguments)
    {
        process.start(ProgramLauncher::path(QStringLiteral("zelweb")), arguments);
        return QTest::qWaitFor(
                   [this] { return !pageUrl().isEmpty() || process.state() == QProcess::NotRunning; },
                   StartWaitMs)
            && !pageUrl().isEmpty();
    }
    // Empty until the address line has arrived, which is what start() polls for.
    QString pageUrl() const
    {
        static const QRegularExpression line(QStringLiteral("zelweb: the page is at (\\S+)"));
        const QRegularExpressionMatch match = line.match(out);
        return match.hasMatch() ? match.captured(1) : QString();
    }
    QString origin() const { return pageUrl().chopped(1); }

    QProcess process;
    QString out;
    QString err;
};

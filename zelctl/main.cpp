/*
 * Ties a Zelctl object to the standard streams, the stop signals and the application's exit, then
 * runs the event loop until it reports its exit code.
 */
#include "common/programoutput.h"
#include "common/signalpipe.h"
#include "common/versioninfo.h"
#include "zelctl/exitcodes.h"
#include "zelctl/zelctl.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelctl"));
    QCoreApplication::setApplicationVersion(programVersionText());

    Zelctl zelctl({ [](const QString &line) { writeLine(stdout, line); },
        [](const QString &line) { writeLine(stderr, line); } });
    SignalPipe stopSignals;
    QString errorString;
    if (!stopSignals.install({ SIGINT, SIGTERM }, &errorString)) {
        writeLine(stderr, QStringLiteral("zelctl: ") + errorString);
        return ExitCode::Usage;
    }
    QObject::connect(&stopSignals, &SignalPipe::signalled, &zelctl, &Zelctl::interrupt);
    QObject::connect(&zelctl, &Zelctl::finished, &app, &QCoreApplication::exit);
    // Even a usage error ends through the loop: finished is emitted by a queued call, since an
    // exit asked for before exec would be lost.
    zelctl.start(QCoreApplication::arguments());
    return app.exec();
}

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The command line read before any application object exists, so that --help, --version and a
// wrong option are answered on a machine without a display: a window program makes its
// QApplication (which needs the display) only after this.

// The arguments without Qt's own window-system options (-platform offscreen, -style fusion, ...),
// which the application object takes later.
QStringList withoutWindowSystemOptions(const QStringList &arguments);

// Parses the arguments (the program's path first) and answers what needs no window: the help
// text and the version on standard output, a wrong option on standard error. Returns the exit
// code when the program must leave now (0 after help or version, 1 after an error); nothing when
// it goes on, the parser then holding the options.
std::optional<int> answerWithoutWindow(QCommandLineParser &parser, const QStringList &arguments,
    const QString &programName, const QString &version);

#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// What the command line asks of the server.
struct ServerOptions {
    bool portGiven = false;
    quint16 port = 2501;
    QString device; // empty: the device the settings choose
    bool start = false;
    bool probe = false;
    bool headless = false;
    QString configDir;
};

// True when the arguments ask for no window (--headless, or only --help or --version); read before
// the application object exists, since that decides which kind of application to make.
bool needsNoWindow(int argc, char **argv);

// Parses the application's arguments. --help, --version and errors print their text and end the
// program, as command-line programs do.
ServerOptions parseServerOptions(const QCoreApplication &app);

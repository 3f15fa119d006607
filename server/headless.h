#pragma once

#include <QString>

struct ServerOptions;

// One log entry as one line of text: CR and LF are shown as \r and \n.
QString logLine(const QString &entry);

// Runs the relay without a window until SIGINT or SIGTERM; the log goes to standard output.
// Returns the program's exit code.
int runHeadless(const ServerOptions &options);

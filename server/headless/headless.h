#pragma once

#include <QString>

struct ServerOptions;

// Runs the relay without a window until SIGINT or SIGTERM; the log goes to standard output.
// Returns the program's exit code.
int runHeadless(const ServerOptions &options);

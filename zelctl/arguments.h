#pragma once

#include "client/core/bridgeoptions.h"

#include <QString>
#include <QStringList>

// zelctl's command line, read and checked before anything is sent: an invocation that would send
// a bad line is refused whole.
//
//   zelctl [--host H] [--port P] [--timeout MS] [--tls-ca FILE] [--tls-cert FILE] [--tls-key FILE]
//          [--config-dir DIR] [--verbose] COMMAND [ARGS]
//
// The connection options may also follow the command. They are the bridge options every front end
// takes (client/core/bridgeoptions.h): not given, they come from the control client's INI file,
// section "TCPIP", then from the defaults.

enum class Command { Scan, Get, Set, Replay, Record, Watch };

// The bridge to reach, and what to do there.
struct Invocation : BridgeSettings {
    Command command = Command::Scan;
    bool verbose = false;
    bool json = false; // scan, watch
    int address = 0; // get, set
    int value = 0; // set
    QString file; // replay, record
    QString text; // record: the sequence file's first line
};

// What the command line asks: an invocation to run, or an exit at once (help, version, error).
struct ParsedArguments {
    bool run = false;
    Invocation invocation;
    int exitCode = 0; // when not run
    QString output; // help or version text for standard output
    QString error; // one line for standard error, without "zelctl: "
};

// `arguments` as QCoreApplication::arguments() gives them, the program's path first.
ParsedArguments parseArguments(const QStringList &arguments);

// Reading numbers the way the bus command language writes them: "0x" and hexadecimal digits of
// either case, or plain decimal digits. No sign, no blanks.
struct NumberText {
    int value = 0;
    bool ok = false;
};
NumberText readNumber(const QString &text);

inline constexpr int DefaultTimeout = BridgeDefaults::ReplyTimeoutMs;
inline constexpr int MaxButtonText = 15; // characters of a user button's caption

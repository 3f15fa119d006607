#pragma once

#include <QString>
#include <QStringList>

// zelctl's command line, read and checked before anything is sent: an invocation that would send
// a bad line is refused whole.
//
//   zelctl [--host H] [--port P] [--timeout MS] [--tls-ca FILE] [--tls-cert FILE] [--tls-key FILE]
//          [--config-dir DIR] [--verbose] COMMAND [ARGS]
//
// The connection options may also follow the command. Host, port, reply timeout and TLS files not
// given come from the control client's INI file, section "TCPIP", then from 127.0.0.1, 2501, 5000
// and plain TCP.

enum class Command { Scan, Get, Set, Replay, Record, Watch };

struct Invocation {
    Command command = Command::Scan;
    QString host;
    quint16 port = 0;
    int timeout = 0; // ms; 0 waits without limit
    QString tlsCa; // empty: plain TCP (unless a certificate is given, which is refused then)
    QString tlsCert;
    QString tlsKey;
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

inline constexpr int DefaultTimeout = 5000; // ms
inline constexpr int MaxButtonText = 15; // characters of a user button's caption

#pragma once

#include <QString>

#include <cstdio>

// Each line leaves at once: a journal, a pipe or a test reads it as it comes.
void writeLine(std::FILE *stream, const QString &line);

// The log of a front end that runs unattended (zelweb, zelmqtt): entries on standard output, and
// problems on standard error with the journal's warning priority, each after the program's name.
class ProgramLog {
public:
    explicit ProgramLog(QString program)
        : prefix_(std::move(program) + QStringLiteral(": "))
    {
    }

    void entry(const QString &entry, bool problem) const;
    // A start that cannot go on: the message on standard error; returns `exitCode` for main's return.
    int fail(int exitCode, const QString &message) const;

private:
    QString prefix_;
};

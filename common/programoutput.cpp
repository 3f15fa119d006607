/*
 * Writes lines in the local 8-bit encoding and flushes each one; the log adds its prefix and picks
 * the stream.
 */
#include "common/programoutput.h"

void writeLine(std::FILE *stream, const QString &line)
{
    std::fputs(line.toLocal8Bit().append('\n').constData(), stream);
    std::fflush(stream);
}

void ProgramLog::entry(const QString &entry, bool problem) const
{
    // The priority mark must precede the prefix: the journal looks for it at the start of a line.
    if (problem)
        writeLine(stderr, QStringLiteral("<4>") + prefix_ + entry);
    else
        writeLine(stdout, prefix_ + entry);
}

int ProgramLog::fail(int exitCode, const QString &message) const
{
    writeLine(stderr, prefix_ + message);
    return exitCode;
}

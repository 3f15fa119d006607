#pragma once

// Helpers shared by the fuzz targets: checks that stop the run, and ways to turn one input into
// pieces, numbers and files.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// An invariant of the reader under test. When it does not hold the run stops with a message:
// libFuzzer keeps the input as a finding and the corpus replay test fails.
#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::FuzzSupport::fail(#condition, __FILE__, __LINE__))

namespace FuzzSupport {

[[noreturn]] inline void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
    std::abort();
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Takes the first byte of `input` (0 when it is empty) and removes it.
inline quint8 takeByte(QByteArrayView &input)
{
    if (input.isEmpty())
        return 0;
    const quint8 byte = quint8(input.front());
    input = input.sliced(1);
    return byte;
}

// Takes a 32-bit little-endian number (missing bytes count as zero).
inline quint32 takeNumber(QByteArrayView &input)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(takeByte(input)) << (8 * i);
    return value;
}

// An input read as a cutting plan and the data to cut: the first byte says how many piece sizes
// follow (0 to 15), each of them one byte (a size of 0 counts as 1); the sizes are used in turn,
// again and again, until the data is used up. No sizes at all gives one piece.
inline QList<QByteArray> piecesOf(QByteArrayView input)
{
    const int sizeCount = takeByte(input) % 16;
    QList<int> sizes;
    for (int i = 0; i < sizeCount; ++i)
        sizes.append(qMax(1, int(takeByte(input))));
    QList<QByteArray> pieces;
    for (qsizetype at = 0, turn = 0; at < input.size(); ++turn) {
        const qsizetype size
            = sizes.isEmpty() ? input.size() : qMin<qsizetype>(sizes[turn % sizes.size()], input.size() - at);
        pieces.append(input.sliced(at, size).toByteArray());
        at += size;
    }
    return pieces;
}

// Qt's file and settings classes want an application object; one is made once per process.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
}

// A file path of this process in the temporary folder, distinct per `name`.
inline QString scratchPath(const QString &name)
{
    return QDir::temp().filePath(
        QStringLiteral("zelfuzz-%1-%2").arg(QCoreApplication::applicationPid()).arg(name));
}

inline void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(contents) == contents.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace FuzzSupport

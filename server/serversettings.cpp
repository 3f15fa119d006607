/*
 * Loads and saves the server's settings by working through an INI file as a list of text lines.
 * load() walks the lines, tracks whether it is inside our section and copies the known keys into
 * fields. save() does not write those lines back: it reads the file again, takes out the port and
 * device lines, and puts fresh ones at the end of the section, so an operator's edits made since
 * load() survive. choose() and chosenDevice() mirror each other, turning a device into a number or
 * path and back.
 */
#include "server/serversettings.h"

#include "common/ansicodec.h"
#include "server/serial/serialports.h"

#include <QFile>
#include <QSaveFile>

// Matched without regard to case when read, but written in this spelling by save().
static const QString section = QStringLiteral("Communication");
static const QString portKey = QStringLiteral("Port#");
static const QString deviceKey = QStringLiteral("Device");
static const QString listenKey = QStringLiteral("Listen");
static const QString allowKey = QStringLiteral("Allow");
static const QString tlsCertKey = QStringLiteral("TlsCert");
static const QString tlsKeyKey = QStringLiteral("TlsKey");
static const QString tlsClientCaKey = QStringLiteral("TlsClientCa");
static const QString logLevelKey = QStringLiteral("LogLevel");
static const QString auditLogKey = QStringLiteral("AuditLog");
static const QString metricsKey = QStringLiteral("Metrics");

namespace {

// Expects a trimmed line. A header followed by a remark on the same line does not count, as it no
// longer ends in a bracket.
bool isSectionLine(const QString &line)
{
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

bool isOurSection(const QString &line)
{
    // Spaces inside the brackets are ignored too: "[ communication ]" is our section.
    return line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
}

// The key of a "key=value" line, empty for other lines.
QString keyOf(const QString &line)
{
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // A line such as "=5" has its equals sign at 0 and so has no key.
    return equals > 0 ? line.left(equals).trimmed() : QString();
}

QString valueOf(const QString &line)
{
    // Splits at the first equals sign, so "Device=/dev/a=b" yields "/dev/a=b".
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

bool sameKey(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

ServerSettings::ServerSettings(const QString &filePath)
    : path(filePath)
{
}

QString ServerSettings::chosenDevice() const
{
    return devicePath.isEmpty() ? SerialPorts::deviceForPortNumber(port) : devicePath;
}

void ServerSettings::choose(const QString &device)
{
    const int number = SerialPorts::portNumberOfDevice(device);
    if (number > 0) {
        // The path must go, since chosenDevice() would prefer it to the new number.
        port = number;
        devicePath.clear();
    } else {
        // The port number stays as it was and is still saved beside the path.
        devicePath = device;
    }
}

void ServerSettings::load()
{
    QFile file(path);
    // Not an error: the fields keep what they held and errorString() is left alone.
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool inSection = false;
    const QStringList lines = Ansi::decode(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        // Trimming also takes the CR that a CR LF file leaves after the split at LF.
        const QString line = rawLine.trimmed();
        if (isSectionLine(line)) {
            inSection = isOurSection(line);
            continue;
        }
        if (!inSection)
            continue;
        const QString key = keyOf(line);
        bool ok = false;
        if (sameKey(key, portKey)) {
            // "Port#=abc", "Port#=0" and "Port#=-3" are all passed over, leaving the previous
            // number in place. For the text keys below, an empty value does overwrite, and the
            // last of several equal keys wins.
            const int number = valueOf(line).toInt(&ok);
            if (ok && number > 0)
                port = number;
        } else if (sameKey(key, deviceKey)) {
            devicePath = valueOf(line);
        } else if (sameKey(key, listenKey)) {
            listen = valueOf(line);
        } else if (sameKey(key, allowKey)) {
            allow = valueOf(line);
        } else if (sameKey(key, tlsCertKey)) {
            tlsCert = valueOf(line);
        } else if (sameKey(key, tlsKeyKey)) {
            tlsKeyFile = valueOf(line);
        } else if (sameKey(key, tlsClientCaKey)) {
            tlsClientCaFile = valueOf(line);
        } else if (sameKey(key, logLevelKey)) {
            logLevelName = valueOf(line);
        } else if (sameKey(key, auditLogKey)) {
            auditLogFile = valueOf(line);
        } else if (sameKey(key, metricsKey)) {
            metricsAddress = valueOf(line);
        }
    }
}

bool ServerSettings::save()
{
    QStringList lines;
    QString lineEnd = QStringLiteral("\n");
    if (QFile existing(path); existing.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = existing.readAll();
        // One CR LF anywhere makes the whole file CR LF on writing.
        if (bytes.contains("\r\n"))
            lineEnd = QStringLiteral("\r\n");
        // Lines end at LF, as load() reads them, whatever the file's line end: a file that mixes
        // CR LF and LF would otherwise hide our section inside one long line. CRs before the LF go
        // with it: a line kept with a CR at its end would make a CR LF of the next save's LF.
        lines = Ansi::decode(bytes).split(QLatin1Char('\n'));
        for (QString &line : lines) {
            while (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
        // Text that ends in LF splits into one empty piece too many: "a\nb\n" gives "a", "b" and
        // "". Kept, it would add a blank line at each save, because the write below ends the last
        // line again.
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
    }

    // Drop our two keys from our section, remembering where the section ends.
    qsizetype sectionEnd = -1;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (isSectionLine(line)) {
            inSection = isOurSection(line);
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const QString key = keyOf(line);
        if (sameKey(key, portKey) || sameKey(key, deviceKey)) {
            // The next line moves into this index, so the index steps back to meet it. sectionEnd
            // never lies beyond i here, so the removal does not shift it.
            lines.removeAt(i--);
            continue;
        }
        // Blank lines do not move the end, so our keys land above the gap before the next section.
        // With "[Communication]", "Port#=3", "Listen=x", "", "[Other]", the port line goes,
        // "Listen=x" moves to index 1 and sectionEnd becomes 2, just before the blank line.
        if (!line.isEmpty())
            sectionEnd = i + 1;
    }
    // No section of ours yet: it is added at the end of the file, set off by a blank line where
    // other text precedes it.
    if (sectionEnd < 0) {
        if (!lines.isEmpty() && !lines.constLast().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        sectionEnd = lines.size();
    }
    QStringList ours { portKey + QLatin1Char('=') + QString::number(port) };
    // Without a path no device line is written, which is how an earlier one disappears from the
    // file.
    if (!devicePath.isEmpty())
        ours.append(deviceKey + QLatin1Char('=') + devicePath);
    for (qsizetype i = 0; i < ours.size(); ++i)
        lines.insert(sectionEnd + i, ours.at(i));

    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failed
    // write leaves the old settings whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Ansi::encode(lines.join(lineEnd) + lineEnd)) < 0
        || !file.commit()) {
        error = file.errorString();
        return false;
    }
    error.clear();
    return true;
}

// Measures a TCP-to-serial bridge on loopback against a pseudo-terminal: reply latency as seen by
// 1, 10 and 100 clients, lines per second through the bridge, and what happens to the other
// clients when one stops reading. Runs ZelServer and, when it is installed, ser2net on the same
// work and prints both side by side.

#include "stalledsocket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray greeting("Zelmora Control Client Connected");
const QByteArray identification("#Zelmora Converter 1.0\r\n");

QElapsedTimer clock_;

qint64 now()
{
    return clock_.nsecsElapsed();
}

// Serves the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The number after "X:1=" in a reply line.
std::optional<qint64> sequenceOf(QByteArrayView line)
{
    const qsizetype at = line.indexOf("X:1=");
    if (at < 0)
        return std::nullopt;
    qint64 value = 0;
    qsizetype i = at + 4;
    if (i >= line.size() || line[i] < '0' || line[i] > '9')
        return std::nullopt;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = value * 10 + (line[i] - '0');
    return value;
}

// The converter side of the pty: answers the probe and echoes each set command as its status
// reply; can also stream lines as fast as the terminal takes them.
class Converter {
public:
    bool open(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        termios raw {};
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(reader.get(), &QSocketNotifier::activated, reader.get(), [this] { readLines(); });
        writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        writer->setEnabled(false);
        QObject::connect(writer.get(), &QSocketNotifier::activated, writer.get(), [this] { flush(); });
        return true;
    }
    ~Converter()
    {
        reader.reset();
        writer.reset();
        if (fd >= 0)
            ::close(fd);
    }

    void send(const QByteArray &bytes)
    {
        out += bytes;
        flush();
    }

    // Streams lines made by next() until it returns an empty line.
    void stream(std::function<QByteArray()> next)
    {
        source = std::move(next);
        flush();
    }
    void stopStream() { source = nullptr; }
    bool streaming() const { return bool(source); }
    qint64 bytesWritten = 0;
    qint64 probes = 0;
    // When the last set command arrived; its reply is written at once.
    qint64 lastCommandAt = 0;

private:
    void readLines()
    {
        char buffer[65536];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            // The other side is closed for now (ser2net opens the device only while it has
            // clients); look again a little later instead of spinning on the hang-up.
            reader->setEnabled(false);
            QTimer::singleShot(50, reader.get(), [this] { reader->setEnabled(true); });
            return;
        }
        in.append(buffer, count);
        qsizetype from = 0;
        for (qsizetype end; (end = in.indexOf('\n', from)) >= 0; from = end + 1)
            answer(QByteArrayView(in).sliced(from, end - from));
        in.remove(0, from);
    }

    void answer(QByteArrayView line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == "#?") {
            ++probes;
            send(identification);
        } else if (line.startsWith("#0x02 Set X:1=")) {
            lastCommandAt = now();
            send("#0x02 Ret X:1=" + line.sliced(14).toByteArray() + "\r\n");
        }
    }

    void flush()
    {
        for (;;) {
            while (source && out.size() < 65536) {
                const QByteArray line = source();
                if (line.isEmpty()) {
                    source = nullptr;
                    break;
                }
                out += line;
            }
            if (out.isEmpty())
                break;
            const ssize_t written = ::write(fd, out.constData(), size_t(out.size()));
            if (written <= 0)
                break;
            bytesWritten += written;
            out.remove(0, written);
        }
        writer->setEnabled(!out.isEmpty());
    }

    int fd = -1;
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;
    QByteArray in;
    QByteArray out;
    std::function<QByteArray()> source;
};

// One measuring client: waits for the greeting, then reassembles CR LF lines (a bridge may cut
// them) and hands each to the scenario that runs.
class Client {
public:
    explicit Client(std::function<void(Client &, QByteArrayView)> *onLine)
        : onLine(onLine)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { read(); });
    }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return greeted; }, 5000);
    }

    QTcpSocket socket;
    bool greeted = false;
    qint64 lines = 0;
    qint64 lastSequence = -1;
    qint64 outOfOrder = 0;
    qint64 lastArrival = 0;

private:
    void read()
    {
        buffer += socket.readAll();
        if (!greeted) {
            if (buffer.size() < greeting.size())
                return;
            greeted = buffer.startsWith(greeting);
            buffer.remove(0, greeting.size());
        }
        qsizetype from = 0;
        for (qsizetype end; (end = buffer.indexOf("\r\n", from)) >= 0; from = end + 2) {
            ++lines;
            lastArrival = now();
            if (*onLine)
                (*onLine)(*this, QByteArrayView(buffer).sliced(from, end - from));
        }
        buffer.remove(0, from);
    }

    std::function<void(Client &, QByteArrayView)> *onLine;
    QByteArray buffer;
};

struct Percentiles {
    double medianMs = 0;
    double p99Ms = 0;
};

// The two directions of a request and its reply, apart: a client's command until the converter
// has it, and the converter's reply line until each client has it.
struct Latency {
    Percentiles toSerial;
    Percentiles toClients;
    int lost = 0;
};

Percentiles percentiles(std::vector<qint64> samples)
{
    Percentiles result;
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        result.medianMs = samples[samples.size() / 2] / 1e6;
        result.p99Ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] / 1e6;
    }
    return result;
}

struct Stall {
    qint64 linesOffered = 0;
    qint64 slowestReaderLines = 0;
    double seconds = 0;
    bool stalledClientCutOff = false;
    bool frozen = false;
};

struct Results {
    QString name;
    QMap<int, Latency> latency;
    QMap<int, double> linesPerSecond;
    std::optional<Stall> stall;
    QString problem;
};

class Bench {
public:
    Bench(int rounds, int lineCount)
        : rounds(rounds)
        , lineCount(lineCount)
    {
    }

    // Runs every scenario against a bridge listening on port, whose device's other side is the
    // converter terminal; the stalled-client scenario comes last because it may break the bridge.
    Results run(const QString &name, quint16 port, Converter &converter)
    {
        Results results;
        results.name = name;
        clients.clear();
        for (const int count : { 1, 10, 100 }) {
            if (!connectClients(port, count)) {
                results.problem = QStringLiteral("could not connect %1 clients").arg(count);
                return results;
            }
            results.latency[count] = measureLatency(converter);
            results.linesPerSecond[count] = measureThroughput(converter);
        }
        clients.resize(10);
        results.stall = measureStall(port, converter);
        clients.clear();
        onLine = nullptr;
        return results;
    }

private:
    bool connectClients(quint16 port, int count)
    {
        // One at a time, each after its greeting: a burst of connects can overrun a small backlog.
        while (int(clients.size()) < count) {
            clients.push_back(std::make_unique<Client>(&onLine));
            if (!clients.back()->connectTo(port))
                return false;
        }
        return true;
    }

    Latency measureLatency(Converter &converter)
    {
        std::vector<qint64> toSerial;
        std::vector<qint64> toClients;
        qint64 sequence = 0;
        int arrived = 0;
        onLine = [&](Client &, QByteArrayView line) {
            if (sequenceOf(line) == sequence) {
                toClients.push_back(now() - converter.lastCommandAt);
                ++arrived;
            }
        };
        Latency latency;
        for (int round = 0; round < rounds; ++round) {
            sequence = nextSequence++;
            arrived = 0;
            const qint64 sentAt = now();
            clients.front()->socket.write("#0x02 Set X:1=" + QByteArray::number(sequence) + "\r\n");
            clients.front()->socket.flush();
            if (!waitUntil([&] { return arrived == int(clients.size()); }, 5000))
                ++latency.lost;
            else
                toSerial.push_back(converter.lastCommandAt - sentAt);
        }
        onLine = nullptr;
        latency.toSerial = percentiles(std::move(toSerial));
        latency.toClients = percentiles(std::move(toClients));
        return latency;
    }

    double measureThroughput(Converter &converter)
    {
        for (auto &client : clients) {
            client->lines = 0;
            client->outOfOrder = 0;
            client->lastSequence = nextSequence - 1;
        }
        onLine = [](Client &client, QByteArrayView line) {
            const std::optional<qint64> sequence = sequenceOf(line);
            if (!sequence || *sequence != client.lastSequence + 1)
                ++client.outOfOrder;
            client.lastSequence = sequence.value_or(client.lastSequence);
        };
        const qint64 first = nextSequence;
        const qint64 end = first + lineCount;
        const qint64 startedAt = now();
        converter.stream([this, end]() -> QByteArray {
            if (nextSequence >= end)
                return {};
            return "#0x02 Ret X:1=" + QByteArray::number(nextSequence++) + "\r\n";
        });
        const bool complete = waitUntil(
            [&] {
                return std::all_of(
                    clients.begin(), clients.end(), [this](const auto &c) { return c->lines >= lineCount; });
            },
            120000);
        converter.stopStream();
        nextSequence = end;
        onLine = nullptr;
        qint64 lastArrival = 0;
        qint64 outOfOrder = 0;
        for (const auto &client : clients) {
            lastArrival = std::max(lastArrival, client->lastArrival);
            outOfOrder += client->outOfOrder;
        }
        if (!complete || outOfOrder > 0) {
            std::fprintf(stderr, "throughput at %zu clients: %s, %lld lines out of order\n", clients.size(),
                complete ? "complete" : "INCOMPLETE", qlonglong(outOfOrder));
            if (!complete)
                return 0;
        }
        return lineCount / ((lastArrival - startedAt) / 1e9);
    }

    Stall measureStall(quint16 port, Converter &converter)
    {
        Stall stall;
        StalledSocket stalled(port);
        // Wait for the greeting to be queued to it, so that it counts as a client of the bridge.
        QThread::msleep(200);
        for (auto &client : clients)
            client->lines = 0;
        onLine = nullptr;
        const qint64 offered = 50000;
        const QByteArray padding(180, 'z');
        qint64 produced = 0;
        converter.stream([&]() -> QByteArray {
            if (produced >= offered)
                return {};
            return "#0x02 Ret X:1=" + QByteArray::number(nextSequence + produced++) + ' ' + padding + "\r\n";
        });
        const auto slowest = [this] {
            qint64 lines = std::numeric_limits<qint64>::max();
            for (const auto &client : clients)
                lines = std::min(lines, client->lines);
            return lines;
        };
        const qint64 startedAt = now();
        qint64 progressAt = startedAt;
        qint64 seen = 0;
        // Ends when every reader has every line, or when nothing has moved for three seconds.
        waitUntil(
            [&] {
                const qint64 lines = slowest();
                if (lines != seen) {
                    seen = lines;
                    progressAt = now();
                }
                return lines >= offered || now() - progressAt > 3'000'000'000;
            },
            60000);
        converter.stopStream();
        nextSequence += produced;
        stall.linesOffered = offered;
        stall.slowestReaderLines = slowest();
        stall.frozen = stall.slowestReaderLines < offered;
        stall.seconds = ((stall.frozen ? progressAt : now()) - startedAt) / 1e9;
        stall.stalledClientCutOff = stalled.ending() != StalledSocket::Ending::None;
        return stall;
    }

    int rounds;
    int lineCount;
    qint64 nextSequence = 1;
    std::vector<std::unique_ptr<Client>> clients;
    std::function<void(Client &, QByteArrayView)> onLine;
};

// A pair of linked pseudo-terminals: the bridge opens one end, the converter the other.
class PtyPair {
public:
    bool start(const QString &socat, const QString &bridgeSide, const QString &converterSide)
    {
        process.setProgram(socat);
        process.setArguments({ QStringLiteral("pty,raw,echo=0,link=") + bridgeSide,
            QStringLiteral("pty,raw,echo=0,link=") + converterSide });
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        return process.waitForStarted()
            && waitUntil(
                [&] { return QFileInfo::exists(bridgeSide) && QFileInfo::exists(converterSide); }, 5000);
    }
    ~PtyPair() { stopProcess(process); }

    static void stopProcess(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    QProcess process;
};

bool waitForListening(quint16 port, QProcess &bridge)
{
    return waitUntil(
               [&] {
                   if (bridge.state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket probe;
                   probe.connectToHost(QHostAddress::LocalHost, port);
                   const bool up = probe.waitForConnected(200);
                   // Read the greeting before leaving, so the bridge does not see a half-open client.
                   if (up)
                       probe.waitForReadyRead(1000);
                   return up;
               },
               10000)
        && bridge.state() != QProcess::NotRunning;
}

// How to start one bridge: its program and arguments, or why it cannot be started.
struct BridgeLaunch {
    QString program;
    QStringList arguments;
    bool probesAtStart = false; // measuring waits until the converter has seen the probe
    QString problem;
};

// Runs the bench against one bridge, on a pty pair of its own: the converter on one end, the bridge
// (started by launch with that device and a free port) on the other.
Results benchBridge(Bench &bench, const QString &name, const QString &socat, const QDir &work,
    const std::function<BridgeLaunch(const QString &device, quint16 port)> &launch)
{
    Results failed;
    failed.name = name;
    const QString bridgeSide = work.filePath(name + QStringLiteral("-a"));
    const QString converterSide = work.filePath(name + QStringLiteral("-b"));
    PtyPair pty;
    Converter converter;
    if (!pty.start(socat, bridgeSide, converterSide) || !converter.open(converterSide)) {
        failed.problem = QStringLiteral("socat pty pair did not start");
        return failed;
    }
    const quint16 port = freePort();
    const BridgeLaunch how = launch(bridgeSide, port);
    if (!how.problem.isEmpty()) {
        failed.problem = how.problem;
        return failed;
    }
    QProcess bridge;
    bridge.setStandardOutputFile(QProcess::nullDevice());
    bridge.setStandardErrorFile(work.filePath(name + QStringLiteral(".err")));
    bridge.start(how.program, how.arguments);
    if (!bridge.waitForStarted() || !waitForListening(port, bridge)
        || (how.probesAtStart && !waitUntil([&] { return converter.probes > 0; }, 5000))) {
        failed.problem = name + QStringLiteral(" did not start");
        PtyPair::stopProcess(bridge);
        return failed;
    }
    Results results = bench.run(name, port, converter);
    PtyPair::stopProcess(bridge);
    return results;
}

Results benchZelServer(Bench &bench, const QString &program, const QString &socat, const QDir &work)
{
    return benchBridge(
        bench, QStringLiteral("ZelServer"), socat, work, [&](const QString &device, quint16 port) {
            return BridgeLaunch { program,
                { QStringLiteral("--headless"), QStringLiteral("--config-dir"), work.path(),
                    QStringLiteral("--port"), QString::number(port), QStringLiteral("--device"), device,
                    QStringLiteral("--probe") },
                true, {} };
        });
}

Results benchSer2net(Bench &bench, const QString &program, const QString &socat, const QDir &work)
{
    return benchBridge(
        bench, QStringLiteral("ser2net"), socat, work, [&](const QString &device, quint16 port) {
            // Shares the device among all connections, greets with our greeting, and runs at its
            // fastest: chardelay off, Nagle's algorithm off (nodelay).
            const QString config = work.filePath(QStringLiteral("ser2net-bench.yaml"));
            QFile yaml(config);
            if (!yaml.open(QIODevice::WriteOnly))
                return BridgeLaunch { {}, {}, false, QStringLiteral("cannot write ") + config };
            yaml.write(QStringLiteral("%YAML 1.1\n---\nconnection: &bench\n"
                                      "  accepter: tcp(nodelay=true),127.0.0.1,%1\n"
                                      "  enable: on\n"
                                      "  connector: serialdev,%2,19200n81,local\n"
                                      "  options:\n"
                                      "    max-connections: 128\n"
                                      "    kickolduser: false\n"
                                      "    chardelay: false\n"
                                      "    banner: '%3'\n")
                           .arg(port)
                           .arg(device, QString::fromLatin1(greeting))
                           .toUtf8());
            return BridgeLaunch { program,
                { QStringLiteral("-d"), QStringLiteral("-n"), QStringLiteral("-c"), config,
                    QStringLiteral("-P"), work.filePath(QStringLiteral("ser2net.pid")) },
                false, {} };
        });
}

QString version(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed()
        .section(QLatin1Char('\n'), 0, 0);
}

QString cell(double value, int precision)
{
    return value > 0 ? QString::number(value, 'f', precision) : QStringLiteral("-");
}

// Ours divided by theirs: below 1 is better for times, above 1 for rates.
QString ratio(double ours, double theirs)
{
    if (ours <= 0 || theirs <= 0)
        return QStringLiteral("-");
    return QString::number(ours / theirs, 'f', 2);
}

void printRow(const QString &what, const QString &ours, const QString &theirs, const QString &advantage)
{
    std::printf("| %-38s | %14s | %14s | %10s |\n", qPrintable(what), qPrintable(ours), qPrintable(theirs),
        qPrintable(advantage));
}

QString stallText(const std::optional<Stall> &stall)
{
    if (!stall)
        return QStringLiteral("-");
    return QStringLiteral("%1/%2").arg(stall->slowestReaderLines).arg(stall->linesOffered);
}

void printTable(const Results &ours, const Results &theirs, int rounds, int lineCount)
{
    std::printf("\n| %-38s | %14s | %14s | %10s |\n", "measure", qPrintable(ours.name),
        qPrintable(theirs.name), "ours/theirs");
    std::printf("|%s|%s|%s|%s|\n", QByteArray(40, '-').constData(), QByteArray(16, '-').constData(),
        QByteArray(16, '-').constData(), QByteArray(12, '-').constData());
    for (const int count : { 1, 10, 100 }) {
        const Latency a = ours.latency.value(count);
        const Latency b = theirs.latency.value(count);
        const QString clients = QStringLiteral("%1 client%2").arg(count).arg(count > 1 ? "s" : "");
        const auto row = [&](const char *direction, const char *which, double mine, double other) {
            printRow(
                QStringLiteral("%1, %2, %3 ms").arg(QLatin1String(direction), clients, QLatin1String(which)),
                cell(mine, 3), cell(other, 3), ratio(mine, other));
        };
        row("client to serial", "p50", a.toSerial.medianMs, b.toSerial.medianMs);
        row("client to serial", "p99", a.toSerial.p99Ms, b.toSerial.p99Ms);
        row("converter to clients", "p50", a.toClients.medianMs, b.toClients.medianMs);
        row("converter to clients", "p99", a.toClients.p99Ms, b.toClients.p99Ms);
    }
    for (const int count : { 1, 10, 100 }) {
        const double a = ours.linesPerSecond.value(count);
        const double b = theirs.linesPerSecond.value(count);
        printRow(QStringLiteral("lines/s to each of %1 client%2").arg(count).arg(count > 1 ? "s" : ""),
            cell(a, 0), cell(b, 0), ratio(a, b));
    }
    printRow(QStringLiteral("1 stalled + 10 readers: lines read"), stallText(ours.stall),
        stallText(theirs.stall), QString());
    const auto cutOff = [](const std::optional<Stall> &stall) {
        return !stall                    ? QStringLiteral("-")
            : stall->stalledClientCutOff ? QStringLiteral("yes")
                                         : QStringLiteral("no");
    };
    const auto frozen = [](const std::optional<Stall> &stall) {
        return !stall       ? QStringLiteral("-")
            : stall->frozen ? QStringLiteral("after %1 s").arg(stall->seconds, 0, 'f', 1)
                            : QStringLiteral("no");
    };
    printRow(QStringLiteral("  stalled client cut off"), cutOff(ours.stall), cutOff(theirs.stall), QString());
    printRow(QStringLiteral("  readers frozen"), frozen(ours.stall), frozen(theirs.stall), QString());
    std::printf(
        "\nLatency: %d request/reply rounds per client count. Client to serial: the first client's command\n"
        "until the converter has it. Converter to clients: the reply line until each client has it.\n"
        "Lines/s: %d status lines (~20 bytes) streamed by the converter, until every client has them all.\n"
        "Stalled: 50,000 lines of 200 bytes; one client never reads (4 KiB receive buffer).\n"
        "ours/theirs: below 1 means ZelServer is faster (times); above 1 means more lines/s.\n",
        rounds, lineCount);
    for (const Results *results : { &ours, &theirs }) {
        if (!results->problem.isEmpty())
            std::printf("%s: %s\n", qPrintable(results->name), qPrintable(results->problem));
        for (auto it = results->latency.cbegin(); it != results->latency.cend(); ++it) {
            if (it->lost > 0)
                std::printf(
                    "%s: %d replies lost at %d clients\n", qPrintable(results->name), it->lost, it.key());
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The measuring clients run on Qt's own Unix event dispatcher, the leanest; the bridges are
    // started without it in their environment.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("ZelRelayBench"));
    std::signal(SIGPIPE, SIG_IGN);
    clock_.start();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Relay benchmark: ZelServer beside ser2net on loopback and a pty"));
    parser.addHelpOption();
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("The ZelServer program."),
        QStringLiteral("PATH"), QCoreApplication::applicationDirPath() + QStringLiteral("/ZelServer"));
    const QCommandLineOption ser2netOption(QStringLiteral("ser2net"),
        QStringLiteral("The ser2net program (empty: skip)."), QStringLiteral("PATH"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Latency rounds per client count."), QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption linesOption(QStringLiteral("lines"), QStringLiteral("Lines per throughput run."),
        QStringLiteral("N"), QStringLiteral("20000"));
    parser.addOptions({ serverOption, ser2netOption, roundsOption, linesOption });
    parser.process(app);

    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        std::fprintf(stderr, "ZelRelayBench: socat is needed for the pty pairs\n");
        return 1;
    }
    QString ser2net = parser.value(ser2netOption);
    if (!parser.isSet(ser2netOption)) {
        ser2net = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (ser2net.isEmpty())
            ser2net
                = QStandardPaths::findExecutable(QStringLiteral("ser2net"), { QStringLiteral("/usr/sbin") });
    }
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int lineCount = std::max(1, parser.value(linesOption).toInt());
    QTemporaryDir work;
    Bench bench(rounds, lineCount);

    std::printf("Relay benchmark on loopback; each bridge's device is one end of a socat pty pair, the\n"
                "converter the other. No baud pacing: bytes move as fast as the ptys take them.\n");
    std::printf("ZelServer --headless (log to /dev/null)\n");
    const Results ours = benchZelServer(bench, parser.value(serverOption), socat, QDir(work.path()));
    Results theirs;
    theirs.name = QStringLiteral("ser2net");
    if (ser2net.isEmpty()) {
        theirs.problem = QStringLiteral("not installed (ZEL_WITH_BENCH=1 scripts/install-deps)");
    } else {
        std::printf(
            "%s, chardelay: false, nodelay=true (its fastest), one device shared by all connections\n",
            qPrintable(version(ser2net, { QStringLiteral("-v") })));
        std::fflush(stdout);
        theirs = benchSer2net(bench, ser2net, socat, QDir(work.path()));
    }
    printTable(ours, theirs, rounds, lineCount);
    return ours.problem.isEmpty() ? 0 : 1;
}

// Measures a TCP-to-serial bridge on loopback against a pseudo-terminal: reply latency as seen by
// 1, 10 and 100 clients, lines per second through the bridge, and what happens to the other
// clients when one stops reading. Runs ZelServer and, when it is installed, ser2net on the same
// work and prints both side by side.

#include "bench/procstats.h"
#include "tests/support/stalledsocket.h"
#include "tests/support/testcertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using ProcStats::processorTime;
using ProcStats::residentKiB;

namespace {

const QByteArray greeting("Zelmora Control Client Connected");
const QByteArray identification("#Zelmora Converter 1.0\r\n");

QElapsedTimer clock_;

qint64 now()
{
    return clock_.nsecsElapsed();
}

// Set by Ctrl-C or SIGTERM: every wait ends at once and the bench stops after the cell it is in,
// so that its pty pairs, bridges and working folder are cleaned up as at a normal end.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void stopOnSignals()
{
    struct sigaction action { };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : { SIGINT, SIGTERM })
        ::sigaction(signalNumber, &action, nullptr);
}

// Serves the event loop until done() holds or the time is up (or the bench is stopped).
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (waited.elapsed() > timeoutMs || stopRequested)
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
    // With a TLS configuration the client shakes hands first and verifies the bridge as 127.0.0.1.
    bool connectTo(quint16 port, const std::optional<QSslConfiguration> &tls)
    {
        if (tls) {
            socket.setSslConfiguration(*tls);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            socket.connectToHost(QHostAddress::LocalHost, port);
        }
        return waitUntil([this] { return greeted; }, 5000);
    }

    QSslSocket socket; // plain TCP unless connectTo starts TLS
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
    // Client to serial for the first request of each stretch, just after the other bridge's
    // turn; not among the requests above.
    Percentiles firstToSerial;
    int lost = 0;
    double cpuMicrosecondsPerRequest = 0; // the bridge's own processor time, all its threads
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

// Run in a child just after it was forked: it is ended when the bench ends, so that a bench killed
// outright (or crashed) leaves no bridge listening and no socat holding a pty pair.
void endWithBench(pid_t bench)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != bench) // the bench ended before the request took hold
        ::_exit(1);
}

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
        process.setChildProcessModifier([bench = ::getpid()] { endWithBench(bench); });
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
    QStringList environment; // NAME=value pairs added to the bench's own
};

// The processors the bridges run on, when the bench keeps one to itself (see pinBenchAway).
std::optional<cpu_set_t> bridgeProcessors;

// With two processors or more, the bench and the pty pairs it starts keep the first one, the bridges
// get the others. Left to the scheduler, where a bridge happens to land beside the bench biases a
// whole run one way (in free runs every round of a cell came out on the same side). Both bridges
// get the same processors.
QString pinBenchAway()
{
    const ProcStats::Pinning pinning = ProcStats::keepFirstProcessor();
    if (!pinning.others)
        return QStringLiteral("not pinned (%1)").arg(pinning.refusal);
    bridgeProcessors = pinning.others;
    return QStringLiteral("bench and pty pairs on processor %1, the bridges on the %2 other")
        .arg(pinning.first)
        .arg(CPU_COUNT(&*pinning.others));
}

// One bridge under test, running on a pty pair of its own with its converter and its clients.
struct Bridge {
    QString name;
    quint16 port = 0;
    std::optional<QSslConfiguration> tls; // the clients' side, when the bridge speaks TLS
    PtyPair pty;
    Converter converter;
    QProcess process;
    std::vector<std::unique_ptr<Client>> clients;
    QString problem;

    ~Bridge()
    {
        clients.clear();
        PtyPair::stopProcess(process);
    }

    // Starts the pty pair and the bridge (launch gets the bridge's device and a free port);
    // false, with problem set, when either does not come up.
    bool start(const QString &socat, const QDir &work,
        const std::function<BridgeLaunch(const QString &device, quint16 port)> &launch)
    {
        const QString bridgeSide = work.filePath(name + QStringLiteral("-a"));
        const QString converterSide = work.filePath(name + QStringLiteral("-b"));
        if (!pty.start(socat, bridgeSide, converterSide) || !converter.open(converterSide)) {
            problem = QStringLiteral("socat pty pair did not start");
            return false;
        }
        port = freePort();
        const BridgeLaunch how = launch(bridgeSide, port);
        if (!how.problem.isEmpty()) {
            problem = how.problem;
            return false;
        }
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(work.filePath(name + QStringLiteral(".err")));
        process.setChildProcessModifier([bench = ::getpid(), processors = bridgeProcessors] {
            endWithBench(bench);
            if (processors)
                ::sched_setaffinity(0, sizeof *processors, &*processors);
        });
        if (!how.environment.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const QString &pair : how.environment)
                environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
            process.setProcessEnvironment(environment);
        }
        process.start(how.program, how.arguments);
        if (!process.waitForStarted() || !waitForListening(port, process)
            || (how.probesAtStart && !waitUntil([&] { return converter.probes > 0; }, 5000))) {
            problem = name + QStringLiteral(" did not start");
            PtyPair::stopProcess(process);
            return false;
        }
        return true;
    }
    bool isUp() const { return problem.isEmpty(); }
};

// What one bridge's requests of a latency cell gave, over all the stretches of a round.
struct LatencySamples {
    std::vector<qint64> toSerial;
    std::vector<qint64> toClients;
    std::vector<qint64> firstToSerial;
    int lost = 0;
    int requests = 0;
    qint64 processorNanoseconds = 0;
    bool processorKnown = true;

    Latency result()
    {
        Latency latency;
        latency.lost = lost;
        if (processorKnown && requests > 0)
            latency.cpuMicrosecondsPerRequest = processorNanoseconds / 1e3 / requests;
        latency.toSerial = percentiles(std::move(toSerial));
        latency.toClients = percentiles(std::move(toClients));
        latency.firstToSerial = percentiles(std::move(firstToSerial));
        return latency;
    }
};

// Requests one bridge answers before the other takes its turn within a latency cell.
static constexpr int RequestsPerStretch = 50;
// Requests at the start of each stretch that are sent but not counted. The first request after
// the other bridge's turn pays for the switch between the two processes that the bench itself
// causes (2 to 5 times a usual request on a virtual machine); at one request in fifty those alone
// made the 99th percentile of both bridges.
static constexpr int WarmUpRequests = 2;

// What one round of the table measured for one bridge.
struct Round {
    QMap<int, Latency> latency;
    QMap<int, double> linesPerSecond;
};

class Bench {
public:
    Bench(int requests, int lineCount)
        : requests(requests)
        , lineCount(lineCount)
    {
    }

    bool connectClients(Bridge &bridge, int count)
    {
        // One at a time, each after its greeting: a burst of connects can overrun a small backlog.
        while (int(bridge.clients.size()) < count) {
            bridge.clients.push_back(std::make_unique<Client>(&onLine));
            if (!bridge.clients.back()->connectTo(bridge.port, bridge.tls)) {
                bridge.problem = QStringLiteral("could not connect %1 clients").arg(count);
                return false;
            }
        }
        return true;
    }

    // One latency cell for both bridges: they take turns in stretches of a few dozen requests, so
    // that both meet the machine in the same moments and a busy spell falls on both alike.
    void measureLatency(const std::array<std::pair<Bridge *, Round *>, 2> &order, int count)
    {
        LatencySamples samples[2];
        for (int done = 0; done < requests && !stopRequested; done += RequestsPerStretch) {
            for (size_t i = 0; i < order.size(); ++i) {
                if (order[i].first->isUp())
                    measureStretch(
                        *order[i].first, std::min(RequestsPerStretch, requests - done), samples[i]);
            }
        }
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i].first->isUp())
                order[i].second->latency[count] = samples[i].result();
        }
    }

    void measureStretch(Bridge &bridge, int stretch, LatencySamples &samples)
    {
        Converter &converter = bridge.converter;
        auto &clients = bridge.clients;
        qint64 sequence = 0;
        int arrived = 0;
        bool counted = false;
        onLine = [&](Client &, QByteArrayView line) {
            if (sequenceOf(line) == sequence) {
                if (counted)
                    samples.toClients.push_back(now() - converter.lastCommandAt);
                ++arrived;
            }
        };
        const qint64 processorBefore = processorTime(bridge.process.processId());
        const int sent = WarmUpRequests + stretch;
        for (int request = 0; request < sent; ++request) {
            counted = request >= WarmUpRequests;
            sequence = nextSequence++;
            arrived = 0;
            const qint64 sentAt = now();
            clients.front()->socket.write("#0x02 Set X:1=" + QByteArray::number(sequence) + "\r\n");
            clients.front()->socket.flush();
            const bool answered = waitUntil([&] { return arrived == int(clients.size()); }, 5000);
            if (!answered)
                ++samples.lost; // counted or not, a lost reply is reported
            if (answered && counted)
                samples.toSerial.push_back(converter.lastCommandAt - sentAt);
            else if (answered && request == 0)
                samples.firstToSerial.push_back(converter.lastCommandAt - sentAt);
        }
        onLine = nullptr;
        const qint64 processorAfter = processorTime(bridge.process.processId());
        if (processorBefore >= 0 && processorAfter >= processorBefore)
            samples.processorNanoseconds += processorAfter - processorBefore;
        else
            samples.processorKnown = false;
        samples.requests += sent;
    }

    double measureThroughput(Bridge &bridge)
    {
        auto &clients = bridge.clients;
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
        bridge.converter.stream([this, end]() -> QByteArray {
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
        bridge.converter.stopStream();
        nextSequence = end;
        onLine = nullptr;
        qint64 lastArrival = 0;
        qint64 outOfOrder = 0;
        for (const auto &client : clients) {
            lastArrival = std::max(lastArrival, client->lastArrival);
            outOfOrder += client->outOfOrder;
        }
        if ((!complete && !stopRequested) || outOfOrder > 0) {
            std::fprintf(stderr, "%s, throughput at %zu clients: %s, %lld lines out of order\n",
                qPrintable(bridge.name), clients.size(), complete ? "complete" : "INCOMPLETE",
                qlonglong(outOfOrder));
            if (!complete)
                return 0;
        }
        return lineCount / ((lastArrival - startedAt) / 1e9);
    }

    // 10 reading clients and one that never reads; runs last, because it may break the bridge.
    Stall measureStall(Bridge &bridge)
    {
        auto &clients = bridge.clients;
        clients.resize(std::min<size_t>(clients.size(), 10));
        Stall stall;
        StalledSocket stalled(bridge.port);
        // Wait for the greeting to be queued to it, so that it counts as a client of the bridge.
        QThread::msleep(200);
        for (auto &client : clients)
            client->lines = 0;
        onLine = nullptr;
        const qint64 offered = 50000;
        const QByteArray padding(180, 'z');
        qint64 produced = 0;
        bridge.converter.stream([&]() -> QByteArray {
            if (produced >= offered)
                return {};
            return "#0x02 Ret X:1=" + QByteArray::number(nextSequence + produced++) + ' ' + padding + "\r\n";
        });
        const auto slowest = [&clients] {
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
        bridge.converter.stopStream();
        nextSequence += produced;
        stall.linesOffered = offered;
        stall.slowestReaderLines = slowest();
        stall.frozen = stall.slowestReaderLines < offered;
        stall.seconds = ((stall.frozen ? progressAt : now()) - startedAt) / 1e9;
        stall.stalledClientCutOff = stalled.ending() != StalledSocket::Ending::None;
        return stall;
    }

private:
    int requests;
    int lineCount;
    qint64 nextSequence = 1;
    std::function<void(Client &, QByteArrayView)> onLine;
};

BridgeLaunch launchZelServer(const QString &program, const QDir &work, const QString &device, quint16 port,
    const QStringList &extraArguments = {})
{
    return BridgeLaunch { program,
        QStringList { QStringLiteral("--headless"), QStringLiteral("--config-dir"), work.path(),
            QStringLiteral("--port"), QString::number(port), QStringLiteral("--device"), device,
            QStringLiteral("--probe") }
            + extraArguments,
        true, {}, {} };
}

// The TLS files of the TLS rows: the bridge's certificate and key.
struct TlsFiles {
    QString certificate;
    QString key;
};

QStringList tlsArguments(const TlsFiles &files)
{
    return { QStringLiteral("--tls-cert"), files.certificate, QStringLiteral("--tls-key"), files.key };
}

BridgeLaunch launchSer2net(const QString &program, const QDir &work, const QString &device, quint16 port,
    const std::optional<TlsFiles> &tls = std::nullopt, int maxConnections = 128)
{
    // Shares the device among all connections, greets with our greeting, and runs at its fastest:
    // chardelay off, Nagle's algorithm off (nodelay). With TLS: its ssl accepter with the same
    // certificate and key. No client certificates: this ser2net refused every client certificate
    // of a CA given by CA= ("unable to get local issuer certificate"), file or hashed folder alike.
    const QString name = tls ? QStringLiteral("ser2net-tls") : QStringLiteral("ser2net-bench");
    const QString config = work.filePath(name + QStringLiteral(".yaml"));
    const QString accepterLayers
        = tls ? QStringLiteral("ssl(key=%1,cert=%2),").arg(tls->key, tls->certificate) : QString();
    QFile yaml(config);
    if (!yaml.open(QIODevice::WriteOnly))
        return BridgeLaunch { {}, {}, false, QStringLiteral("cannot write ") + config, {} };
    yaml.write(QStringLiteral("%YAML 1.1\n---\nconnection: &bench\n"
                              "  accepter: %4tcp(nodelay=true),127.0.0.1,%1\n"
                              "  enable: on\n"
                              "  connector: serialdev,%2,19200n81,local\n"
                              "  options:\n"
                              "    max-connections: %5\n"
                              "    kickolduser: false\n"
                              "    chardelay: false\n"
                              "    banner: '%3'\n")
                   .arg(port)
                   .arg(device, QString::fromLatin1(greeting), accepterLayers)
                   .arg(maxConnections)
                   .toUtf8());
    return BridgeLaunch { program,
        { QStringLiteral("-d"), QStringLiteral("-n"), QStringLiteral("-c"), config, QStringLiteral("-P"),
            work.filePath(name + QStringLiteral(".pid")) },
        false, {}, {} };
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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString cell(double value, int precision)
{
    return value > 0 ? QString::number(value, 'f', precision) : QStringLiteral("-");
}

void printRow(const QString &what, const QString &ours, const QString &theirs, const QString &ratio,
    const QString &spread)
{
    std::printf("| %-42s | %11s | %11s | %11s | %11s |\n", qPrintable(what), qPrintable(ours),
        qPrintable(theirs), qPrintable(ratio), qPrintable(spread));
}

// One measure over the rounds: each bridge's median, the median of the rounds' ratios
// ours/theirs, and the lowest and highest of those ratios.
void printCell(
    const QString &what, const std::vector<double> &ours, const std::vector<double> &theirs, int precision)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < ours.size() && round < theirs.size(); ++round) {
        if (ours[round] > 0 && theirs[round] > 0)
            ratios.push_back(ours[round] / theirs[round]);
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    printRow(what, cell(median(ours), precision), cell(median(theirs), precision),
        ratios.empty() ? QStringLiteral("-") : QString::number(median(ratios), 'f', 2),
        ratios.empty() ? QStringLiteral("-")
                       : QStringLiteral("%1-%2").arg(*lowest, 0, 'f', 2).arg(*highest, 0, 'f', 2));
}

QString stallText(const std::optional<Stall> &stall)
{
    if (!stall)
        return QStringLiteral("-");
    return QStringLiteral("%1/%2").arg(stall->slowestReaderLines).arg(stall->linesOffered);
}

void printHeader(const char *title, const QString &ourName, const QString &theirName)
{
    std::printf("\n| %-42s | %11s | %11s | %11s | %11s |\n", title, qPrintable(ourName),
        qPrintable(theirName), "ours/theirs", "ratio range");
    std::printf("|%s|%s|%s|%s|%s|\n", QByteArray(44, '-').constData(), QByteArray(13, '-').constData(),
        QByteArray(13, '-').constData(), QByteArray(13, '-').constData(), QByteArray(13, '-').constData());
}

// One value of every round, in the rounds' order.
std::vector<double> series(const std::vector<Round> &rounds, const std::function<double(const Round &)> &take)
{
    std::vector<double> values;
    for (const Round &round : rounds)
        values.push_back(take(round));
    return values;
}

QString clientsText(int count)
{
    return QStringLiteral("%1 client%2").arg(count).arg(count > 1 ? "s" : "");
}

// The latency rows of a table, for each of the client counts.
void printLatencyRows(
    const std::vector<Round> &ours, const std::vector<Round> &theirs, std::initializer_list<int> counts)
{
    for (const int count : counts) {
        const auto row = [&](const char *direction, const char *which,
                             const std::function<double(const Latency &)> &take) {
            const auto at = [&](const Round &round) { return take(round.latency.value(count)); };
            printCell(QStringLiteral("%1, %2, %3 ms")
                          .arg(QLatin1String(direction), clientsText(count), QLatin1String(which)),
                series(ours, at), series(theirs, at), 3);
        };
        row("client to serial", "p50", [](const Latency &l) { return l.toSerial.medianMs; });
        row("client to serial", "p99", [](const Latency &l) { return l.toSerial.p99Ms; });
        row("converter to clients", "p50", [](const Latency &l) { return l.toClients.medianMs; });
        row("converter to clients", "p99", [](const Latency &l) { return l.toClients.p99Ms; });
        row("first of a stretch", "p50", [](const Latency &l) { return l.firstToSerial.medianMs; });
    }
}

void printTable(const QString &ourName, const QString &theirName, const std::vector<Round> &ours,
    const std::vector<Round> &theirs, const std::optional<Stall> &ourStall,
    const std::optional<Stall> &theirStall)
{
    printHeader("measure (median of the rounds)", ourName, theirName);
    printLatencyRows(ours, theirs, { 1, 10, 100 });
    for (const int count : { 1, 10, 100 }) {
        const auto at
            = [count](const Round &round) { return round.latency.value(count).cpuMicrosecondsPerRequest; };
        printCell(QStringLiteral("bridge CPU per request, %1, us").arg(clientsText(count)), series(ours, at),
            series(theirs, at), 1);
    }
    for (const int count : { 1, 10, 100 }) {
        const auto at = [count](const Round &round) { return round.linesPerSecond.value(count); };
        printCell(QStringLiteral("lines/s to each of %1").arg(clientsText(count)), series(ours, at),
            series(theirs, at), 0);
    }
    printRow(QStringLiteral("1 stalled + 10 readers: lines read"), stallText(ourStall), stallText(theirStall),
        QString(), QString());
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
    printRow(QStringLiteral("  stalled client cut off"), cutOff(ourStall), cutOff(theirStall), QString(),
        QString());
    printRow(QStringLiteral("  readers frozen"), frozen(ourStall), frozen(theirStall), QString(), QString());
}

// The TLS rows: latency per direction at 1 and 10 clients.
void printTlsTable(const QString &ourName, const QString &theirName, const std::vector<Round> &ours,
    const std::vector<Round> &theirs)
{
    printHeader("TLS (median of the rounds)", ourName, theirName);
    printLatencyRows(ours, theirs, { 1, 10 });
}

// The clients' side of the TLS rows: they trust the station CA and verify the bridge's name.
QSslConfiguration benchClientTls(const TestCertificates &certificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(certificates.path(QStringLiteral("ca.pem"))));
    return configuration;
}

void printLosses(const QString &name, const std::vector<Round> &rounds)
{
    for (size_t round = 0; round < rounds.size(); ++round) {
        for (auto it = rounds[round].latency.cbegin(); it != rounds[round].latency.cend(); ++it) {
            if (it->lost > 0)
                std::printf("%s, round %zu: %d replies lost at %d clients\n", qPrintable(name), round + 1,
                    it->lost, it.key());
        }
    }
}

// --scale N: N plain clients connected at once to one bridge, each waiting for its greeting and
// then for one converter line; the bridge's resident memory before and with all N connected.
struct ScaleResult {
    QString problem;
    int connectFailures = 0;
    int greeted = 0;
    int gotLine = 0;
    double greetMs = 0; // first connect to the last greeting
    double lineMs = 0; // the converter's write to the last client's line
    qint64 residentBeforeKiB = -1;
    qint64 residentWithAllKiB = -1;
};

qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        .size();
}

// As many descriptors as the hard limit allows, for the bench's clients; the bridges started
// afterwards inherit the limit.
rlim_t raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

ScaleResult measureScale(Bridge &bridge, int count, int timeoutMs)
{
    struct ScaleClient {
        int fd = -1;
        QByteArray in;
        bool greeted = false;
        bool gotLine = false;
    };
    ScaleResult result;
    const qint64 pid = bridge.process.processId();
    const qsizetype descriptorsBefore = openDescriptors(pid);
    result.residentBeforeKiB = residentKiB(pid);
    const QByteArray line("#0x02 Ret X:1=5000\r\n");
    std::vector<ScaleClient> clients(static_cast<size_t>(count));
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        result.problem = QStringLiteral("epoll: ") + qt_error_string(errno);
        return result;
    }
    int open = 0;
    bool lineSent = false;
    const auto drop = [&](ScaleClient &client) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, client.fd, nullptr);
        ::close(client.fd);
        client.fd = -1;
        --open;
    };
    const auto pump = [&](int waitMs) {
        std::array<epoll_event, 256> events {};
        const int ready = ::epoll_wait(poller, events.data(), int(events.size()), waitMs);
        for (int i = 0; i < ready; ++i) {
            ScaleClient &client = clients[events[size_t(i)].data.u32];
            if (client.fd < 0)
                continue;
            bool gone = false;
            for (;;) {
                char buffer[4096];
                const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
                if (got > 0) {
                    client.in.append(buffer, got);
                    continue;
                }
                gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                break;
            }
            if (!client.greeted && client.in.size() >= greeting.size()) {
                client.greeted = client.in.startsWith(greeting);
                if (client.greeted)
                    ++result.greeted;
            }
            if (lineSent && !client.gotLine && client.in.indexOf(line, greeting.size()) >= 0) {
                client.gotLine = true;
                ++result.gotLine;
            }
            if (gone)
                drop(client);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(bridge.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const qint64 start = now();
    const qint64 deadline = start + qint64(timeoutMs) * 1000000;
    // A client connects when fewer than ConnectsInFlight earlier ones wait for their greeting: a
    // burst of thousands of connects overflows a bridge's listen queue (ser2net listens with a
    // backlog of 5), and a connection whose handshake the kernel dropped there can wait a minute or
    // more for its retries, which measures the kernel's timers, not the bridge.
    constexpr int ConnectsInFlight = 4;
    int started = 0;
    qint64 lastProgress = start;
    int greetedBefore = 0;
    while (now() < deadline && !stopRequested) {
        while (started < count && started - result.connectFailures - result.greeted < ConnectsInFlight) {
            ScaleClient &client = clients[size_t(started)];
            client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (client.fd < 0) {
                result.problem = QStringLiteral("socket: ") + qt_error_string(errno);
                break;
            }
            ++open;
            if (::connect(client.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                && errno != EINPROGRESS) {
                ++result.connectFailures;
                ::close(client.fd);
                client.fd = -1;
                --open;
            } else {
                epoll_event interest {};
                interest.events = EPOLLIN | EPOLLRDHUP;
                interest.data.u32 = uint32_t(started);
                ::epoll_ctl(poller, EPOLL_CTL_ADD, client.fd, &interest);
            }
            ++started;
        }
        if (!result.problem.isEmpty() || (started == count && result.greeted >= open))
            break;
        pump(20);
        if (result.greeted != greetedBefore) {
            greetedBefore = result.greeted;
            lastProgress = now();
        } else if (now() - lastProgress > qint64(15) * 1000000000) {
            break; // no greeting for 15 s: the bridge stopped greeting
        }
    }
    result.greetMs = double(now() - start) / 1e6;
    if (result.greeted == count) {
        lineSent = true;
        const qint64 sent = now();
        bridge.converter.send(line);
        while (result.gotLine < result.greeted && now() < deadline && !stopRequested)
            pump(20);
        result.lineMs = double(now() - sent) / 1e6;
        result.residentWithAllKiB = residentKiB(pid);
    }
    for (ScaleClient &client : clients) {
        if (client.fd >= 0)
            drop(client);
    }
    ::close(poller);
    // Let the bridge see every client leave before the next one is measured.
    waitUntil([&] { return openDescriptors(pid) <= descriptorsBefore; }, 20000);
    if (result.problem.isEmpty() && result.greeted < count) {
        result.problem = QStringLiteral("%1 of %2 greeted, %3 connects refused")
                             .arg(result.greeted)
                             .arg(count)
                             .arg(result.connectFailures);
    } else if (result.problem.isEmpty() && result.gotLine < count) {
        result.problem = QStringLiteral("%1 of %2 got the line").arg(result.gotLine).arg(count);
    }
    return result;
}

int runScale(Bridge &ours, Bridge &theirs, int count, rlim_t descriptors)
{
    std::printf("Scale: %d plain clients connected at once (descriptor limit %llu), at most 4 of them\n"
                "waiting for their greeting at a time; once all are greeted and still connected, the\n"
                "converter writes one line that every client must get.\n",
        count, static_cast<unsigned long long>(descriptors));
    std::fflush(stdout);
    ScaleResult results[2];
    Bridge *bridges[2] = { &ours, &theirs };
    for (int side = 0; side < 2; ++side) {
        if (!bridges[side]->isUp()) {
            results[side].problem = bridges[side]->problem;
            continue;
        }
        results[side] = measureScale(*bridges[side], count, 120000);
        if (stopRequested) {
            std::fprintf(stderr, "ZelRelayBench: stopped\n");
            return 130;
        }
    }
    const auto text = [](const ScaleResult &result, const std::function<QString(const ScaleResult &)> &take) {
        return result.residentWithAllKiB < 0 ? QStringLiteral("-") : take(result);
    };
    const auto ratio = [](double ourValue, double theirValue) {
        return theirValue > 0 ? QString::number(ourValue / theirValue, 'f', 2) : QString();
    };
    const auto row
        = [](const char *measure, const QString &ourText, const QString &theirText, const QString &r) {
              std::printf("| %-44s | %11s | %11s | %11s |\n", measure, qPrintable(ourText),
                  qPrintable(theirText), qPrintable(r));
          };
    std::printf("\n| %-44s | %11s | %11s | %11s |\n",
        qPrintable(QStringLiteral("%1 clients at once").arg(count)), qPrintable(ours.name),
        qPrintable(theirs.name), "ours/theirs");
    std::printf(
        "|----------------------------------------------|-------------|-------------|-------------|\n");
    const auto counted = [count](int n) { return QStringLiteral("%1/%2").arg(n).arg(count); };
    row("clients greeted", counted(results[0].greeted), counted(results[1].greeted), {});
    row("clients that got the converter line", counted(results[0].gotLine), counted(results[1].gotLine), {});
    row("first connect to last greeting, ms", QString::number(results[0].greetMs, 'f', 0),
        QString::number(results[1].greetMs, 'f', 0), ratio(results[0].greetMs, results[1].greetMs));
    row("converter line to the last client, ms", QString::number(results[0].lineMs, 'f', 1),
        QString::number(results[1].lineMs, 'f', 1), ratio(results[0].lineMs, results[1].lineMs));
    const auto mib = [](qint64 kib) { return QString::number(double(kib) / 1024.0, 'f', 1); };
    row("resident before the clients, MiB", mib(results[0].residentBeforeKiB),
        mib(results[1].residentBeforeKiB), {});
    row("resident with all connected, MiB",
        text(results[0], [&](const ScaleResult &r) { return mib(r.residentWithAllKiB); }),
        text(results[1], [&](const ScaleResult &r) { return mib(r.residentWithAllKiB); }), {});
    const auto perClient = [count](const ScaleResult &r) {
        return double(r.residentWithAllKiB - r.residentBeforeKiB) / count;
    };
    row("resident per connected client, KiB",
        text(results[0], [&](const ScaleResult &r) { return QString::number(perClient(r), 'f', 1); }),
        text(results[1], [&](const ScaleResult &r) { return QString::number(perClient(r), 'f', 1); }),
        results[0].residentWithAllKiB >= 0 && results[1].residentWithAllKiB >= 0
            ? ratio(perClient(results[0]), perClient(results[1]))
            : QString());
    for (int side = 0; side < 2; ++side) {
        if (!results[side].problem.isEmpty())
            std::printf("%s: %s\n", qPrintable(bridges[side]->name), qPrintable(results[side].problem));
    }
    return results[0].problem.isEmpty() && results[1].problem.isEmpty() ? 0 : 1;
}

} // namespace

// The end of a bench that was stopped: nothing is printed of a table not measured to its end.
static int stopped()
{
    std::fprintf(stderr, "ZelRelayBench: stopped\n");
    return 130;
}

int main(int argc, char *argv[])
{
    // The measuring clients run on Qt's own Unix event dispatcher, the leanest; the bridges are
    // started without it in their environment.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    qunsetenv("QT_NO_GLIB");
    stopOnSignals();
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
        QStringLiteral("How often the whole table is measured, the two bridges taking turns in each cell."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption requestsOption(QStringLiteral("requests"),
        QStringLiteral("Request/reply pairs per latency cell, bridge and round."), QStringLiteral("N"),
        QStringLiteral("5000"));
    const QCommandLineOption linesOption(QStringLiteral("lines"), QStringLiteral("Lines per throughput run."),
        QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption noPinOption(QStringLiteral("no-pin"),
        QStringLiteral("Leave the bench and the bridges wherever the scheduler puts them."));
    const QCommandLineOption selfOption(QStringLiteral("self"),
        QStringLiteral("A second ZelServer in ser2net's place: how far apart two identical bridges "
                       "come out on this machine."));
    const QCommandLineOption againstOption(QStringLiteral("against"),
        QStringLiteral("Another ZelServer program in ser2net's place, such as the build before a "
                       "change: the two builds measured side by side."),
        QStringLiteral("PATH"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
        QStringLiteral("Instead of the table: N plain clients connected at once to each bridge, the time "
                       "until all are greeted and got a converter line, and the memory per client."),
        QStringLiteral("N"));
    const QCommandLineOption auditOption(QStringLiteral("audit"),
        QStringLiteral("ZelServer (the first bridge) keeps its audit trail (--audit) in the working folder; "
                       "with --self, the second does not: the trail's cost side by side."));
    const QCommandLineOption readByOption(QStringLiteral("read-by"),
        QStringLiteral("How the first ZelServer reads its plain clients: thread (its default), event-loop, "
                       "qt-event-loop or qt-socket; with --self, beside a second that reads as by default."),
        QStringLiteral("WAY"));
    parser.addOptions({ serverOption, ser2netOption, roundsOption, requestsOption, linesOption, noPinOption,
        selfOption, againstOption, scaleOption, auditOption, readByOption });
    parser.process(app);
    const int scale = parser.isSet(scaleOption) ? std::max(1, parser.value(scaleOption).toInt()) : 0;
    const rlim_t descriptors = scale > 0 ? raiseDescriptorLimit() : 0;
    if (scale > 0 && descriptors < rlim_t(scale) + 64) {
        std::fprintf(stderr, "ZelRelayBench: %d clients need more descriptors than the limit %llu\n", scale,
            static_cast<unsigned long long>(descriptors));
        return 1;
    }
    const QString placement
        = parser.isSet(noPinOption) ? QStringLiteral("not pinned (--no-pin)") : pinBenchAway();

    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        std::fprintf(stderr, "ZelRelayBench: socat is needed for the pty pairs\n");
        return 1;
    }
    const bool self = parser.isSet(selfOption) || parser.isSet(againstOption);
    QString ser2net = parser.value(ser2netOption);
    if (!parser.isSet(ser2netOption) && !self) {
        ser2net = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (ser2net.isEmpty())
            ser2net
                = QStandardPaths::findExecutable(QStringLiteral("ser2net"), { QStringLiteral("/usr/sbin") });
    }
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int requests = std::max(1, parser.value(requestsOption).toInt());
    const int lineCount = std::max(1, parser.value(linesOption).toInt());
    QTemporaryDir work;
    const QDir workDir(work.path());
    Bench bench(requests, lineCount);
    const QString server = parser.value(serverOption);
    const QString secondServer = parser.isSet(againstOption) ? parser.value(againstOption) : server;
    // The bridge in the reference's place: ser2net, or with --self (--against) a second ZelServer
    // with a settings folder of its own.
    const QDir secondDir(workDir.filePath(QStringLiteral("second")));
    workDir.mkpath(secondDir.path());
    const auto launchTheirs = [&](const QString &device, quint16 port, const std::optional<TlsFiles> &tls) {
        return self
            ? launchZelServer(secondServer, secondDir, device, port, tls ? tlsArguments(*tls) : QStringList())
            : launchSer2net(ser2net, workDir, device, port, tls, scale > 0 ? scale + 16 : 128);
    };

    std::printf("Relay benchmark on loopback; each bridge's device is one end of a socat pty pair, the\n"
                "converter the other. No baud pacing: bytes move as fast as the ptys take them.\n");
    std::printf("Processors: %s\n", qPrintable(placement));
    std::printf("ZelServer --headless (log to /dev/null)\n");
    Bridge ours;
    ours.name = QStringLiteral("ZelServer");
    const QStringList auditArguments = parser.isSet(auditOption)
        ? QStringList { QStringLiteral("--audit"), workDir.filePath(QStringLiteral("audit.log")) }
        : QStringList();
    if (!auditArguments.isEmpty())
        std::printf("ZelServer keeps its audit trail (--audit) in the working folder\n");
    const QString readBy = parser.value(readByOption);
    if (!readBy.isEmpty())
        std::printf("ZelServer reads its plain clients by: %s\n", qPrintable(readBy));
    ours.start(socat, workDir, [&](const QString &device, quint16 port) {
        BridgeLaunch launch = launchZelServer(server, workDir, device, port, auditArguments);
        if (!readBy.isEmpty())
            launch.environment.append(QStringLiteral("ZELSERVER_READ_BY=") + readBy);
        return launch;
    });
    Bridge theirs;
    theirs.name = self ? QStringLiteral("ZelServer-2") : QStringLiteral("ser2net");
    if (self) {
        std::printf("A second ZelServer --headless in ser2net's place: %s\n",
            parser.isSet(againstOption) ? qPrintable(QStringLiteral("--against ") + secondServer) : "--self");
    } else if (ser2net.isEmpty()) {
        theirs.problem = QStringLiteral("not installed (ZEL_WITH_BENCH=1 scripts/install-deps)");
    } else {
        std::printf(
            "%s, chardelay: false, nodelay=true (its fastest), one device shared by all connections\n",
            qPrintable(version(ser2net, { QStringLiteral("-v") })));
    }
    if (theirs.problem.isEmpty()) {
        theirs.start(socat, workDir,
            [&](const QString &device, quint16 port) { return launchTheirs(device, port, std::nullopt); });
    }
    std::fflush(stdout);
    if (scale > 0)
        return runScale(ours, theirs, scale, descriptors);

    // Each cell is measured for both bridges before the next cell, the order changing every
    // round, so that the machine's mood at any moment falls on both alike.
    std::vector<Round> ourRounds(static_cast<size_t>(rounds));
    std::vector<Round> theirRounds(static_cast<size_t>(rounds));
    for (const int count : { 1, 10, 100 }) {
        for (Bridge *bridge : { &ours, &theirs }) {
            if (bridge->isUp())
                bench.connectClients(*bridge, count);
        }
        for (int round = 0; round < rounds; ++round) {
            const std::pair<Bridge *, Round *> first { &ours, &ourRounds[size_t(round)] };
            const std::pair<Bridge *, Round *> second { &theirs, &theirRounds[size_t(round)] };
            const auto order = round % 2 == 0 ? std::array { first, second } : std::array { second, first };
            bench.measureLatency(order, count);
            for (const auto &[bridge, results] : order) {
                if (bridge->isUp())
                    results->linesPerSecond[count] = bench.measureThroughput(*bridge);
            }
        }
        if (stopRequested)
            return stopped();
        std::fprintf(stderr, "%d clients measured\n", count);
    }
    std::optional<Stall> ourStall;
    std::optional<Stall> theirStall;
    if (ours.isUp())
        ourStall = bench.measureStall(ours);
    if (theirs.isUp())
        theirStall = bench.measureStall(theirs);
    if (stopRequested)
        return stopped();

    printTable(ours.name, theirs.name, ourRounds, theirRounds, ourStall, theirStall);
    std::printf(
        "\n%d rounds; in each, every cell is measured for both bridges in turn (latency: in\n"
        "alternating stretches of %d requests), the order changing every round. The bridges'\n"
        "columns are the medians of the rounds; ours/theirs is the median of the rounds' ratios,\n"
        "with the lowest and highest of them beside it.\n"
        "Latency: %d request/reply pairs per cell, bridge and round; each stretch starts with %d\n"
        "more that are not counted (the switch from the other bridge). Client to serial: the first\n"
        "client's command until the converter has it. Converter to clients: the reply line until\n"
        "each client has it. First of a stretch: client to serial for the first request after the\n"
        "other bridge's turn, which pays for the switch between the processes. Bridge CPU per request: the "
        "processor time the bridge used in a latency\n"
        "cell (all its threads) divided by its requests; it moves far less with the machine's\n"
        "load than the times do. Lines/s: %d status lines (~20 bytes) streamed by the converter, until\n"
        "every client has them all. Stalled: 50,000 lines of 200 bytes; one client never reads\n"
        "(4 KiB receive buffer). ours/theirs below 1 means ZelServer is faster (times); above 1\n"
        "means more lines/s.\n",
        rounds, RequestsPerStretch, requests, WarmUpRequests, lineCount);
    for (const Bridge *bridge : { &ours, &theirs }) {
        if (!bridge->problem.isEmpty())
            std::printf("%s: %s\n", qPrintable(bridge->name), qPrintable(bridge->problem));
    }
    printLosses(ours.name, ourRounds);
    printLosses(theirs.name, theirRounds);

    // TLS: the same request/reply latency with both bridges speaking TLS with the same
    // certificate and key, the clients verifying it. The plain bridges
    // are stopped first, so that they do not share the machine with the TLS ones.
    ours.clients.clear();
    theirs.clients.clear();
    PtyPair::stopProcess(ours.process);
    PtyPair::stopProcess(theirs.process);
    TestCertificates certificates;
    Bridge oursTls;
    oursTls.name = QStringLiteral("ZelServer-tls");
    Bridge theirsTls;
    theirsTls.name = theirs.name + QStringLiteral("-tls");
    if (!certificates.make()) {
        oursTls.problem = theirsTls.problem = QStringLiteral("no certificates: ") + certificates.error();
    } else {
        const TlsFiles files { certificates.path(QStringLiteral("bridge.pem")),
            certificates.path(QStringLiteral("bridge.key")) };
        oursTls.tls = theirsTls.tls = benchClientTls(certificates);
        oursTls.start(socat, workDir, [&](const QString &device, quint16 port) {
            return launchZelServer(server, workDir, device, port, tlsArguments(files));
        });
        if (!self && ser2net.isEmpty()) {
            theirsTls.problem = theirs.problem;
        } else {
            theirsTls.start(socat, workDir,
                [&](const QString &device, quint16 port) { return launchTheirs(device, port, files); });
        }
    }
    std::vector<Round> ourTlsRounds(static_cast<size_t>(rounds));
    std::vector<Round> theirTlsRounds(static_cast<size_t>(rounds));
    for (const int count : { 1, 10 }) {
        for (Bridge *bridge : { &oursTls, &theirsTls }) {
            if (bridge->isUp())
                bench.connectClients(*bridge, count);
        }
        for (int round = 0; round < rounds; ++round) {
            const std::pair<Bridge *, Round *> first { &oursTls, &ourTlsRounds[size_t(round)] };
            const std::pair<Bridge *, Round *> second { &theirsTls, &theirTlsRounds[size_t(round)] };
            const auto order = round % 2 == 0 ? std::array { first, second } : std::array { second, first };
            bench.measureLatency(order, count);
        }
        if (stopRequested)
            return stopped();
        std::fprintf(stderr, "TLS, %d clients measured\n", count);
    }
    printTlsTable(ours.name, theirs.name, ourTlsRounds, theirTlsRounds);
    std::printf(
        "\nTLS: both bridges with the same certificate and key (EC P-256, made with openssl at the\n"
        "start), TLS as each negotiates it with Qt's client, which verifies the bridge's certificate;\n"
        "no client certificates (see bench/README.md); %d request/reply pairs per cell and round.\n",
        requests);
    for (const Bridge *bridge : { &oursTls, &theirsTls }) {
        if (!bridge->problem.isEmpty())
            std::printf("%s: %s\n", qPrintable(bridge->name), qPrintable(bridge->problem));
    }
    printLosses(oursTls.name, ourTlsRounds);
    printLosses(theirsTls.name, theirTlsRounds);
    return ours.isUp() ? 0 : 1;
}

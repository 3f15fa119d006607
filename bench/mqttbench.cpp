// Measures the MQTT gateway: a converter's status line to the panel's value topic at 1 and at N MQTT
// subscribers (the broker included), and a value published to the panel's set topic to the command
// line at the converter. The chain is the one a station runs: a socat pty pair plays the serial
// line, ZelServer --headless relays it, zelmqtt is its client and publishes to a Mosquitto broker
// on loopback.
//
// The subscribers are libmosquitto clients in the bench's one event loop, each driven through its
// socket as zelmqtt drives its own (read and write notifiers, a housekeeping timer): no thread.
// Every step is driven by signals and timers; the bench never waits inside a call, so arrivals are
// timestamped as they come.

#include "bench/chainbench.h"
#include "bench/procstats.h"
#include "common/signalpipe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using ProcStats::processorTime;

using namespace ChainBench;

namespace {

// The one clock behind every timestamp. main() starts it before the bench exists, and the
// converter's side and the subscribers read it in the same process, so their times can be
// subtracted from each other directly, in nanoseconds.
QElapsedTimer clock_;

qint64 now()
{
    return clock_.nsecsElapsed();
}

constexpr char Station[] = "bench";
constexpr char ValueTopic[] = "zelmora/bench/panel/0x02/value";
constexpr char SetTopic[] = "zelmora/bench/panel/0x02/set";
constexpr char ResultTopic[] = "zelmora/bench/result";
// The status the converter reports before the first measured line. statusOfLine(0) is 2, so the
// first line is already a change.
constexpr int FirstStatus = 1;

// A status the panel takes, different from the one before, so that every line is a change.
int statusOfLine(int line)
{
    return line % 2 == 0 ? 2 : 3;
}

// The converter's side of the pty: answers the probe, the name query and the status query of the
// router at 0x02, writes the status lines the bench measures, and timestamps each set command the
// bridge passes on.
class Converter : public QObject {
    Q_OBJECT

public:
    // O_NONBLOCK keeps a read or a write from stalling the event loop that timestamps everything
    // else. O_NOCTTY keeps the pty from becoming the bench's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of the programs started later.
    bool open(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        // In raw mode the terminal layer neither echoes the bridge's lines back to it nor
        // translates their line ends.
        termios raw {};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
        reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(reader, &QSocketNotifier::activated, this, &Converter::readLines);
        return true;
    }
    ~Converter() override
    {
        // The notifier goes before the descriptor it watches is closed, so the event loop never
        // polls a closed one.
        delete reader;
        if (fd >= 0)
            ::close(fd);
    }

    // Keeps the value, so that a later "#0x02 Get X" gets the same answer as the line just
    // written. The time is taken before the write, so the write itself counts in the latency.
    qint64 sendStatus(int value)
    {
        status = value;
        const QByteArray line = QByteArrayLiteral("#0x02 Ret X:1=") + QByteArray::number(value) + "\r\n";
        const qint64 at = now();
        write(line);
        return at;
    }

    // startBridge() waits until this is above zero, the sign that ZelServer has reached the
    // converter through the pty.
    int probes = 0;
    int statusQueries = 0;

Q_SIGNALS:
    // The time is that of the read which brought the command, not that of its parsing.
    void setArrived(int value, qint64 at);

private:
    void write(const QByteArray &bytes)
    {
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            std::fprintf(stderr, "ZelMqttBench: the pty did not take a whole line\n");
    }

    // Reads once per activation; if more bytes are waiting, the notifier fires again. Every line
    // completed by one read carries the same time, taken before any parsing.
    void readLines()
    {
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            return;
        const qint64 at = now();
        in.append(buffer, count);
        qsizetype from = 0;
        // Takes each complete line and leaves an unfinished one for the next read. With
        // "#?\r\n#0x" in the buffer, end is 3, the line becomes "#?" once its '\r' is cut, from
        // moves to 4, and "#0x" stays. The line is a view into the buffer, so the buffer may only
        // change after the loop.
        for (qsizetype end; (end = in.indexOf('\n', from)) >= 0; from = end + 1) {
            QByteArrayView line = QByteArrayView(in).sliced(from, end - from);
            if (line.endsWith('\r'))
                line.chop(1);
            answer(line, at);
        }
        in.remove(0, from);
        // Bounds the buffer: a tail of more than 64 KiB without a line end is dropped.
        if (in.size() > 65536)
            in.clear();
    }

    // Commands are compared as whole lines, apart from the set command, which is matched by its
    // prefix. Other lines get no answer.
    void answer(QByteArrayView line, qint64 at)
    {
        if (line == "#?") {
            ++probes;
            write("#Zelmora Converter 1.0\r\n");
        } else if (line == "#0xFF Get Name") {
            write("#0xFF Ret 0x02:Name:Zel15\r\n");
        } else if (line == "#0x02 Get X") {
            ++statusQueries;
            write("#0x02 Ret X:1=" + QByteArray::number(status) + "\r\n");
        } else if (line.startsWith("#0x02 Set X:1=")) {
            // The prefix is 14 characters long, so "#0x02 Set X:1=6" leaves "6". The new value is
            // kept, and the reply confirms it to the bridge.
            status = line.sliced(14).toInt();
            Q_EMIT setArrived(status, at);
            write("#0x02 Ret X:1=" + QByteArray::number(status) + "\r\n");
        }
    }

    int fd = -1;
    int status = FirstStatus;
    QSocketNotifier *reader = nullptr;
    QByteArray in;
};

// One MQTT client of the broker, on the event loop through its socket.
class MqttClient : public QObject {
    Q_OBJECT

public:
    // Only prepares the client; start() connects it. The object passes itself to libmosquitto as
    // user data, because the callbacks are lambdas without captures and find their client through
    // that pointer.
    MqttClient(int index, bool noDelay)
        : index(index)
    {
        // Each client needs its own id: an MQTT broker drops an existing connection when another
        // client arrives with the same id.
        const QByteArray id = QByteArrayLiteral("bench-") + QByteArray::number(index);
        mosq = mosquitto_new(id.constData(), true, this);
        // The protocol version and TCP_NODELAY are set before start() makes the connection that
        // uses them.
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        if (noDelay)
            mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        // The callbacks run inside the mosquitto_loop calls made below, so on the event loop's own
        // thread. They need no locks, but they may end in close() while such a call is still on
        // the stack.
        mosquitto_connect_v5_callback_set(
            mosq, [](mosquitto *, void *self, int rc, int, const mosquitto_property *) {
                static_cast<MqttClient *>(self)->connected(rc);
            });
        mosquitto_subscribe_v5_callback_set(
            mosq, [](mosquitto *, void *self, int, int, const int *, const mosquitto_property *) {
                static_cast<MqttClient *>(self)->subscribed();
            });
        mosquitto_message_v5_callback_set(
            mosq, [](mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *) {
                static_cast<MqttClient *>(self)->arrived(message);
            });
        // mosquitto_loop_misc() looks after the keepalive, which start() sets to 30 seconds. The
        // flush sends a ping it may have queued.
        housekeeping.setInterval(500);
        connect(&housekeeping, &QTimer::timeout, this, [this] {
            mosquitto_loop_misc(mosq);
            flush();
        });
    }
    ~MqttClient() override
    {
        // The notifiers are switched off before libmosquitto gives up the socket they watch.
        close();
        mosquitto_destroy(mosq);
    }

    // The TCP connection is made at once (loopback); the MQTT handshake runs on the event loop.
    bool start(quint16 port, const QByteArray &filter)
    {
        // Kept for later: the subscription is only sent from connected(), once the broker has
        // accepted the client.
        this->filter = filter;
        if (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        // The descriptor exists only once the connection is made, so the notifiers cannot be
        // created earlier.
        const int fd = mosquitto_socket(mosq);
        reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        // Reading can leave something to send, such as the subscription that connected() asks for,
        // so a flush follows every read.
        connect(reader, &QSocketNotifier::activated, this, [this] {
            if (mosquitto_loop_read(mosq, 1) != MOSQ_ERR_SUCCESS)
                return lost();
            flush();
        });
        // A connected socket is writable nearly all the time. flush() therefore leaves this
        // notifier enabled only while data is waiting; otherwise it would fire without pause and
        // take processor time from the measurement.
        connect(writer, &QSocketNotifier::activated, this, [this] {
            if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS)
                return lost();
            flush();
        });
        housekeeping.start();
        flush();
        return true;
    }

    // Stops watching the socket; safe inside the notifiers' own signals.
    void close()
    {
        housekeeping.stop();
        for (QSocketNotifier *notifier : { reader, writer }) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        // With both pointers null a second close() finds nothing to delete, and flush() returns
        // before it touches the connection.
        reader = writer = nullptr;
    }

    // True means that libmosquitto took the message, not that the broker has it. The flush sends
    // it at once where the socket allows, so the time of a set does not include a wait for the
    // next turn of the event loop.
    bool publish(const QByteArray &topic, const QByteArray &payload, int qos)
    {
        const bool sent = mosquitto_publish(mosq, nullptr, topic.constData(), int(payload.size()),
                              payload.constData(), qos, false)
            == MOSQ_ERR_SUCCESS;
        flush();
        return sent;
    }

    // Also the client's position in the bench's list of subscribers and in its awaiting flags.
    // Number 0 watches the results and publishes the sets.
    const int index;
    // Set when the broker acknowledges the subscription, cleared when the connection is lost.
    // addSubscribers() polls it.
    bool ready = false;

Q_SIGNALS:
    void readyToMeasure(MqttClient *client);
    void messageArrived(MqttClient *client, const QByteArray &topic, const QByteArray &payload, qint64 at);
    void failed(const QString &text);

private:
    // The broker closed the connection (the broker died): libmosquitto has closed the socket, so
    // its notifiers stop before the event loop polls a closed descriptor.
    void lost()
    {
        // A loss before the subscription is not reported here: connected() has already told of a
        // refusal, and in other cases the wait in addSubscribers() runs out. Clearing ready before
        // the signal keeps the report to one per client.
        close();
        if (!ready)
            return;
        ready = false;
        Q_EMIT failed(QStringLiteral("subscriber %1: the broker closed the connection").arg(index));
    }

    // Writes what libmosquitto has queued at once where the socket takes it, else when it can.
    void flush()
    {
        // A callback inside the read just before may have ended the bench and closed this client,
        // so the writer can be gone by now.
        if (!writer)
            return;
        if (mosquitto_want_write(mosq) && mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS)
            return lost();
        // What the socket did not take stays queued, and the notifier calls again when there is
        // room. With nothing queued it is switched off.
        writer->setEnabled(mosquitto_want_write(mosq));
    }

    void connected(int rc)
    {
        if (rc != 0)
            return Q_EMIT failed(
                QStringLiteral("subscriber %1: the broker refused it (%2)").arg(index).arg(rc));
        // Quality of service 0: the value messages need no acknowledgement from the subscribers,
        // which would add traffic to the path being measured.
        mosquitto_subscribe(mosq, nullptr, filter.constData(), 0);
    }

    void subscribed()
    {
        ready = true;
        Q_EMIT readyToMeasure(this);
    }

    void arrived(const mosquitto_message *message)
    {
        // The time is taken before the copies, so they do not count. The copies are needed because
        // libmosquitto frees the message when the callback returns. The payload's length is passed
        // along, as it need not end in a zero byte.
        const qint64 at = now();
        Q_EMIT messageArrived(this, QByteArray(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen), at);
    }

    mosquitto *mosq = nullptr;
    QByteArray filter;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QTimer housekeeping;
};

// main() checks the numbers before the bench gets them. The timeout has no command line option and
// holds for a status line as well as for a set. The placement is only text for the report.
struct Options {
    QString server;
    QString zelmqtt;
    QString mosquitto;
    QString socat;
    int subscribers = 100;
    int lines = 200;
    int sets = 200;
    int gapMs = 5;
    int lineTimeoutMs = 2000;
    bool noDelay = false;
    QString placement;
};

// The results of one part. samples gets one time for each subscriber and line, so 100 subscribers
// and 200 lines give up to 20000. lastArrivals gets one time for each line that reached everyone.
struct Series {
    std::vector<qint64> samples;
    std::vector<qint64> lastArrivals;
    qint64 lost = 0;
    std::array<qint64, 4> processor {}; // zelmqtt, Mosquitto, ZelServer, the bench
};

// Runs the benchmark as a chain of steps, each started by the one before: pty pair, bridge,
// broker, gateway, one subscriber, the lines, the remaining subscribers, the same lines again, the
// sets, the report. A step returns to the event loop and goes on from a timer or a signal.
// Success, failure and a stop by signal all end in finish(), which sets the exit code and ends the
// programs.
class MqttBench : public QObject {
    Q_OBJECT

public:
    explicit MqttBench(Options options)
        : options(std::move(options))
    {
    }

    void start()
    {
        if (!work.isValid())
            return fail(QStringLiteral("no working folder: %1").arg(work.errorString()));
        startPtyPair();
    }

    void stop(int signalNumber)
    {
        std::fprintf(stderr, "ZelMqttBench: stopped by signal %d\n", signalNumber);
        // The shell's convention for a program ended by a signal: SIGINT (2) gives 130, SIGTERM
        // (15) gives 143.
        finish(128 + signalNumber);
    }

private:
    // Polls a condition every 10 ms without blocking, then calls next, or fail() with the text
    // once the time is over. The condition is tested before the timeout, so one met at the last
    // moment still counts. A condition may also turn true because a program has ended; next then
    // has to check for that.
    void waitFor(const std::function<bool()> &done, int timeoutMs, const QString &what,
        const std::function<void()> &next)
    {
        auto *timer = new QTimer(this);
        QElapsedTimer waited;
        // Started before the lambda copies it: the copy keeps the starting point.
        waited.start();
        // Once the bench is finishing, a pending wait only removes itself, so no further step
        // starts while the programs are being ended.
        connect(timer, &QTimer::timeout, this, [this, timer, waited, done, timeoutMs, what, next] {
            if (finishing) {
                timer->deleteLater();
            } else if (done()) {
                timer->deleteLater();
                next();
            } else if (waited.elapsed() > timeoutMs) {
                timer->deleteLater();
                fail(what);
            }
        });
        timer->start(10);
    }

    // Prepares a program without starting it; the caller hands it to startTiedToBench(). Its
    // output goes to files in the working folder, where the waits look for signs of readiness and
    // fail() finds the text to show. Being in the list is what makes finish() end it.
    QProcess *newProcess(const QString &program, const QStringList &arguments, const QString &name)
    {
        auto *process = new QProcess(this);
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardOutputFile(work.filePath(name + QStringLiteral(".log")));
        process->setStandardErrorFile(work.filePath(name + QStringLiteral(".err")));
        processes.push_back(process);
        return process;
    }

    bool running(const QProcess *process) const
    {
        // A program that is still starting counts as running, so a wait begun right after the
        // start does not take it for ended.
        return process && process->state() != QProcess::NotRunning;
    }

    // The order is the one Series::processor names and report() prints by index. It needs all
    // three programs to have been created, which holds from startGateway() on.
    std::array<qint64, 4> processorNow() const
    {
        return { processorTime(gateway->processId()), processorTime(broker->processId()),
            processorTime(bridge->processId()), processorTime(::getpid()) };
    }

    void startPtyPair()
    {
        // socat links the two ptys to these names, so both sides can be opened without knowing the
        // device numbers. The links appearing is the sign that the pair is there.
        const QString bridgeSide = work.filePath(QStringLiteral("bridge-pty"));
        const QString converterSide = work.filePath(QStringLiteral("converter-pty"));
        QProcess *socat = newProcess(options.socat,
            { QStringLiteral("pty,raw,echo=0,link=") + bridgeSide,
                QStringLiteral("pty,raw,echo=0,link=") + converterSide },
            QStringLiteral("socat"));
        startTiedToBench(*socat);
        waitFor([=] { return QFileInfo::exists(bridgeSide) && QFileInfo::exists(converterSide); }, 5000,
            QStringLiteral("socat made no pty pair"),
            [=, this] {
                // The converter's side is open before ZelServer starts, so someone is there to
                // answer its first probe.
                if (!converter.open(converterSide))
                    return fail(QStringLiteral("cannot open %1").arg(converterSide));
                connect(&converter, &Converter::setArrived, this, &MqttBench::onSetArrived);
                startBridge(bridgeSide);
            });
    }

    void startBridge(const QString &device)
    {
        // Port 0 lets the system choose a free port, so the bench does not collide with a server
        // already running. The number chosen is read from the log.
        bridge = newProcess(options.server,
            { QStringLiteral("--headless"), QStringLiteral("--config-dir"), work.path(),
                QStringLiteral("--device"), device, QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--probe") },
            QStringLiteral("zelserver"));
        startTiedToBench(*bridge);
        const QString log = work.filePath(QStringLiteral("zelserver.log"));
        waitFor(
            [=, this] {
                // A bridge that has ended stops the wait at once, and the next step tells of it,
                // instead of the full 10 seconds passing.
                if (!running(bridge))
                    return true;
                // While the line is not in the log yet, the conversion of empty text gives 0 and
                // the next poll tries again. "Listening on port 40123" gives 40123; nothing but
                // the number may follow on that line.
                if (bridgePort == 0)
                    bridgePort = quint16(lineAfter(log, "Listening on port ").toUInt());
                return bridgePort > 0 && converter.probes > 0;
            },
            10000, QStringLiteral("ZelServer did not listen and probe"),
            [this] {
                if (!running(bridge))
                    return fail(QStringLiteral("ZelServer ended at its start"));
                startBroker();
            });
    }

    void startBroker()
    {
        // A port the system gives out now; Mosquitto takes it a moment later.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        brokerPort = probe.serverPort();
        // The port is released before Mosquitto starts; while the probe held it, the broker could
        // not listen there.
        probe.close();
        QFile config(work.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the broker's configuration"));
        // Started as root, Mosquitto would give up root for its own user, who cannot read this folder.
        if (::getuid() == 0)
            config.write("user root\n");
        // The broker listens on loopback only. The bench's subscribers connect without a user
        // name, so anonymous access has to be allowed, and without persistence no message is kept
        // on disk.
        config.write("listener " + QByteArray::number(brokerPort)
            + " 127.0.0.1\nallow_anonymous true\npersistence false\n");
        if (options.noDelay)
            config.write("set_tcp_nodelay true\n");
        // Closing writes out what QFile still buffers, so the broker reads a complete
        // configuration.
        config.close();
        broker = newProcess(
            options.mosquitto, { QStringLiteral("-c"), config.fileName() }, QStringLiteral("mosquitto"));
        startTiedToBench(*broker);
        const QString log = work.filePath(QStringLiteral("mosquitto.err"));
        waitFor(
            [=, this] {
                // Opened anew at every poll, as the file grows meanwhile. Mosquitto's messages are
                // looked for in its error output.
                QFile file(log);
                return !running(broker)
                    || (file.open(QIODevice::ReadOnly) && file.readAll().contains("listen socket on port"));
            },
            10000, QStringLiteral("Mosquitto did not listen"),
            [this] {
                if (!running(broker))
                    return fail(QStringLiteral("Mosquitto ended at its start"));
                startGateway();
            });
    }

    void startGateway()
    {
        const QString folder = work.filePath(QStringLiteral("mqtt"));
        QDir().mkpath(folder);
        // Both ports are known only now, which is why the gateway starts last. No line of its own
        // log is waited for: the first value on the value topic, which addSubscribers() waits for,
        // shows that it works.
        gateway = newProcess(options.zelmqtt,
            { QStringLiteral("--config-dir"), folder, QStringLiteral("--port"), QString::number(bridgePort),
                QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(brokerPort),
                QStringLiteral("--station"), QLatin1String(Station) },
            QStringLiteral("zelmqtt"));
        startTiedToBench(*gateway);
        addSubscribers(1);
    }

    // Subscribers up to count, each to the value topic; the first one also watches the results.
    void addSubscribers(int count)
    {
        // The second call keeps the first client and adds the others: from 1 to 100 it creates 99,
        // with the indexes 1 to 99.
        while (int(subscribers.size()) < count) {
            auto *client = new MqttClient(int(subscribers.size()), options.noDelay);
            // The bench owns the client from here on, also when start() fails and it never gets
            // into the list.
            client->setParent(this);
            connect(client, &MqttClient::failed, this, &MqttBench::fail);
            connect(client, &MqttClient::messageArrived, this, &MqttBench::onMessage);
            // The wildcard covers the value, set and result topics, so the first client also
            // receives its own published sets. onMessage() tells them apart by topic.
            if (!client->start(brokerPort, client->index == 0 ? "zelmora/bench/#" : ValueTopic))
                return fail(
                    QStringLiteral("subscriber %1 could not connect to the broker").arg(client->index));
            subscribers.push_back(client);
        }
        // Ready when every subscriber has its subscription and the value is on the broker (the
        // gateway has read the bus).
        waitFor(
            [this] {
                // valueKnown stays true after the first part, so in the second only the new
                // subscriptions are waited for.
                return std::all_of(subscribers.begin(), subscribers.end(), [](MqttClient *c) {
                    return c->ready;
                }) && valueKnown;
            },
            30000, QStringLiteral("the subscribers did not all subscribe, or the value never came"),
            [this] { QTimer::singleShot(300, this, &MqttBench::startLines); });
    }

    // Runs twice, 300 ms after the subscribers are ready, so their connecting is not in the
    // processor figures. The number of subscribers selects the series, which is why main() asks
    // for at least 2 in the second part.
    void startLines()
    {
        Series &series = subscribers.size() == 1 ? one : many;
        // Room for every sample in advance, so the vector does not grow and copy itself between
        // arrivals.
        series.samples.reserve(subscribers.size() * size_t(options.lines));
        processorAtStart = processorNow();
        // writeLine() counts up before it writes, so the first line is number 0.
        line = -1;
        measuringLines = true;
        lineTimer.setSingleShot(true);
        // Removes the connection made in the first part. With both in place one timeout would be
        // handled twice, and two chains of lines would run side by side.
        lineTimer.disconnect(this);
        // A line that did not reach everyone in time does not stop the measurement; the next one
        // follows after the usual pause.
        connect(&lineTimer, &QTimer::timeout, this, [this] {
            Series &series = subscribers.size() == 1 ? one : many;
            series.lost += qint64(subscribers.size()) - arrivals;
            nextLineSoon();
        });
        writeLine();
    }

    // Sets up everything onMessage() compares with before the line goes out. When the count of
    // lines is reached it ends the part instead.
    void writeLine()
    {
        if (++line >= options.lines)
            return linesDone();
        arrivals = 0;
        // One flag per subscriber, so a value delivered twice counts once.
        awaiting.assign(subscribers.size(), true);
        expected = QByteArray::number(statusOfLine(line));
        writtenAt = converter.sendStatus(statusOfLine(line));
        lineTimer.start(options.lineTimeoutMs);
    }

    void nextLineSoon()
    {
        // Without the stop, the timeout of a finished line could fire during the pause and start a
        // second chain.
        lineTimer.stop();
        QTimer::singleShot(options.gapMs, this, &MqttBench::writeLine);
    }

    void linesDone()
    {
        measuringLines = false;
        Series &series = subscribers.size() == 1 ? one : many;
        const std::array<qint64, 4> end = processorNow();
        // The difference covers the whole part, the pauses between the lines included.
        for (size_t i = 0; i < end.size(); ++i)
            series.processor[i] = end[i] - processorAtStart[i];
        if (subscribers.size() == 1)
            return addSubscribers(options.subscribers);
        startSets();
    }

    void onMessage(MqttClient *client, const QByteArray &topic, const QByteArray &payload, qint64 at)
    {
        // An empty payload carries no value, so it does not show that the gateway has read the
        // bus.
        if (topic == ValueTopic && !payload.isEmpty())
            valueKnown = true;
        if (client->index == 0 && topic == ResultTopic && measuringSets)
            return onResult(payload);
        // Counts a message only for the line in flight. As the statuses alternate, a late 2 from
        // the line before does not pass while 3 is expected.
        if (!measuringLines || topic != ValueTopic || payload != expected || !awaiting[size_t(client->index)])
            return;
        awaiting[size_t(client->index)] = false;
        Series &series = subscribers.size() == 1 ? one : many;
        series.samples.push_back(at - writtenAt);
        // All times come from one thread and one clock, so the arrival that completes the count is
        // also the latest of the line.
        if (++arrivals == int(subscribers.size())) {
            series.lastArrivals.push_back(at - writtenAt);
            nextLineSoon();
        }
    }

    // A value published to the set topic, the time until the bridge has written the set command
    // to the converter; the next one after the result of the one before.
    void startSets()
    {
        measuringSets = true;
        set = -1;
        setTimer.setSingleShot(true);
        // Connected once, as the sets run only once. A set that misses either its command or its
        // result within the timeout is given up, and the next one follows.
        connect(&setTimer, &QTimer::timeout, this, [this] {
            ++setsLost;
            QTimer::singleShot(options.gapMs, this, &MqttBench::publishSet);
        });
        publishSet();
    }

    void publishSet()
    {
        if (++set >= options.sets)
            return report();
        // Both marks are cleared before publishing; setDoneWhenBoth() takes 0 for "not at the
        // converter yet".
        setArrivedAt = 0;
        resultArrived = false;
        setValue = statusOfLine(set) + 4; // 6, 7: never the status the lines left
        // Taken before the call, so the time libmosquitto needs to send the message counts too.
        publishedAt = now();
        if (!subscribers.front()->publish(SetTopic, QByteArray::number(setValue), 1))
            return fail(QStringLiteral("the set could not be published"));
        setTimer.start(options.lineTimeoutMs);
    }

    void onSetArrived(int value, qint64 at)
    {
        // Takes only the first arrival of the current value. The values alternate between 6 and 7,
        // so a late command from the set before is not mistaken for this one.
        if (!measuringSets || value != setValue || setArrivedAt != 0)
            return;
        setArrivedAt = at;
        setSamples.push_back(at - publishedAt);
        setDoneWhenBoth();
    }

    void onResult(const QByteArray &payload)
    {
        // Searches the raw text of the result for the value just sent, for example "payload":"6"
        // with no space after the colon. Results for other values are passed over.
        if (!payload.contains(QByteArrayLiteral("\"payload\":\"") + QByteArray::number(setValue) + '"'))
            return;
        // A refused set still gives a result time. If its command never reaches the converter, the
        // set ends by the timeout.
        if (!payload.contains("\"ok\":true"))
            ++setsRefused;
        resultSamples.push_back(now() - publishedAt);
        resultArrived = true;
        setDoneWhenBoth();
    }

    // The command at the converter and the result on the broker may come in either order;
    // whichever is second moves on to the next set.
    void setDoneWhenBoth()
    {
        if (setArrivedAt == 0 || !resultArrived)
            return;
        // The timeout must not fire during the pause: it would publish another set beside the one
        // scheduled here.
        setTimer.stop();
        QTimer::singleShot(options.gapMs, this, &MqttBench::publishSet);
    }

    // Sorts first, because percentileMs() takes its value by position. Prints the table, then sets
    // the exit code by completeness.
    void report()
    {
        measuringSets = false;
        for (Series *series : { &one, &many }) {
            std::sort(series->samples.begin(), series->samples.end());
            std::sort(series->lastArrivals.begin(), series->lastArrivals.end());
        }
        std::sort(setSamples.begin(), setSamples.end());
        std::sort(resultSamples.begin(), resultSamples.end());
        std::printf(
            "MQTT gateway benchmark: %d status lines of panel 0x02 at 1 and at %d subscribers, %d sets, "
            "%d ms apart\n",
            options.lines, options.subscribers, options.sets, options.gapMs);
        std::printf("  machine: %s\n", qPrintable(machineText()));
        std::printf("  processors: %s\n", qPrintable(options.placement));
        std::printf("  chain: socat pty pair -> ZelServer --headless -> zelmqtt -> Mosquitto -> subscribers, "
                    "all on loopback%s\n\n",
            options.noDelay ? "; the broker and the subscribers with TCP_NODELAY" : "");
        std::printf("| measure                                                  |         value |\n");
        std::printf("|----------------------------------------------------------|---------------|\n");
        const auto row = [](const QString &measure, const QString &value) {
            std::printf("| %-56s | %13s |\n", qPrintable(measure), qPrintable(value));
        };
        const auto ms = [](double value) { return QString::number(value, 'f', 3); };
        // The processor time of a whole part divided by its lines: 30,000,000 ns over 200 lines is
        // 150.0 us.
        const auto us = [&](qint64 ns, int count) { return QString::number(ns / 1e3 / count, 'f', 1); };
        for (const auto &[series, count] :
            { std::pair { &one, 1 }, std::pair { &many, options.subscribers } }) {
            // With 200 samples p50 takes position 100 and p99 position 198. For 100 the position
            // would be 200, which percentileMs() limits to 199, the largest sample.
            row(QStringLiteral("line to value topic, %1 subscriber(s), p50 ms").arg(count),
                ms(percentileMs(series->samples, 50)));
            row(QStringLiteral("line to value topic, %1 subscriber(s), p99 ms").arg(count),
                ms(percentileMs(series->samples, 99)));
            row(QStringLiteral("line to value topic, %1 subscriber(s), max ms").arg(count),
                ms(percentileMs(series->samples, 100)));
            // With one subscriber the last arrival is the only one, so the row would repeat those
            // above.
            if (count > 1)
                row(QStringLiteral("  to the last subscriber of a line, p50 / p99 ms"),
                    ms(percentileMs(series->lastArrivals, 50)) + QStringLiteral(" / ")
                        + ms(percentileMs(series->lastArrivals, 99)));
            row(QStringLiteral("  processor per line: zelmqtt / Mosquitto, us"),
                us(series->processor[0], options.lines) + QStringLiteral(" / ")
                    + us(series->processor[1], options.lines));
            row(QStringLiteral("  processor per line: ZelServer / the bench, us"),
                us(series->processor[2], options.lines) + QStringLiteral(" / ")
                    + us(series->processor[3], options.lines));
        }
        row(QStringLiteral("set published to the line at the converter, p50 ms"),
            ms(percentileMs(setSamples, 50)));
        row(QStringLiteral("set published to the line at the converter, p99 ms"),
            ms(percentileMs(setSamples, 99)));
        row(QStringLiteral("set published to the line at the converter, max ms"),
            ms(percentileMs(setSamples, 100)));
        row(QStringLiteral("set published to its result, p50 / p99 ms"),
            ms(percentileMs(resultSamples, 50)) + QStringLiteral(" / ")
                + ms(percentileMs(resultSamples, 99)));
        // The first part has one arrival per line, the second one per subscriber and line: 200
        // lines and 100 subscribers give 200 * 101 = 20200.
        const qint64 expectedArrivals = qint64(options.lines) * (1 + options.subscribers);
        const qint64 arrived = qint64(one.samples.size() + many.samples.size());
        row(QStringLiteral("value arrivals / expected"),
            QStringLiteral("%1/%2").arg(arrived).arg(expectedArrivals));
        row(QStringLiteral("sets at the converter / published"),
            QStringLiteral("%1/%2").arg(setSamples.size()).arg(options.sets));
        std::printf("\nGoal: p99 within 5 ms at %d subscribers: %s\n", options.subscribers,
            percentileMs(many.samples, 99) <= 5.0 ? "met" : "NOT met");
        std::fflush(stdout);
        // Missing values, missing sets or refusals make the exit code 1. A missed latency goal is
        // printed but does not change it.
        if (arrived != expectedArrivals || int(setSamples.size()) != options.sets || setsRefused > 0) {
            std::fprintf(stderr,
                "ZelMqttBench: %lld values never arrived within %d ms, %d sets lost, %d refused\n",
                static_cast<long long>(expectedArrivals - arrived), options.lineTimeoutMs,
                options.sets - int(setSamples.size()), setsRefused);
            return finish(1);
        }
        finish(0);
    }

    // Reports only the first failure; what breaks while the programs are being ended is a
    // consequence of that. The last 1500 bytes of each log are shown here because the temporary
    // folder disappears with the bench.
    void fail(const QString &what)
    {
        if (finishing)
            return;
        std::fprintf(stderr, "ZelMqttBench: %s\n", qPrintable(what));
        for (const char *name :
            { "zelserver.log", "zelserver.err", "zelmqtt.log", "zelmqtt.err", "mosquitto.err" }) {
            QFile log(work.filePath(QLatin1String(name)));
            if (log.open(QIODevice::ReadOnly) && log.size() > 0)
                std::fprintf(stderr, "--- %s (its end):\n%s\n", name, log.readAll().right(1500).constData());
        }
        finish(1);
    }

    void finish(int code)
    {
        if (finishing)
            return;
        // Set before anything is stopped, so a pending wait or a later failure caused by the
        // ending does nothing more.
        finishing = true;
        exitCode = code;
        lineTimer.stop();
        setTimer.stop();
        // The subscribers leave before the broker ends, so that none sees its connection lost.
        for (MqttClient *client : subscribers) {
            // Cuts the client's signals to the bench first. Deletion is deferred because this may
            // run inside the client's own failed signal.
            client->disconnect(this);
            client->close();
            client->deleteLater();
        }
        subscribers.clear();
        for (QProcess *process : processes) {
            if (running(process)) {
                connect(process, &QProcess::finished, this, &MqttBench::quitWhenAllEnded);
                process->terminate();
            }
        }
        // The limit for programs that do not end on the request: after 3 seconds they are killed
        // and the event loop ends in any case.
        QTimer::singleShot(3000, this, [this] {
            for (QProcess *process : processes) {
                if (running(process))
                    process->kill();
            }
            QCoreApplication::exit(exitCode);
        });
        // Needed when no program is running: no finished signal would come then, and the exit
        // would wait for the 3 seconds.
        quitWhenAllEnded();
    }

    void quitWhenAllEnded()
    {
        // Called as each program ends; only the call that finds none left ends the event loop.
        if (std::none_of(processes.begin(), processes.end(), [this](QProcess *p) { return running(p); }))
            QCoreApplication::exit(exitCode);
    }

    Options options;
    // Holds the pty links, the configurations and the logs, and is removed with the bench.
    QTemporaryDir work;
    Converter converter;
    // In the order of their creation. The list does not own them; they are children of the bench.
    std::vector<QProcess *> processes;
    QProcess *bridge = nullptr;
    QProcess *broker = nullptr;
    QProcess *gateway = nullptr;
    quint16 bridgePort = 0;
    quint16 brokerPort = 0;
    std::vector<MqttClient *> subscribers;
    bool valueKnown = false;

    QTimer lineTimer;
    bool measuringLines = false;
    int line = -1;
    int arrivals = 0;
    // Indexed by MqttClient::index, so it must be as long as the list of subscribers; writeLine()
    // sizes it anew for each line.
    std::vector<bool> awaiting;
    QByteArray expected;
    qint64 writtenAt = 0;
    std::array<qint64, 4> processorAtStart {};
    Series one;
    Series many;

    QTimer setTimer;
    bool measuringSets = false;
    int set = -1;
    int setValue = 0;
    qint64 publishedAt = 0;
    qint64 setArrivedAt = 0;
    bool resultArrived = false;
    int setsLost = 0;
    int setsRefused = 0;
    std::vector<qint64> setSamples;
    std::vector<qint64> resultSamples;

    bool finishing = false;
    int exitCode = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // Makes Qt use its own event dispatcher instead of GLib's. Qt reads the variable when the
    // application object is created, so it is set just before and removed just after, and the
    // programs started later do not inherit it.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("ZelMqttBench"));
    // A write to a connection the broker has closed then returns an error, which the bench can
    // report, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    clock_.start();
    mosquitto_lib_init();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("MQTT gateway benchmark: a converter's status line through ZelServer, zelmqtt and "
                       "Mosquitto to 1 and N "
                       "subscribers of the value topic, and a published set to the converter's line"));
    parser.addHelpOption();
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("The ZelServer program."),
        QStringLiteral("PATH"), here + QStringLiteral("/ZelServer"));
    const QCommandLineOption zelmqttOption(QStringLiteral("zelmqtt"), QStringLiteral("The zelmqtt program."),
        QStringLiteral("PATH"), here + QStringLiteral("/zelmqtt"));
    const QCommandLineOption mosquittoOption(QStringLiteral("mosquitto"),
        QStringLiteral("The Mosquitto broker."), QStringLiteral("PATH"),
        QStringLiteral("/usr/sbin/mosquitto"));
    const QCommandLineOption subscribersOption(QStringLiteral("subscribers"),
        QStringLiteral("Subscribers of the value topic in the second part, 2 to 1000."), QStringLiteral("N"),
        QStringLiteral("100"));
    const QCommandLineOption linesOption(QStringLiteral("lines"),
        QStringLiteral("Status lines the converter writes in each part, each a change of the panel."),
        QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption setsOption(QStringLiteral("sets"),
        QStringLiteral("Values published to the set topic."), QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption gapOption(QStringLiteral("gap-ms"),
        QStringLiteral("Pause after every subscriber has a line (or a set its result), before the next."),
        QStringLiteral("MS"), QStringLiteral("5"));
    const QCommandLineOption noDelayOption(QStringLiteral("no-delay"),
        QStringLiteral(
            "The broker and the subscribers send at once (TCP_NODELAY: Mosquitto's set_tcp_nodelay)."));
    const QCommandLineOption noPinOption(QStringLiteral("no-pin"),
        QStringLiteral("Leave the bench and the programs it measures wherever the scheduler puts them."));
    parser.addOptions({ serverOption, zelmqttOption, mosquittoOption, subscribersOption, linesOption,
        setsOption, gapOption, noDelayOption, noPinOption });
    parser.process(app);

    Options options;
    options.server = parser.value(serverOption);
    options.zelmqtt = parser.value(zelmqttOption);
    options.mosquitto = parser.value(mosquittoOption);
    options.socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    options.noDelay = parser.isSet(noDelayOption);
    // toInt() gives 0 for text that is no number. The flags tell that apart from a real 0, which
    // --gap-ms accepts.
    bool subscribersOk = false, linesOk = false, setsOk = false, gapOk = false;
    options.subscribers = parser.value(subscribersOption).toInt(&subscribersOk);
    options.lines = parser.value(linesOption).toInt(&linesOk);
    options.sets = parser.value(setsOption).toInt(&setsOk);
    options.gapMs = parser.value(gapOption).toInt(&gapOk);
    if (!subscribersOk || options.subscribers < 2 || options.subscribers > 1000 || !linesOk
        || options.lines < 1 || options.lines > 100000 || !setsOk || options.sets < 1 || options.sets > 100000
        || !gapOk || options.gapMs < 0 || options.gapMs > 10000) {
        std::fprintf(stderr,
            "ZelMqttBench: --subscribers takes 2 to 1000, --lines and --sets 1 to 100000, --gap-ms 0 to "
            "10000\n");
        return 1;
    }
    // Checked before anything starts, so a missing program gives a clear message rather than a
    // wait that runs out.
    for (const QString &program : { options.server, options.zelmqtt, options.mosquitto }) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr,
                "ZelMqttBench: %s is not a program (build the release preset; install Mosquitto)\n",
                qPrintable(program));
            return 1;
        }
    }
    if (options.socat.isEmpty()) {
        std::fprintf(stderr, "ZelMqttBench: socat is needed for the pty pair (scripts/install-deps)\n");
        return 1;
    }

    // Has to come before the first program starts, as startTiedToBench() takes the processors for
    // the chain from what is stored here.
    options.placement = parser.isSet(noPinOption) ? QStringLiteral("not pinned (--no-pin)") : pinBenchAway();
    int exitCode = 1;
    {
        // Lives in a block of its own, so that its clients are gone before mosquitto_lib_cleanup()
        // runs.
        MqttBench bench(std::move(options));
        SignalPipe signalPipe;
        QString problem;
        if (!signalPipe.install({ SIGINT, SIGTERM }, &problem)) {
            std::fprintf(stderr, "ZelMqttBench: %s\n", qPrintable(problem));
            return 1;
        }
        QObject::connect(&signalPipe, &SignalPipe::signalled, &bench, &MqttBench::stop);
        // Deferred until the event loop runs: a failure in the first step calls
        // QCoreApplication::exit(), which has no effect before exec().
        QTimer::singleShot(0, &bench, &MqttBench::start);
        exitCode = app.exec();
    }
    mosquitto_lib_cleanup();
    return exitCode;
}

#include "mqttbench.moc"

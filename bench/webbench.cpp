// Measures the browser seat: N browsers logged in to zelweb, each with its WebSocket open, and a
// converter that changes a panel's status. Reports how long each status line takes from the
// converter's pty to every browser's WebSocket (p50, p99, max over all browsers and lines) and
// zelweb's resident memory per connected browser. The chain is the one a station runs: a socat pty
// pair plays the serial line, ZelServer --headless relays it, zelweb is its client.
//
// Every step is driven by signals and timers on the one event loop; the bench never waits inside a
// call, so the browsers' arrivals are timestamped as they come.

#include "bench/chainbench.h"
#include "bench/procstats.h"
#include "common/signalpipe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <array>
#include <cerrno>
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
using ProcStats::residentKiB;

using namespace ChainBench;

namespace {

// One monotonic clock, started in main, stamps both the converter's write and the browsers'
// arrivals. Both ends run in this process, so a latency is a plain difference of two readings.
QElapsedTimer clock_;

qint64 now()
{
    return clock_.nsecsElapsed();
}

// The one panel the bench changes: a router, whose status is its input 1..8.
constexpr int PanelAddress = 0x02;
constexpr int FirstStatus = 1;

// Lines written while a further browser logs in, after the main run, and how long after the login
// request each is written (the request has reached the seat by then).
constexpr int LinesDuringLogin = 10;
constexpr int LoginHeadStartMs = 20;

// A status the panel takes, different from the one before, so that every line is a change.
int statusOfLine(int line)
{
    return line % 2 == 0 ? 2 : 3;
}

// The converter's side of the pty: answers the bridge's probe, the name query and the status query
// of the one panel, and writes the status lines the bench measures.
class Converter : public QObject {
    Q_OBJECT

public:
    bool open(const QString &path)
    {
        // O_NONBLOCK keeps a read or write from stalling the event loop that also stamps the
        // arrivals; O_NOCTTY keeps the pty from becoming the bench's controlling terminal. On
        // failure fd stays negative and the destructor closes nothing.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Raw mode turns off echo, line buffering and the translation of CR and LF, so the bytes
        // pass as written and the bridge's own text is not sent back to it.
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
        // The notifier goes before the descriptor is closed, since it must not watch a number the
        // system may hand out again.
        delete reader;
        if (fd >= 0)
            ::close(fd);
    }

    // Writes a status line of the panel as its reply would come; returns when it was written.
    qint64 sendStatus(int value)
    {
        // Stored before the write, so that a status query arriving afterwards is answered with the
        // value just announced and not with the one it replaced.
        status = value;
        const QByteArray line = QByteArrayLiteral("#0x02 Ret X:1=") + QByteArray::number(value) + "\r\n";
        // Taken before the write, so the time spent in the write call belongs to the measured
        // latency.
        const qint64 at = now();
        write(line);
        return at;
    }

    // Raised by answer() and polled by WebBench: startBridge waits for the first probe, startSeat
    // for the first status query.
    int probes = 0;
    int nameQueries = 0;
    int statusQueries = 0;

private:
    // The descriptor does not block, so a full pty gives a short count or an error. It is only
    // reported: the run goes on, and a status line cut off this way shows up as missing arrivals.
    void write(const QByteArray &bytes)
    {
        // A status line is 20 bytes and the pty takes thousands before it is full.
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            std::fprintf(stderr, "ZelWebBench: the pty did not take a whole line\n");
    }

    // Collects bytes and answers each complete line. With "#?\r\n#0x02 Ge" in the buffer, "#?" is
    // answered and "#0x02 Ge" stays until its line end comes. One read per activation is enough,
    // because the notifier fires again while bytes are left.
    void readLines()
    {
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            return;
        in.append(buffer, count);
        qsizetype from = 0;
        for (qsizetype end; (end = in.indexOf('\n', from)) >= 0; from = end + 1) {
            // A view into the buffer, not a copy. It stays valid because answer() does not touch
            // the buffer and the used bytes are removed only after the loop.
            QByteArrayView line = QByteArrayView(in).sliced(from, end - from);
            if (line.endsWith('\r'))
                line.chop(1);
            answer(line);
        }
        in.remove(0, from);
        // A bridge that sends no line end must not grow this without bound.
        if (in.size() > 65536)
            in.clear();
    }

    void answer(QByteArrayView line)
    {
        // Requests are compared as whole lines, apart from the Set request with its value at the
        // end. A line that matches nothing gets no answer.
        if (line == "#?") {
            ++probes;
            write("#Zelmora Converter 1.0\r\n");
        } else if (line == "#0xFF Get Name") {
            ++nameQueries;
            write("#0xFF Ret 0x02:Name:Zel15\r\n");
        } else if (line == "#0x02 Get X") {
            ++statusQueries;
            write("#0x02 Ret X:1=" + QByteArray::number(status) + "\r\n");
        } else if (line.startsWith("#0x02 Set X:1=")) {
            // The prefix "#0x02 Set X:1=" is 14 characters long, so what follows is the value:
            // "#0x02 Set X:1=4" gives 4. Text that is no number gives 0. The new status is then
            // confirmed in the form a query is answered in.
            status = line.sliced(14).toInt();
            write("#0x02 Ret X:1=" + QByteArray::number(status) + "\r\n");
        }
    }

    int fd = -1;
    int status = FirstStatus;
    QSocketNotifier *reader = nullptr;
    QByteArray in;
};

// One browser: its login and its WebSocket, as the page opens them.
class Browser : public QObject {
    Q_OBJECT

public:
    Browser(int index, const QString &origin)
        : index(index)
        , socket(origin)
    {
        // The origin given to the socket is sent in its handshake, and login() reads it back from
        // there, so both requests name the same one.
        connect(&socket, &QWebSocket::textMessageReceived, this, &Browser::onMessage);
        connect(&socket, &QWebSocket::connected, this, [this] { Q_EMIT opened(this); });
        // A browser is meant to stay connected for the whole run, so every close is reported as a
        // failure. WebBench::finish cuts these signals first, which keeps the closes at shutdown
        // out of it.
        connect(&socket, &QWebSocket::disconnected, this, [this] {
            Q_EMIT failed(QStringLiteral("browser %1: WebSocket closed (%2 %3)")
                              .arg(this->index)
                              .arg(int(socket.closeCode()))
                              .arg(socket.closeReason()));
        });
    }

    // Posts the credentials and ends in exactly one signal, loggedIn or failed, once the reply has
    // finished. open() needs the session stored here, so it may be called only after loggedIn.
    void login(QNetworkAccessManager &network, const QUrl &page, const QByteArray &body)
    {
        QNetworkRequest request(page.resolved(QUrl(QStringLiteral("/api/login"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // QNetworkAccessManager adds no Origin header by itself; a browser's page would send one
        // with this request.
        request.setRawHeader("Origin", socket.origin().toUtf8());
        // Each browser keeps its own session: nothing from the shared jar is sent or kept.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        QNetworkReply *reply = network.post(request, body);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // Only schedules the deletion, so the reply can still be read in the rest of this
            // handler.
            reply->deleteLater();
            // Without an HTTP answer, as when the connection is refused, the attribute is empty
            // and the status becomes 0, which fails the test below.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const auto cookies
                = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
            for (const QNetworkCookie &cookie : cookies) {
                // Kept as name=value, the form the Cookie header of the WebSocket handshake takes.
                if (cookie.name() == "zelweb_session")
                    session = cookie.name() + '=' + cookie.value();
            }
            // Both are required: a 200 without the session cookie would only fail later, at the
            // WebSocket.
            if (status != 200 || session.isEmpty()) {
                Q_EMIT failed(QStringLiteral("browser %1: login answered %2 %3")
                                  .arg(index)
                                  .arg(status)
                                  .arg(QString::fromUtf8(reply->readAll().left(200))));
                return;
            }
            Q_EMIT loggedIn(this);
        });
    }

    void open(const QUrl &webSocket)
    {
        QNetworkRequest request(webSocket);
        // Cookies are handled by hand here, so the session has to be put into the handshake
        // explicitly.
        request.setRawHeader("Cookie", session);
        socket.open(request);
    }

    void send(const QJsonObject &message)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    // For the browsers under measurement this is also their place in WebBench's browsers and
    // awaiting vectors. Latecomers get numbers beyond these, which serve only in messages.
    const int index;
    // WebBench::onPanels uses zero here to tell a browser that has heard nothing yet from one
    // whose list lacks the panel, which is what seesPanel tells.
    int panelMessages = 0;
    bool seesPanel = false;

Q_SIGNALS:
    void loggedIn(Browser *browser);
    void opened(Browser *browser);
    void panelsArrived(Browser *browser);
    void statusArrived(Browser *browser, int status, qint64 at);
    void refused(Browser *browser, const QString &text);
    void failed(const QString &text);

private:
    void onMessage(const QString &text)
    {
        // Taken before the JSON is parsed, so parsing this message does not count. Work the loop
        // did for other browsers before it got here does count, as they all share one thread.
        const qint64 at = now();
        // Text that is not a JSON object gives an empty object, whose type matches no branch, so
        // the message is ignored.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QLatin1String("type")).toString();
        if (type == QLatin1String("panels")) {
            ++panelMessages;
            const QJsonArray panels = message.value(QLatin1String("panels")).toArray();
            // Worked out anew from each list, so a later list, such as one after a scan, can turn
            // it either way.
            seesPanel = std::any_of(panels.begin(), panels.end(), [](const QJsonValue &panel) {
                return panel.toObject().value(QLatin1String("address")).toInt() == PanelAddress;
            });
            Q_EMIT panelsArrived(this);
        } else if (type == QLatin1String("status")) {
            // One message may carry several panels; only the entries of the measured one are
            // passed on, all with the arrival time of the message.
            for (const QJsonValue &panel : message.value(QLatin1String("panels")).toArray()) {
                const QJsonObject entry = panel.toObject();
                if (entry.value(QLatin1String("address")).toInt() == PanelAddress)
                    Q_EMIT statusArrived(this, entry.value(QLatin1String("status")).toInt(), at);
            }
        } else if (type == QLatin1String("error") || type == QLatin1String("problem")) {
            Q_EMIT refused(this, text.left(300));
        }
    }

    QWebSocket socket;
    QByteArray session;
};

// main fills this and checks the ranges before WebBench sees it. At least one browser and one line
// are required, because the code takes browsers.front() and divides by both counts. No command
// line option sets lineTimeoutMs.
struct Options {
    QString server;
    QString zelweb;
    QString socat;
    int browsers = 100;
    int lines = 200;
    int gapMs = 5;
    int lineTimeoutMs = 2000;
    QString placement;
};

// The whole run as a chain of steps; each step starts the next when what it waits for has come,
// or ends the bench with a message when it does not come in time.
class WebBench : public QObject {
    Q_OBJECT

public:
    explicit WebBench(Options options)
        : options(std::move(options))
    {
    }

    void start()
    {
        // Sockets, logs, the user file and the programs' settings all live in this folder, so
        // nothing can start without it.
        if (!work.isValid())
            return fail(QStringLiteral("no working folder: %1").arg(work.errorString()));
        startPtyPair();
    }

    void stop(int signalNumber)
    {
        std::fprintf(stderr, "ZelWebBench: stopped by signal %d\n", signalNumber);
        // Follows the shell's convention for a program ended by a signal: SIGINT, 2, gives 130 and
        // SIGTERM, 15, gives 143.
        finish(128 + signalNumber);
    }

private:
    // Polls done() every 10 ms; then runs next, or fails with what after timeoutMs.
    void waitFor(const std::function<bool()> &done, int timeoutMs, const QString &what,
        const std::function<void()> &next)
    {
        auto *timer = new QTimer(this);
        QElapsedTimer waited;
        waited.start();
        // The condition is tested before the deadline, so one that came true just in time still
        // wins. The timer is removed with deleteLater because this code runs inside its own
        // signal. The elapsed timer is copied after its start, so the copy keeps the right
        // beginning.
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
        // The 10 ms step limits only how soon a setup step is noticed; no measured latency passes
        // through this timer.
        timer->start(10);
    }

    // The program's standard output goes to NAME.log, its standard error to NAME.err.
    QProcess *newProcess(const QString &program, const QStringList &arguments, const QString &name)
    {
        // Each process is also recorded in processes, because finish() ends exactly what it finds
        // there. Programs given the same name share their log files, and a later start empties
        // them, so the add-user files hold the last run only.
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
        // A process that is still starting counts as running; a null pointer and one that failed
        // to start do not.
        return process && process->state() != QProcess::NotRunning;
    }

    // socat creates the two links itself, so their presence shows that the pair can be opened. If
    // socat fails, no link appears and the step ends at its 5 s limit.
    void startPtyPair()
    {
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
                // The converter opens its side before the bridge is started, so the first probe
                // already finds someone to answer it.
                if (!converter.open(converterSide))
                    return fail(QStringLiteral("cannot open %1").arg(converterSide));
                startBridge(bridgeSide);
            });
    }

    void startBridge(const QString &device)
    {
        // Port 0 lets the system choose a free port, so a station or another bench on the same
        // machine does not collide with this one. The chosen number is then read from the
        // program's log.
        bridge = newProcess(options.server,
            { QStringLiteral("--headless"), QStringLiteral("--config-dir"), work.path(),
                QStringLiteral("--device"), device, QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--probe") },
            QStringLiteral("zelserver"));
        startTiedToBench(*bridge);
        const QString log = work.filePath(QStringLiteral("zelserver.log"));
        const auto listensAndProbed = [=, this] {
            // A program that has ended stops the wait at once instead of using up the 10 s. The
            // next step tests again and so tells this case from success.
            if (!running(bridge))
                return true;
            // Text that is no number gives 0, so the log is read again at the next poll. Once the
            // port is known the file is left alone.
            if (bridgePort == 0)
                bridgePort = quint16(lineAfter(log, "Listening on port ").toUInt());
            // Both are needed: the port for zelweb to connect to, and the probe as proof that the
            // serial side works through the pty pair.
            return bridgePort > 0 && converter.probes > 0;
        };
        waitFor(listensAndProbed, 10000, QStringLiteral("ZelServer did not listen and probe"), [=, this] {
            if (!running(bridge))
                return fail(QStringLiteral("ZelServer ended at its start"));
            addUser(0);
        });
    }

    // zelweb keeps at most 16 pages and sessions of one user: the browsers log in as users of 16
    // browsers each, bench0, bench1 …, and the latecomers (one login for each line of their
    // phase) as a user of their own, all with one password.
    static constexpr int BrowsersPerUser = 16;
    QString userOf(int browser) const
    {
        // With 100 browsers, 0 to 15 are bench0, 16 to 31 are bench1 and 96 to 99 are bench6;
        // number 100 and above is the latecomer.
        return browser < options.browsers ? QStringLiteral("bench%1").arg(browser / BrowsersPerUser)
                                          : QStringLiteral("latecomer");
    }
    // Rounds up, so that a partly filled group has its user too: 16 browsers need 1 user, 17 need
    // 2 and 100 need 7.
    int browserUsers() const { return (options.browsers + BrowsersPerUser - 1) / BrowsersPerUser; }

    void addUser(int user)
    {
        // Numbers below browserUsers() are the bench users and that number itself is the
        // latecomer, so 100 browsers give the calls 0 to 7 and call 8 goes on to the seat. Each
        // call starts the next when its program has ended, so two programs never write the user
        // file at the same time.
        if (user > browserUsers())
            return startSeat();
        users = work.filePath(QStringLiteral("zelweb-users"));
        // Made once and kept, since every user is added with it and every login sends it. Base 36
        // gives only digits and lower case letters, which need no escaping and no encoding beyond
        // Latin-1.
        if (password.isEmpty())
            password = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        // A bench user is named through the first browser of its group, the latecomer through the
        // first number past the browsers, so userOf stays the one place that decides names. The
        // operator role is for the scan that onPanels may ask for.
        QProcess *adding = newProcess(options.zelweb,
            { QStringLiteral("--users"), users, QStringLiteral("--add-user"),
                userOf(user < browserUsers() ? user * BrowsersPerUser : options.browsers),
                QStringLiteral("--role"), QStringLiteral("operator") },
            QStringLiteral("add-user"));
        connect(adding, &QProcess::finished, this, [=, this](int exitCode, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || exitCode != 0)
                return fail(QStringLiteral("zelweb --add-user exited with %1: %2")
                                .arg(exitCode)
                                .arg(lineAfter(work.filePath(QStringLiteral("add-user.err")), "")));
            addUser(user + 1);
        });
        startTiedToBench(*adding);
        // The password goes through standard input and so does not appear in the process list.
        // Closing the channel takes effect after the buffered bytes are written and gives the
        // program its end of input.
        adding->write(password + '\n');
        adding->closeWriteChannel();
    }

    void startSeat()
    {
        // zelweb gets a settings folder of its own, apart from the one ZelServer uses.
        const QString folder = work.filePath(QStringLiteral("web"));
        QDir().mkpath(folder);
        seat = newProcess(options.zelweb,
            { QStringLiteral("--config-dir"), folder, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"), QString::number(bridgePort), QStringLiteral("--users"), users,
                QStringLiteral("--web-port"), QStringLiteral("0") },
            QStringLiteral("zelweb"));
        startTiedToBench(*seat);
        const QString log = work.filePath(QStringLiteral("zelweb.log"));
        // As with the bridge, an early end of the program also ends the wait, and the next step
        // tells the two cases apart.
        waitFor([=, this] { return !running(seat) || !lineAfter(log, "zelweb: the page is at ").isEmpty(); },
            10000, QStringLiteral("zelweb did not serve the page"),
            [=, this] {
                if (!running(seat))
                    return fail(QStringLiteral("zelweb ended at its start"));
                // Holds the port the system chose; the login address, the origin and the WebSocket
                // address are all derived from it.
                page = QUrl(lineAfter(log, "zelweb: the page is at "));
                // The seat reads the bus once it is connected; its memory is taken after that, so that
                // the browsers' share is what remains.
                QElapsedTimer settled;
                settled.start();
                // The condition becomes true after 5 s even without a status query, before the 6 s
                // limit, so this wait does not fail and needs no message. If the panel is still
                // unknown then, onPanels asks for a scan.
                waitFor([=, this] { return converter.statusQueries > 0 || settled.elapsed() > 5000; }, 6000,
                    QString(), [this] { QTimer::singleShot(500, this, &WebBench::logIn); });
            });
    }

    void logIn()
    {
        residentBeforeKiB = residentKiB(seat->processId());
        origin = QStringLiteral("http://%1:%2").arg(page.host()).arg(page.port());
        connectStarted = now();
        // All browsers are created before the first login, because onLoggedIn takes the next one
        // by its index and onPanels looks at the whole vector.
        for (int i = 0; i < options.browsers; ++i) {
            auto *browser = new Browser(i, origin);
            browser->setParent(this);
            connect(browser, &Browser::failed, this, [this](const QString &text) {
                if (!finishing)
                    fail(text);
            });
            connect(browser, &Browser::loggedIn, this, &WebBench::onLoggedIn);
            connect(browser, &Browser::opened, this, &WebBench::onOpened);
            connect(browser, &Browser::panelsArrived, this, &WebBench::onPanels);
            connect(browser, &Browser::statusArrived, this, &WebBench::onStatus);
            connect(browser, &Browser::refused, this, [this](Browser *from, const QString &text) {
                // Only the first five refusals are printed; more would flood the terminal if every
                // browser got the same one. A refusal does not end the run.
                if (refusals++ < 5)
                    std::fprintf(stderr, "ZelWebBench: browser %d got %s\n", from->index, qPrintable(text));
            });
            browsers.push_back(browser);
        }
        // One login at a time, as zelweb takes them from one address: the browsers all come from
        // loopback here.
        browsers.front()->login(network, page, loginBodyOf(0));
    }

    QByteArray loginBodyOf(int browser) const
    {
        return QJsonDocument(QJsonObject { { QStringLiteral("name"), userOf(browser) },
                                 { QStringLiteral("password"), QString::fromLatin1(password) } })
            .toJson(QJsonDocument::Compact);
    }

    void onLoggedIn()
    {
        // The raised count is also the index of the next browser: after browser 0 it is 1 and
        // browser 1 logs in. With 100 browsers the last login makes it 100, which ends the chain
        // and starts the sockets.
        if (++loggedIn < options.browsers)
            return browsers[size_t(loggedIn)]->login(network, page, loginBodyOf(loggedIn));
        loginsDone = now();
        openMoreSockets();
    }

    void onOpened()
    {
        ++opened;
        openMoreSockets();
    }

    // A few handshakes at a time: a burst of a hundred connects would overflow the page's listen
    // queue, and the kernel's retry timers would be measured instead of the seat.
    void openMoreSockets()
    {
        const QUrl webSocket(QStringLiteral("ws://%1:%2/ws").arg(page.host()).arg(page.port()));
        // The difference is the number of handshakes under way. The first call opens browsers 0 to
        // 7, and each one that opens makes room for one more.
        while (nextToOpen < options.browsers && nextToOpen - opened < 8)
            browsers[size_t(nextToOpen++)]->open(webSocket);
    }

    // Runs for every panel list of every browser and decides only when each browser has had at
    // least one. Then either all see the panel and the measurement begins, or one scan is
    // requested and the lists that follow are judged the same way.
    void onPanels(Browser *)
    {
        if (measuring || std::any_of(browsers.begin(), browsers.end(), [](Browser *b) {
                return b->panelMessages == 0;
            }))
            return;
        if (std::all_of(browsers.begin(), browsers.end(), [](Browser *b) { return b->seesPanel; })) {
            // Read here and not after the pause below, so the pause does not count in the time the
            // WebSockets took.
            allReady = now();
            // Let the last panel messages leave the seat before its memory is read.
            measuring = true;
            QTimer::singleShot(500, this, &WebBench::startLines);
        } else if (!scanAsked) {
            // The seat had not read the bus yet: one operator asks for a scan, as the page's button does.
            scanAsked = true;
            // Asked once, through one browser; scanAsked keeps the lists that arrive in the
            // meantime from asking again.
            browsers.front()->send(QJsonObject {
                { QStringLiteral("command"), QStringLiteral("scan") }, { QStringLiteral("id"), 1 } });
            // The deadline does nothing if the measurement has begun by then, so it needs no
            // cancelling.
            QTimer::singleShot(30000, this, [this] {
                if (!measuring && !finishing)
                    fail(QStringLiteral("after a scan, not every browser sees panel 0x02"));
            });
        }
    }

    void startLines()
    {
        residentWithAllKiB = residentKiB(seat->processId());
        // Room for the whole main run, 20000 entries for 100 browsers and 200 lines, so that the
        // vector does not grow and copy itself while arrivals are being timed.
        samples.reserve(size_t(options.browsers) * size_t(options.lines));
        // The order zelweb, ZelServer, bench is the one report() uses for its indices, here and
        // for the reading at the end.
        processorAtStart = { processorTime(seat->processId()), processorTime(bridge->processId()),
            processorTime(::getpid()) };
        lineTimer.setSingleShot(true);
        // A line that does not reach every browser in time must not stop the run: the missing
        // arrivals are added to lost, so 97 of 100 adds 3, and the next line follows.
        connect(&lineTimer, &QTimer::timeout, this, [this] {
            lost += options.browsers - arrivals;
            nextLineSoon();
        });
        writeLine();
    }

    // The lines of the main run, then LinesDuringLogin more, each written while a further browser's
    // login is being answered: the seat checks a password with a slow hash, and every browser's
    // updates wait for it if that runs on the seat's one event loop.
    void writeLine()
    {
        // line is the last one written and starts at -1, so line + 1 is the one now due. With 200
        // lines, 0 to 199 are the main run and 200 to 209 the login phase; when 210 is due, the
        // report follows.
        if (line + 1 >= options.lines + LinesDuringLogin)
            return report();
        // zelweb checks one login at a time from an address: the next waits for the one before.
        if (latecomerLoggingIn) {
            // Remembers that this line is due; the latecomer's loggedIn handler then calls
            // writeLine again.
            lineAfterLogin = true;
            return;
        }
        // Read before the first latecomer logs in, so the cost of checking passwords stays out of
        // the processor time per line.
        if (line + 1 == options.lines)
            processorAtEnd = { processorTime(seat->processId()), processorTime(bridge->processId()),
                processorTime(::getpid()) };
        ++line;
        if (line < options.lines)
            return sendLine();
        // A latecomer only logs in and opens no WebSocket, so the number of arrivals expected for
        // a line stays the same. It is not put into browsers either, because onLoggedIn and
        // onPanels deal with that group alone.
        auto *latecomer = new Browser(options.browsers + line, origin);
        latecomer->setParent(this);
        connect(latecomer, &Browser::failed, this, [this](const QString &text) {
            if (!finishing)
                fail(text);
        });
        connect(latecomer, &Browser::loggedIn, this, [this] {
            latecomerLoggingIn = false;
            // The flag is cleared before writeLine runs, since that call may start the next login,
            // which needs it unset.
            if (std::exchange(lineAfterLogin, false))
                writeLine();
        });
        // Set before the request goes out; until the login is answered, writeLine starts no
        // further one.
        latecomerLoggingIn = true;
        latecomer->login(network, page, loginBodyOf(options.browsers));
        QTimer::singleShot(LoginHeadStartMs, this, &WebBench::sendLine);
    }

    void sendLine()
    {
        // The state of the line is reset before the write, so that no arrival of the new line can
        // meet the marks of the old one.
        arrivals = 0;
        awaiting.assign(size_t(options.browsers), true);
        // The same statusOfLine(line) is what onStatus compares with, so line must already have
        // been raised when this runs.
        writtenAt = converter.sendStatus(statusOfLine(line));
        lineTimer.start(options.lineTimeoutMs);
    }

    void nextLineSoon()
    {
        // Stopped first, so that the time limit of the finished line cannot run out during the gap
        // and count it as lost.
        lineTimer.stop();
        QTimer::singleShot(options.gapMs, this, &WebBench::writeLine);
    }

    void onStatus(Browser *browser, int status, qint64 at)
    {
        // Accepts one arrival per browser and line. A repeated message finds its mark already
        // cleared, and one left from the line before carries the other status value. Testing line
        // before the rest keeps awaiting, empty until the first line, from being indexed.
        if (!measuring || line < 0 || !awaiting[size_t(browser->index)] || status != statusOfLine(line))
            return;
        awaiting[size_t(browser->index)] = false;
        // Arrivals of the login phase go into a series of their own, so a slow password check does
        // not shift the percentiles of the main run.
        if (line >= options.lines) {
            duringLogin.push_back(at - writtenAt);
        } else {
            samples.push_back(at - writtenAt);
            // Tested before arrivals is raised, so it holds for the first browser of each line
            // only.
            if (arrivals == 0)
                firstArrivals.push_back(at - writtenAt);
        }
        // The line is complete when the last browser has it. A line that lost an arrival does not
        // get here, so lastArrivals may hold fewer entries than there were lines.
        if (++arrivals == options.browsers) {
            if (line < options.lines)
                lastArrivals.push_back(at - writtenAt);
            nextLineSoon();
        }
    }

    void report()
    {
        // Turns the difference from nanoseconds into microseconds and shares it among the main
        // run's lines: 40 ms over 200 lines is 200 us. A negative reading marks a time that could
        // not be had, and the row then shows -1.
        const auto perLineUs = [&](size_t which) {
            if (processorAtStart[which] < 0 || processorAtEnd[which] < 0)
                return -1.0;
            return (processorAtEnd[which] - processorAtStart[which]) / 1e3 / options.lines;
        };
        // The percentiles below are taken from series in ascending order; the order of arrival is
        // not needed any more.
        for (std::vector<qint64> *series : { &samples, &firstArrivals, &lastArrivals, &duringLogin })
            std::sort(series->begin(), series->end());
        // Includes the login phase, as arrived does: 100 browsers with 200 and 10 lines give
        // 21000.
        const qint64 expected = qint64(options.browsers) * (options.lines + LinesDuringLogin);
        const qint64 arrived = qint64(samples.size() + duringLogin.size());
        // Growth since before the logins, so sessions and sockets both count. From 30000 to 50000
        // KiB with 100 browsers is 200 KiB each.
        const double perBrowser = double(residentWithAllKiB - residentBeforeKiB) / options.browsers;
        std::printf("Browser seat benchmark: %d browsers, %d status lines of panel 0x02, %d ms apart\n",
            options.browsers, options.lines, options.gapMs);
        std::printf("  machine: %s\n", qPrintable(machineText()));
        std::printf("  processors: %s\n", qPrintable(options.placement));
        std::printf(
            "  chain: socat pty pair -> ZelServer --headless -> zelweb -> %d WebSockets on loopback\n\n",
            options.browsers);
        std::printf("| measure                                                  |         value |\n");
        std::printf("|----------------------------------------------------------|---------------|\n");
        const auto row = [](const QString &measure, const QString &value) {
            std::printf("| %-56s | %13s |\n", qPrintable(measure), qPrintable(value));
        };
        const auto ms = [](double value) { return QString::number(value, 'f', 3); };
        row(QStringLiteral("status line to a browser, p50 ms"), ms(percentileMs(samples, 50)));
        row(QStringLiteral("status line to a browser, p99 ms"), ms(percentileMs(samples, 99)));
        row(QStringLiteral("status line to a browser, max ms"), ms(percentileMs(samples, 100)));
        row(QStringLiteral("  to the first browser of a line, p50 / p99 ms"),
            ms(percentileMs(firstArrivals, 50)) + QStringLiteral(" / ")
                + ms(percentileMs(firstArrivals, 99)));
        row(QStringLiteral("  to the last browser of a line, p50 / p99 ms"),
            ms(percentileMs(lastArrivals, 50)) + QStringLiteral(" / ") + ms(percentileMs(lastArrivals, 99)));
        row(QStringLiteral("%1 lines, each while a login is answered: p50 / max ms").arg(LinesDuringLogin),
            ms(percentileMs(duringLogin, 50)) + QStringLiteral(" / ") + ms(percentileMs(duringLogin, 100)));
        row(QStringLiteral("arrivals / expected"), QStringLiteral("%1/%2").arg(arrived).arg(expected));
        row(QStringLiteral("processor time per line, zelweb, us"), QString::number(perLineUs(0), 'f', 1));
        row(QStringLiteral("processor time per line, ZelServer, us"), QString::number(perLineUs(1), 'f', 1));
        row(QStringLiteral("processor time per line, the bench's browsers, us"),
            QString::number(perLineUs(2), 'f', 1));
        row(QStringLiteral("%1 logins, s").arg(options.browsers),
            QString::number((loginsDone - connectStarted) / 1e9, 'f', 2));
        // Counted from the last login, so if a scan was needed, its time is included.
        row(QStringLiteral("%1 WebSockets open with their panels, s").arg(options.browsers),
            QString::number((allReady - loginsDone) / 1e9, 'f', 2));
        row(QStringLiteral("zelweb resident before the browsers, MiB"),
            QString::number(residentBeforeKiB / 1024.0, 'f', 1));
        row(QStringLiteral("zelweb resident with %1 browsers, MiB").arg(options.browsers),
            QString::number(residentWithAllKiB / 1024.0, 'f', 1));
        row(QStringLiteral("zelweb resident per browser, KiB"), QString::number(perBrowser, 'f', 1));
        // Judges the main run alone. A missed goal is only printed and does not change the exit
        // code.
        std::printf("\nGoal: p99 within 5 ms: %s\n", percentileMs(samples, 99) <= 5.0 ? "met" : "NOT met");
        // Empties the buffer before anything goes to standard error, so the table comes first when
        // both streams end in the same place.
        std::fflush(stdout);
        // Missing arrivals make the run fail although the table is printed, because percentiles
        // over an incomplete series would look better than the seat was.
        if (lost > 0 || arrived != expected) {
            std::fprintf(stderr, "ZelWebBench: %lld status messages never arrived within %d ms\n",
                static_cast<long long>(expected - arrived), options.lineTimeoutMs);
            return finish(1);
        }
        finish(0);
    }

    void fail(const QString &what)
    {
        // The first failure is the cause; what breaks while the programs are being ended is not
        // reported.
        if (finishing)
            return;
        std::fprintf(stderr, "ZelWebBench: %s\n", qPrintable(what));
        // The logs have to be shown now, since the temporary folder goes away with the bench. The
        // last 1500 bytes of each are enough to see how the program ended.
        for (const char *name : { "zelserver.log", "zelserver.err", "zelweb.log", "zelweb.err" }) {
            QFile log(work.filePath(QLatin1String(name)));
            if (log.open(QIODevice::ReadOnly) && log.size() > 0)
                std::fprintf(stderr, "--- %s (its end):\n%s\n", name, log.readAll().right(1500).constData());
        }
        finish(1);
    }

    // Ends the programs the bench started, then the bench; one that does not end on SIGTERM within
    // 3 s is killed.
    void finish(int code)
    {
        // Only the first call counts, so a signal or an error during shutdown does not replace the
        // exit code.
        if (finishing)
            return;
        // Set before anything is stopped: pending waitFor timers and failure handlers look at it
        // and then do nothing more.
        finishing = true;
        exitCode = code;
        lineTimer.stop();
        // Cuts every connection to the bench, so that the WebSockets closing with the seat are not
        // taken for failures and late status messages are not counted.
        for (Browser *browser : browsers)
            browser->disconnect(this);
        for (QProcess *process : processes) {
            if (running(process)) {
                connect(process, &QProcess::finished, this, &WebBench::quitWhenAllEnded);
                process->terminate();
            }
        }
        // Runs unless the loop has ended before it. It exits without waiting for the killed
        // programs to be reaped, so the bench ends within about 3 s in any case.
        QTimer::singleShot(3000, this, [this] {
            for (QProcess *process : processes) {
                if (running(process))
                    process->kill();
            }
            QCoreApplication::exit(exitCode);
        });
        // Needed when nothing is running, as after a failure at the very start: no finished signal
        // would come, and the bench would sit out the 3 s.
        quitWhenAllEnded();
    }

    void quitWhenAllEnded()
    {
        if (std::none_of(processes.begin(), processes.end(), [this](QProcess *p) { return running(p); }))
            QCoreApplication::exit(exitCode);
    }

    Options options;
    QTemporaryDir work;
    Converter converter;
    QNetworkAccessManager network;
    std::vector<QProcess *> processes;
    QProcess *bridge = nullptr;
    QProcess *seat = nullptr;
    quint16 bridgePort = 0;
    QString users;
    QByteArray password;
    QUrl page;
    QString origin;

    // Holds the measured browsers only and does not own them; they are children of this object, as
    // the latecomers are.
    std::vector<Browser *> browsers;
    int loggedIn = 0;
    bool latecomerLoggingIn = false;
    bool lineAfterLogin = false;
    int opened = 0;
    int nextToOpen = 0;
    bool scanAsked = false;
    bool measuring = false;
    int refusals = 0;
    qint64 connectStarted = 0;
    qint64 loginsDone = 0;
    qint64 allReady = 0;
    qint64 residentBeforeKiB = -1;
    qint64 residentWithAllKiB = -1;

    QTimer lineTimer;
    // Index of the line last written, counted through the main run and the login phase; -1 before
    // the first.
    int line = -1;
    int arrivals = 0;
    // One mark per browser, true while the current line has not reached it.
    std::vector<bool> awaiting;
    qint64 writtenAt = 0;
    std::vector<qint64> samples;
    std::vector<qint64> firstArrivals;
    std::vector<qint64> lastArrivals;
    std::vector<qint64> duringLogin;
    std::array<qint64, 3> processorAtStart {}; // zelweb, ZelServer, the bench
    std::array<qint64, 3> processorAtEnd {}; // the same after the main run's lines
    qint64 lost = 0;

    bool finishing = false;
    int exitCode = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // The browsers run on Qt's own Unix event dispatcher, the leanest with a hundred sockets; the
    // programs measured are started without it in their environment, as they run in service.
    qputenv("QT_NO_GLIB", "1");
    // Qt chooses its event dispatcher here, so the variable has to be set before this line, and it
    // is removed before any program is started that would inherit it.
    QCoreApplication app(argc, argv);
    qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("ZelWebBench"));
    // Writing to a pipe or socket whose other end is gone then returns an error instead of killing
    // the bench before it can end its programs.
    std::signal(SIGPIPE, SIG_IGN);
    clock_.start();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Browser seat benchmark: a converter's status line through ZelServer and zelweb to N logged-in "
        "WebSockets, and zelweb's memory per browser"));
    parser.addHelpOption();
    // By default the programs are expected beside the bench, as one build puts them.
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("The ZelServer program."),
        QStringLiteral("PATH"), here + QStringLiteral("/ZelServer"));
    const QCommandLineOption zelwebOption(QStringLiteral("zelweb"), QStringLiteral("The zelweb program."),
        QStringLiteral("PATH"), here + QStringLiteral("/zelweb"));
    const QCommandLineOption browsersOption(QStringLiteral("browsers"),
        QStringLiteral("Browsers logged in at once, 1 to 200 (zelweb's limit of WebSockets)."),
        QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption linesOption(QStringLiteral("lines"),
        QStringLiteral("Status lines the converter writes, each a change of the panel."), QStringLiteral("N"),
        QStringLiteral("200"));
    const QCommandLineOption gapOption(QStringLiteral("gap-ms"),
        QStringLiteral("Pause after every browser has a line, before the next one."), QStringLiteral("MS"),
        QStringLiteral("5"));
    const QCommandLineOption noPinOption(QStringLiteral("no-pin"),
        QStringLiteral("Leave the bench and the programs it measures wherever the scheduler puts them."));
    parser.addOptions({ serverOption, zelwebOption, browsersOption, linesOption, gapOption, noPinOption });
    // Ends the process by itself for --help and for an option it does not know.
    parser.process(app);

    Options options;
    options.server = parser.value(serverOption);
    options.zelweb = parser.value(zelwebOption);
    options.socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    bool browsersOk = false, linesOk = false, gapOk = false;
    options.browsers = parser.value(browsersOption).toInt(&browsersOk);
    options.lines = parser.value(linesOption).toInt(&linesOk);
    options.gapMs = parser.value(gapOption).toInt(&gapOk);
    // Text that is no number gives 0 with its flag false. The flag matters for --gap-ms, where 0
    // is a valid value.
    if (!browsersOk || options.browsers < 1 || options.browsers > 200 || !linesOk || options.lines < 1
        || options.lines > 100000 || !gapOk || options.gapMs < 0 || options.gapMs > 10000) {
        std::fprintf(
            stderr, "ZelWebBench: --browsers takes 1 to 200, --lines 1 to 100000, --gap-ms 0 to 10000\n");
        return 1;
    }
    // Checked here, because a program that cannot be started would otherwise show up only as a
    // failed step later in the chain.
    for (const QString &program : { options.server, options.zelweb }) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(
                stderr, "ZelWebBench: %s is not a program (build the release preset)\n", qPrintable(program));
            return 1;
        }
    }
    if (options.socat.isEmpty()) {
        std::fprintf(stderr, "ZelWebBench: socat is needed for the pty pair (scripts/install-deps)\n");
        return 1;
    }

    // Done before any program is started; the text it returns goes into the report's line on
    // processors.
    options.placement = parser.isSet(noPinOption) ? QStringLiteral("not pinned (--no-pin)") : pinBenchAway();
    // Created after the application object and so destroyed before it, as objects with timers and
    // sockets must be.
    WebBench bench(std::move(options));
    SignalPipe signalPipe;
    QString problem;
    if (!signalPipe.install({ SIGINT, SIGTERM }, &problem)) {
        std::fprintf(stderr, "ZelWebBench: %s\n", qPrintable(problem));
        return 1;
    }
    // The signal arrives as an ordinary Qt signal on the event loop, so stop() may print and end
    // processes, which a raw signal handler may not.
    QObject::connect(&signalPipe, &SignalPipe::signalled, &bench, &WebBench::stop);
    // Started from inside the event loop, because QCoreApplication::exit has no effect before
    // exec() runs: a failure in the first step would otherwise leave the bench waiting for ever.
    QTimer::singleShot(0, &bench, &WebBench::start);
    return app.exec();
}

#include "webbench.moc"

// Measures one command from a script, two ways: a one-shot POST /api/panels/2 to zelweb with a
// token, and `zelctl set 0x02 V`, each timed from the request (the POST sent, zelctl started) to
// the answer (the 200 read, zelctl's exit), in turns over the same chain: ZelBusSim plays the
// converter and its panel, ZelServer --headless relays, zelweb and zelctl are the bridge's
// clients. Prints p50, p99 and max of each.
//
// The rounds are driven by signals on the one event loop; only the start-up reads each program's
// first lines with the programs' own waits.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Compares the delay of two command routes by running a chain of child processes and sending one
// command at a time through it. start() blocks while the programs come up, because later steps
// need what earlier ones printed: a terminal path, a port, a token, a page address. After that
// control passes through callbacks: waitForScan() polls until the panel's status is known,
// nextRound() picks a route, and the answer's handler stores the sample and calls nextRound()
// again. The two sample vectors also decide whose turn it is, and one clock serves both routes
// because commands do not overlap.
constexpr int PanelAddress = 0x02;
// Each wait in start() has this budget to itself; it does not limit the start-up as a whole.
constexpr int StartTimeoutMs = 20000;

// Nearest-rank percentile of nanosecond samples, in milliseconds. The vector is taken by value
// because it is sorted here, while the caller's stays in the order measured. p must be 1 to 100.
double percentileMs(std::vector<qint64> samples, int p)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    // Adding 99 before dividing by 100 rounds the rank up, and the 1 taken off makes it an index.
    // With 200 samples p50 gives (10000 + 99) / 100 - 1 = 99, p99 gives 197 and p100 gives 199,
    // the largest.
    const size_t at = std::min(samples.size() - 1, size_t((samples.size() * size_t(p) + 99) / 100 - 1));
    return double(samples[at]) / 1e6;
}

// The first line of the program's output that `pattern` matches, its first capture; empty when the
// program ended or none came in time.
QString captureFrom(QProcess &process, const QRegularExpression &pattern, bool standardError = false)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < StartTimeoutMs) {
        process.setReadChannel(standardError ? QProcess::StandardError : QProcess::StandardOutput);
        // Only whole lines are taken, so the pattern never sees half of one. Lines that do not
        // match are consumed and lost to later reads.
        while (process.canReadLine()) {
            const QRegularExpressionMatch match = pattern.match(QString::fromLocal8Bit(process.readLine()));
            if (match.hasMatch())
                return match.captured(1);
        }
        // Checked after the buffered lines, so a program that printed its line and then ended is
        // still matched.
        if (process.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of at most a second, so that the loop looks at the deadline and the
        // program's state again.
        process.waitForReadyRead(1000);
    }
    return {};
}

// The handlers capture this, so the object has to outlive the event loop, which must run after
// start() for any round to happen.
class OneShotBench : public QObject {
public:
    struct Programs {
        QString simulator, server, zelweb, zelctl;
    };

    OneShotBench(Programs programs, int rounds)
        : programs_(std::move(programs))
        , rounds_(rounds)
    {
    }

    ~OneShotBench() override
    {
        // Stopped from the client end of the chain backwards, so that no program loses the one it
        // is connected to while it still runs. This also covers a start() that failed halfway.
        for (QProcess *process : { &zelweb_, &server_, &simulator_ }) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }

    // Starts the chain; false with the reason on standard error.
    bool start()
    {
        const auto fail = [](const char *what) {
            std::fprintf(stderr, "oneshotbench: %s\n", what);
            return false;
        };
        simulator_.start(programs_.simulator, { QStringLiteral("--panels"), QStringLiteral("0x02:Zel15") });
        const QString pty = captureFrom(simulator_, QRegularExpression(QStringLiteral("^ZelBusSim: (\\S+)")));
        if (pty.isEmpty())
            return fail("ZelBusSim did not start");
        server_.start(programs_.server,
            { QStringLiteral("--headless"), QStringLiteral("--config-dir"),
                folder_.filePath(QStringLiteral("server")), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--device"), pty });
        // The server was given port 0, so the port it really listens on is known only from its
        // output; zelweb and zelctl are both pointed at it.
        bridgePort_ = captureFrom(server_, QRegularExpression(QStringLiteral("Listening on port (\\d+)")));
        if (bridgePort_.isEmpty())
            return fail("ZelServer did not start");
        discardOutput(server_);

        const QString users = folder_.filePath(QStringLiteral("users"));
        QProcess maker;
        maker.start(programs_.zelweb,
            { QStringLiteral("--users"), users, QStringLiteral("--add-token"), QStringLiteral("bench"),
                QStringLiteral("--role"), QStringLiteral("operator") });
        // The token has to exist before zelweb starts on the same users path. waitForFinished() is
        // also false when the program could not be started.
        if (!maker.waitForFinished(StartTimeoutMs) || maker.exitCode() != 0)
            return fail("zelweb --add-token failed");
        token_ = maker.readAllStandardOutput().trimmed();

        zelweb_.start(programs_.zelweb,
            { QStringLiteral("--users"), users, QStringLiteral("--port"), bridgePort_,
                QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--config-dir"),
                folder_.filePath(QStringLiteral("zelweb")) });
        const QString page
            = captureFrom(zelweb_, QRegularExpression(QStringLiteral("the page is at (\\S+)")));
        if (page.isEmpty())
            return fail("zelweb did not start");
        discardOutput(zelweb_);
        // Relies on the page address ending in a slash. The number is put in as decimal, so 0x02
        // becomes api/panels/2. The "0x02" texts given to the simulator and to zelctl are separate
        // literals and must change together with PanelAddress.
        panelUrl_ = QUrl(page + QStringLiteral("api/panels/%1").arg(PanelAddress));
        // Only sends the first query; its answer is handled once main() runs the event loop.
        waitForScan();
        return true;
    }

    void report() const
    {
        std::printf("%s, %d rounds of each, in turns\n", qPrintable(QSysInfo::prettyProductName()), rounds_);
        std::printf("%-44s %8s %8s %8s\n", "from the request to the answer, ms", "p50", "p99", "max");
        for (const auto &[name, samples] :
            { std::pair { "POST /api/panels/2 with a token (zelweb)", &posts_ },
                std::pair { "zelctl set 0x02 V (a process each)", &sets_ } }) {
            std::printf("%-44s %8.2f %8.2f %8.2f\n", name, percentileMs(*samples, 50),
                percentileMs(*samples, 99), percentileMs(*samples, 100));
        }
        std::printf("failures: %d\n", failures_);
    }

private:
    // A log read no further is still taken from its pipe, so that the program never waits on it.
    void discardOutput(QProcess &process)
    {
        // Drops what followed the matched line. Without these reads QProcess would keep the
        // program's output in memory for the whole run.
        process.readAll();
        connect(&process, &QProcess::readyReadStandardOutput, this,
            [&process] { process.readAllStandardOutput(); });
        connect(&process, &QProcess::readyReadStandardError, this,
            [&process] { process.readAllStandardError(); });
    }

    // The seat scans the bus after connecting: the rounds start once the panel's value is known.
    void waitForScan()
    {
        QNetworkRequest request(panelUrl_);
        request.setRawHeader("Authorization", "Bearer " + token_);
        QNetworkReply *reply = network_.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const bool known = !QJsonDocument::fromJson(reply->readAll()).object().value(u"status").isNull();
            if (known)
                return nextRound();
            // A status of null means the value is not known yet, so the query is repeated 100 ms
            // after that answer.
            QTimer::singleShot(100, this, [this] { waitForScan(); });
        });
    }

    void nextRound()
    {
        // A set always follows its post, so when the sets are complete both vectors hold rounds_
        // samples.
        if (int(sets_.size()) == rounds_) {
            report();
            QCoreApplication::quit();
            return;
        }
        // Runs through 1 to 8 and starts again, so each command carries a different value from the
        // one before. As the routes alternate, posts get 1, 3, 5, 7 and sets get 2, 4, 6, 8.
        const int value = 1 + round_++ % 8;
        // Equal sizes mean a new pair begins with a post; otherwise posts_ is one ahead and the
        // set is due.
        if (posts_.size() == sets_.size())
            post(value);
        else
            zelctlSet(value);
    }

    void post(int value)
    {
        QNetworkRequest request(panelUrl_);
        request.setRawHeader("Authorization", "Bearer " + token_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Started after the request is built, so that only sending and answering are timed.
        clock_.start();
        QNetworkReply *reply
            = network_.post(request, QByteArray("{\"value\":") + QByteArray::number(value) + '}');
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // Stored for a failed command too: nextRound() goes by the vector sizes, and without
            // the sample it would choose post() again.
            posts_.push_back(clock_.nsecsElapsed());
            // The reply is still emitting its signal here, so it may not be deleted directly.
            reply->deleteLater();
            // Without any HTTP answer the attribute is empty and converts to 0, which counts as a
            // failure as well.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                ++failures_;
            nextRound();
        });
    }

    void zelctlSet(int value)
    {
        auto *zelctl = new QProcess(this);
        zelctl->setStandardOutputFile(QProcess::nullDevice());
        zelctl->setStandardErrorFile(QProcess::nullDevice());
        connect(zelctl, &QProcess::finished, this, [this, zelctl](int exitCode) {
            sets_.push_back(clock_.nsecsElapsed());
            zelctl->deleteLater();
            if (exitCode != 0)
                ++failures_;
            nextRound();
        });
        // Started just before the launch, so the sample includes creating the process, its
        // connecting and its exit.
        clock_.start();
        zelctl->start(programs_.zelctl,
            { QStringLiteral("--port"), bridgePort_, QStringLiteral("--config-dir"),
                folder_.filePath(QStringLiteral("zelctl")), QStringLiteral("set"), QStringLiteral("0x02"),
                QString::number(value) });
    }

    Programs programs_;
    int rounds_;
    // Declared before the processes and therefore destroyed after them: the folder is removed only
    // when nothing uses it any more.
    QTemporaryDir folder_;
    QProcess simulator_;
    QProcess server_;
    QProcess zelweb_;
    QString bridgePort_;
    QByteArray token_;
    QUrl panelUrl_;
    // Shared by the status queries and the posts, so a connection that zelweb keeps open can be
    // reused from one post to the next, whereas each zelctl connects anew.
    QNetworkAccessManager network_;
    QElapsedTimer clock_;
    int round_ = 0;
    // Counts both routes together; the times of failed commands remain in the percentiles.
    int failures_ = 0;
    std::vector<qint64> posts_;
    std::vector<qint64> sets_;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A one-shot POST to zelweb with a token against zelctl set, p50/p99/max."));
    parser.addHelpOption();
    const QCommandLineOption bin(QStringLiteral("bin"),
        QStringLiteral("The folder of ZelBusSim, ZelServer, zelweb and zelctl."), QStringLiteral("DIR"));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
        QStringLiteral("Commands of each kind (default 200)."), QStringLiteral("N"), QStringLiteral("200"));
    parser.addOptions({ bin, rounds });
    parser.process(app);
    const QString dir = parser.value(bin);
    const int count = parser.value(rounds).toInt();
    // Text that is not a number converts to 0 and is refused here too.
    if (dir.isEmpty() || count < 1) {
        std::fputs("oneshotbench: give --bin DIR and --rounds N (1 or more)\n", stderr);
        return 1;
    }
    OneShotBench bench({ dir + QStringLiteral("/ZelBusSim"), dir + QStringLiteral("/ZelServer"),
                           dir + QStringLiteral("/zelweb"), dir + QStringLiteral("/zelctl") },
        count);
    if (!bench.start())
        return 1;
    // quit() makes this return 0, so failed commands show only in the printed count.
    return app.exec();
}

/*
 * Runs zelweb from its command line: a change to the users file is made and the program exits,
 * otherwise it stays up and serves the page. For serving, main() builds the parts on its stack in
 * order of dependence: users and HTTPS settings, the session, the listening front, the bridge
 * link, the seat and API that use it, and last the metrics that read from them. Qt signals tie the
 * parts together, and the link is started just before the event loop. A setup step that fails ends
 * the program with a message and an exit code.
 */
#include "client/core/bridgelink.h"
#include "client/core/clientsession.h"
#include "common/logescape.h"
#include "common/pemfiles.h"
#include "common/programoutput.h"
#include "common/signalpipe.h"
#include "common/versioninfo.h"
#include "web/passwordprompt.h"
#include "web/userfile.h"
#include "web/webapi.h"
#include "web/webarguments.h"
#include "web/webfront.h"
#include "web/webmetrics.h"
#include "web/webseat.h"

#include <QCoreApplication>
#include <QSslConfiguration>

#include <csignal>
#include <cstdio>

namespace {

const ProgramLog programLog(QStringLiteral("zelweb"));

int fail(int exitCode, const QString &message)
{
    return programLog.fail(exitCode, message);
}

void logEntry(const QString &entry, bool problem)
{
    programLog.entry(entry, problem);
}

int addUser(const WebInvocation &invocation)
{
    QString password;
    QString error;
    // The password is read before the users file is touched, so a failed prompt changes nothing
    // there.
    if (!readNewPassword(invocation.addUser, &password, &error))
        return fail(WebExit::Users, error);
    if (!UserFile::addUser(invocation.usersFile, invocation.addUser, invocation.role, password, &error))
        return fail(WebExit::Users, error);
    writeLine(stdout,
        QStringLiteral("zelweb: %1 (%2) is in %3")
            .arg(invocation.addUser, roleName(invocation.role), invocation.usersFile));
    return WebExit::Ok;
}

int addToken(const WebInvocation &invocation)
{
    QByteArray token;
    QString error;
    if (!UserFile::addToken(invocation.usersFile, invocation.addToken, invocation.role, &token, &error))
        return fail(WebExit::Users, error);
    // The token alone on standard output, for a script to take; it is shown this once.
    writeLine(stdout, QString::fromLatin1(token));
    // On standard error, so that a script capturing standard output gets the token and nothing
    // else.
    writeLine(stderr,
        QStringLiteral("zelweb: the token %1 (%2) is in %3; only its hash is kept, so keep it now")
            .arg(invocation.addToken, roleName(invocation.role), invocation.usersFile));
    return WebExit::Ok;
}

int remove(const WebInvocation &invocation)
{
    QString error;
    if (!UserFile::remove(invocation.usersFile, invocation.remove, &error))
        return fail(WebExit::Users, error);
    writeLine(stdout,
        QStringLiteral("zelweb: %1 is no longer in %2; a running zelweb forgets it at SIGHUP")
            .arg(invocation.remove, invocation.usersFile));
    return WebExit::Ok;
}

// The page's TLS: the certificate chain and its key, refused with the reason when either cannot be
// used.
std::optional<QSslConfiguration> httpsConfiguration(const WebInvocation &invocation, QString *error)
{
    QList<QSslCertificate> chain;
    if (!PemFiles::loadCertificates(invocation.httpsCert, QStringLiteral("--https-cert"), &chain, error))
        return std::nullopt;
    const PemFiles::PrivateKey key = PemFiles::readPrivateKey(invocation.httpsKey);
    if (!key.ok()) {
        *error = PemFiles::failureText(
            QStringLiteral("--https-key"), invocation.httpsKey, key.failure, key.reason);
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key.key);
    // No certificate is asked of the browsers; the server still presents its own and the
    // connection is still encrypted.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher: the GLib one costs more per socket event, and zelweb answers one
    // event per browser for every panel change.
    qputenv("QT_NO_GLIB", "1");
    // The variable above has to be set by now: the application object picks its event dispatcher
    // as it is constructed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelweb"));
    QCoreApplication::setApplicationVersion(programVersionText());

    const WebArguments parsed = parseWebArguments(QCoreApplication::arguments());
    // Output goes to standard output and an error to the log; either may be empty, and the
    // parser's exit code is returned in both cases.
    if (!parsed.run) {
        if (!parsed.output.isEmpty())
            std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        if (!parsed.error.isEmpty())
            fail(parsed.exitCode, escapedForLog(parsed.error));
        return parsed.exitCode;
    }
    const WebInvocation &invocation = parsed.invocation;
    // These modes come before the load below, whose check for an empty file would otherwise keep
    // the first user from being added.
    if (!invocation.addUser.isEmpty())
        return addUser(invocation);
    if (!invocation.addToken.isEmpty())
        return addToken(invocation);
    if (!invocation.remove.isEmpty())
        return remove(invocation);

    const UserFileLoad users = UserFile::load(invocation.usersFile);
    if (!users.ok)
        return fail(WebExit::Users, users.error);
    if (users.users.users().isEmpty() && users.users.tokens().isEmpty()) {
        return fail(WebExit::Users,
            QStringLiteral("%1 holds no user: add one with zelweb --users %1 --add-user NAME "
                           "--role operator")
                .arg(invocation.usersFile));
    }

    WebFront::Options pageOptions;
    pageOptions.address = invocation.listen;
    pageOptions.port = invocation.webPort;
    // Widened before the multiplication: 30 days are 2,592,000 s, and 2,592,000,000 ms no longer
    // fit a 32-bit int.
    pageOptions.idleMilliseconds = qint64(invocation.idleSeconds) * 1000;
    pageOptions.serverNames = invocation.serverNames;
    if (invocation.https()) {
        QString error;
        pageOptions.https = httpsConfiguration(invocation, &error);
        if (!pageOptions.https)
            return fail(WebExit::Serve, error);
    }

    // The link, seat, API and metrics are built on this session, so it is declared before them:
    // locals are destroyed in reverse order, and it outlives them.
    ClientSession session(invocation.configDir);
    prepareUnattendedSession(session, invocation.bridge);

    WebFront front(std::make_shared<const UserFile>(users.users), pageOptions);
    QObject::connect(&front, &WebFront::logEntry, &front, &logEntry);
    QString error;
    // Listening comes before the bridge link exists, so an address that cannot be used ends the
    // program before the link is started.
    if (!front.listen(&error))
        return fail(WebExit::Serve, error);
    BridgeLink bridge(session.channel(), invocation.bridge);
    WebSeat seat(session, bridge, front);
    QObject::connect(&seat, &WebSeat::logEntry, &seat, &logEntry);
    WebApi api(session, bridge);
    QObject::connect(&api, &WebApi::logEntry, &api, &logEntry);
    front.setApi(&api);

    SignalPipe signalPipe;
    if (!signalPipe.install({ SIGINT, SIGTERM, SIGHUP }, &error))
        return fail(WebExit::Serve, error);
    // The captured references stay valid because what they refer to is declared before signalPipe,
    // which is therefore destroyed first.
    QObject::connect(
        &signalPipe, &SignalPipe::signalled, &app, [&session, &front, &invocation](int signalNumber) {
            if (signalNumber == SIGHUP) {
                // The users file again; a file that cannot be used leaves the users as they were.
                const UserFileLoad reread = UserFile::load(invocation.usersFile);
                if (!reread.ok)
                    logEntry(reread.error + QStringLiteral(" The users stay as they were."), true);
                else
                    front.setUsers(std::make_shared<const UserFile>(reread.users));
                // SIGHUP ends here and the program goes on; only SIGINT and SIGTERM reach the
                // lines below.
                return;
            }
            session.setClosing(true);
            QCoreApplication::quit();
        });

    // Logins arrive as three signals and are counted by outcome, while commands ended by the seat
    // and by the API go into the same countCommand().
    WebMetrics metrics(session, bridge, seat, front);
    QObject::connect(&front, &WebFront::loginSucceeded, &metrics,
        [&metrics] { metrics.countLogin(WebMetrics::Login::Succeeded); });
    QObject::connect(&front, &WebFront::loginFailed, &metrics,
        [&metrics] { metrics.countLogin(WebMetrics::Login::Failed); });
    QObject::connect(&front, &WebFront::loginRefused, &metrics,
        [&metrics] { metrics.countLogin(WebMetrics::Login::Refused); });
    QObject::connect(&seat, &WebSeat::commandEnded, &metrics, &WebMetrics::countCommand);
    QObject::connect(&api, &WebApi::commandEnded, &metrics, &WebMetrics::countCommand);
    // Both functions are evaluated when called, so the front gets the state and figures of that
    // moment, not those of the start.
    front.setMonitoring(
        [&bridge] { return bridgeStateName(bridge.state()); }, [&metrics] { return metrics.text(); });

    writeLine(stdout, QStringLiteral("zelweb: the page is at %1").arg(front.pageUrl().toString()));
    // Started last, so that the first change of state already finds the seat, API and metrics
    // built and connected.
    bridge.start();
    return app.exec();
}

// The seat's rules that take their clock from the caller, tested without waiting: sessions per
// user, the failed-login throttle, episodes of refusals; and the password checker's two queues.

#include "web/episodelog.h"
#include "web/loginsessions.h"
#include "web/passwordchecker.h"

#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>

namespace {

// A users file of cheap hashes: the checker's order, not its cost, is under test.
QByteArray cheapHash(const QByteArray &password)
{
    const QByteArray salt("0123456789abcdef");
    QByteArray key(32, Qt::Uninitialized);
    EVP_PBE_scrypt(password.constData(), size_t(password.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), 1024, 1, 1, 0,
        reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()));
    return "scrypt$1024$1$1$" + salt.toBase64() + '$' + key.toBase64();
}

// One step of a history of logins from one address, at a time of the injected clock.
struct LoginStep {
    enum Kind { Fail, Succeed } kind = Fail;
    qint64 at = 0;
    QString address = QStringLiteral("192.0.2.7");
};

QList<LoginStep> failures(int count, qint64 at, const QString &address = QStringLiteral("192.0.2.7"))
{
    return QList<LoginStep>(count, { LoginStep::Fail, at, address });
}

// What happened to a session at a time of the injected clock: a request or message, or a page of
// it opened or closed.
struct SessionStep {
    enum Kind { Use, PageOpened, PageClosed } kind = Use;
    qint64 at = 0;
};

QList<SessionStep> uses(std::initializer_list<qint64> times)
{
    QList<SessionStep> steps;
    for (const qint64 at : times)
        steps.append({ SessionStep::Use, at });
    return steps;
}

} // namespace

class tst_WebLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneUsersNewSessionEndsItsOldest();
    void sessionTableFullRefusesTheNext();
    void sessionsOfChangedUsersEnd();
    void sessionEndsWhenIdle_data();
    void sessionEndsWhenIdle();
    void openingTellsOfTheIdleSessionsItEnds();
    void throttleRefusesAfterFreeFailures_data();
    void throttleRefusesAfterFreeFailures();
    void throttleFollowsTheHistory_data();
    void throttleFollowsTheHistory();
    void throttleKeepsAddressesApart_data();
    void throttleKeepsAddressesApart();
    void throttleTableForgetsTheOldestBeyondItsBound();
    void episodeIsLoggedTwice();
    void trustedChecksGoFirstAndCancelledOnesNeverAnswer();
};

void tst_WebLimits::oneUsersNewSessionEndsItsOldest()
{
    LoginSessions sessions(1000);
    QList<QByteArray> ended;
    const auto operatorToken = sessions.open(QStringLiteral("ann"), WebRole::Operator, 0, &ended);
    QVERIFY(operatorToken);
    QList<QByteArray> viewerTokens;
    for (int i = 0; i < LoginSessions::MaxSessionsPerUser; ++i)
        viewerTokens.append(*sessions.open(QStringLiteral("vic"), WebRole::Viewer, i, &ended));
    QVERIFY(ended.isEmpty());
    // The viewer's oldest goes, even when it was used last.
    QVERIFY(sessions.use(viewerTokens.first(), 100));
    const auto newest = sessions.open(QStringLiteral("vic"), WebRole::Viewer, 101, &ended);
    QVERIFY(newest);
    QCOMPARE(ended, QList<QByteArray> { viewerTokens.first() });
    QVERIFY(!sessions.use(viewerTokens.first(), 102));
    QVERIFY(sessions.use(viewerTokens.at(1), 102));
    QVERIFY(sessions.use(*newest, 102));
    QVERIFY(sessions.use(*operatorToken, 102));
    QCOMPARE(sessions.count(), 1 + LoginSessions::MaxSessionsPerUser);
    QVERIFY(LoginSessions::MaxSessionsPerUser >= 4); // a phone and a desktop, twice over
}

void tst_WebLimits::sessionTableFullRefusesTheNext()
{
    LoginSessions sessions(1000);
    QList<QByteArray> ended;
    for (int i = 0; i < LoginSessions::MaxSessions; ++i)
        QVERIFY(sessions.open(QStringLiteral("user%1").arg(i % 100), WebRole::Viewer, 0, &ended));
    QVERIFY(ended.isEmpty());
    QVERIFY(!sessions.open(QStringLiteral("ann"), WebRole::Operator, 0, &ended));
    // Once the idle ones have gone, there is room again.
    QVERIFY(sessions.open(QStringLiteral("ann"), WebRole::Operator, 1001, &ended));
    QCOMPARE(sessions.count(), 1);
}

void tst_WebLimits::sessionsOfChangedUsersEnd()
{
    LoginSessions sessions(1000);
    QList<QByteArray> ended;
    const QByteArray ann = *sessions.open(QStringLiteral("ann"), WebRole::Operator, 0, &ended);
    const QByteArray bob = *sessions.open(QStringLiteral("bob"), WebRole::Viewer, 0, &ended);
    const QByteArray vic = *sessions.open(QStringLiteral("vic"), WebRole::Viewer, 0, &ended);
    const QList<QByteArray> closed = sessions.closeUnless([](const QString &name) -> std::optional<WebRole> {
        if (name == u"ann")
            return WebRole::Operator;
        if (name == u"vic")
            return WebRole::Operator; // was a viewer
        return std::nullopt; // bob is gone
    });
    QCOMPARE(QSet<QByteArray>(closed.cbegin(), closed.cend()), (QSet<QByteArray> { bob, vic }));
    QVERIFY(sessions.use(ann, 1));
    QVERIFY(!sessions.use(bob, 1));
}

// A session opened at 0 with a limit of 1000 ms, through `steps`, looked at `at`: whether it is
// still open, and when not, that expire tells of it (so its pages are closed) however it was found.
void tst_WebLimits::sessionEndsWhenIdle_data()
{
    QTest::addColumn<QList<SessionStep>>("steps");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("open");
    const SessionStep opened { SessionStep::PageOpened, 100 };
    QTest::newRow("unused, at the limit") << QList<SessionStep>() << qint64(1000) << true;
    QTest::newRow("unused, past the limit") << QList<SessionStep>() << qint64(1001) << false;
    QTest::newRow("each use restarts the limit") << uses({ 900, 1800 }) << qint64(2800) << true;
    QTest::newRow("past the limit after the last use") << uses({ 900 }) << qint64(1901) << false;
    // Found idle by a page's message or a request, not by expire: expire must still tell of it.
    QTest::newRow("a use past the limit") << uses({ 1001 }) << qint64(1002) << false;
    QTest::newRow("a use past the limit revives nothing") << uses({ 1500, 1600 }) << qint64(1700) << false;
    QTest::newRow("an open page keeps it, unused") << QList { opened } << qint64(100'000) << true;
    QTest::newRow("the limit runs from the last page's close")
        << QList<SessionStep> { opened, { SessionStep::PageClosed, 50'000 } } << qint64(51'000) << true;
    QTest::newRow("past the limit after the last page's close")
        << QList<SessionStep> { opened, { SessionStep::PageClosed, 50'000 } } << qint64(51'001) << false;
    QTest::newRow("one of two pages closed keeps it")
        << QList<SessionStep> { opened, opened, { SessionStep::PageClosed, 200 } } << qint64(100'000) << true;
    QTest::newRow("both of two pages closed") << QList<SessionStep> { opened, opened,
        { SessionStep::PageClosed, 200 }, { SessionStep::PageClosed, 300 } }
                                              << qint64(1301) << false;
    // A page closed twice (its socket told of it twice) must not leave the next page uncounted.
    QTest::newRow("a close too many does not outlive the next page") << QList<SessionStep> { opened,
        { SessionStep::PageClosed, 200 }, { SessionStep::PageClosed, 200 }, { SessionStep::PageOpened, 300 } }
                                                                     << qint64(100'000) << true;
    // A page that closes after its session was found idle brings nothing back.
    QTest::newRow("a page of an idle session")
        << QList<SessionStep> { { SessionStep::Use, 1500 }, { SessionStep::PageOpened, 1500 } }
        << qint64(1500) << false;
    QTest::newRow("a use long after the page's close")
        << QList<SessionStep> { opened, { SessionStep::PageClosed, 500 }, { SessionStep::Use, 1600 } }
        << qint64(1600) << false;
}

void tst_WebLimits::sessionEndsWhenIdle()
{
    QFETCH(QList<SessionStep>, steps);
    QFETCH(qint64, at);
    QFETCH(bool, open);
    LoginSessions sessions(1000);
    const QByteArray token = *sessions.open(QStringLiteral("ann"), WebRole::Operator, 0, nullptr);
    for (const SessionStep &step : std::as_const(steps)) {
        switch (step.kind) {
        case SessionStep::Use:
            (void)sessions.use(token, step.at);
            break;
        case SessionStep::PageOpened:
            sessions.pageOpened(token, step.at);
            break;
        case SessionStep::PageClosed:
            sessions.pageClosed(token, step.at);
            break;
        }
    }
    const QList<QByteArray> ended = sessions.expire(at);
    QCOMPARE(ended, open ? QList<QByteArray>() : QList<QByteArray> { token });
    QCOMPARE(sessions.use(token, at).has_value(), open);
    QCOMPARE(sessions.count(), open ? 1 : 0);
}

// A login ends the sessions idle too long on its way; their pages must be told too, not only those
// of the user's oldest session.
void tst_WebLimits::openingTellsOfTheIdleSessionsItEnds()
{
    LoginSessions sessions(1000);
    const QByteArray ann = *sessions.open(QStringLiteral("ann"), WebRole::Operator, 0, nullptr);
    const QByteArray bob = *sessions.open(QStringLiteral("bob"), WebRole::Viewer, 500, nullptr);
    QList<QByteArray> ended;
    QVERIFY(sessions.open(QStringLiteral("vic"), WebRole::Viewer, 1200, &ended));
    QCOMPARE(ended, QList<QByteArray> { ann });
    QVERIFY(sessions.use(bob, 1200));
    QVERIFY(sessions.expire(1200).isEmpty());
}

void tst_WebLimits::throttleRefusesAfterFreeFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<qint64>("refusedFor");
    QTest::addColumn<bool>("suspect");
    QTest::newRow("none") << 0 << qint64(0) << qint64(0) << false;
    QTest::newRow("two are free") << 2 << qint64(0) << qint64(0) << true;
    QTest::newRow("third: 1 s") << 3 << qint64(0) << qint64(1000) << true;
    QTest::newRow("third, 400 ms later") << 3 << qint64(400) << qint64(600) << true;
    QTest::newRow("third, 1 s later: free") << 3 << qint64(1000) << qint64(0) << true;
    QTest::newRow("fourth: 2 s") << 4 << qint64(0) << qint64(2000) << true;
    QTest::newRow("fifth: 4 s") << 5 << qint64(0) << qint64(4000) << true;
    QTest::newRow("eighth: 32 s") << 8 << qint64(0) << qint64(32'000) << true;
    QTest::newRow("ninth: 60 s, not 64") << 9 << qint64(0) << qint64(60'000) << true;
    QTest::newRow("many: 60 s at most") << 40 << qint64(0) << qint64(60'000) << true;
    QTest::newRow("an hour on, to the millisecond: still suspect")
        << 40 << LoginThrottle::ForgetAfterMs << qint64(0) << true;
    QTest::newRow("an hour on: forgotten") << 40 << LoginThrottle::ForgetAfterMs + 1 << qint64(0) << false;
}

void tst_WebLimits::throttleRefusesAfterFreeFailures()
{
    QFETCH(int, failures);
    QFETCH(qint64, after);
    QFETCH(qint64, refusedFor);
    QFETCH(bool, suspect);
    LoginThrottle throttle;
    const QHostAddress address(QStringLiteral("192.0.2.7"));
    for (int i = 0; i < failures; ++i)
        throttle.failed(address, 10'000);
    QCOMPARE(throttle.refusedFor(address, 10'000 + after), refusedFor);
    QCOMPARE(throttle.hasFailed(address, 10'000 + after), suspect);
    // The IPv4-mapped form is the same address; another address is not touched.
    QCOMPARE(
        throttle.refusedFor(QHostAddress(QStringLiteral("::ffff:192.0.2.7")), 10'000 + after), refusedFor);
    QVERIFY(!throttle.hasFailed(QHostAddress(QStringLiteral("192.0.2.8")), 10'000 + after));
}

// Failures and successes of one address in turn: how long it is refused at `at`, and whether it is
// still suspect.
void tst_WebLimits::throttleFollowsTheHistory_data()
{
    QTest::addColumn<QList<LoginStep>>("steps");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("refusedFor");
    QTest::addColumn<bool>("suspect");
    const LoginStep success { LoginStep::Succeed, 0 };
    QTest::newRow("a success forgets the failures")
        << failures(5, 0) + QList { success } << qint64(0) << qint64(0) << false;
    QTest::newRow("after a success, two are free again")
        << failures(5, 0) + QList { success } + failures(2, 10) << qint64(10) << qint64(0) << true;
    QTest::newRow("after a success, the third waits 1 s")
        << failures(5, 0) + QList { success } + failures(3, 10) << qint64(10) << qint64(1000) << true;
    QTest::newRow("a success from elsewhere forgets nothing")
        << failures(3, 0) + QList<LoginStep> { { LoginStep::Succeed, 0, QStringLiteral("192.0.2.8") } }
        << qint64(0) << qint64(1000) << true;
    QTest::newRow("the pause runs from the last failure")
        << failures(2, 0) + failures(1, 5000) << qint64(5400) << qint64(600) << true;
    QTest::newRow("within the hour, the count goes on")
        << failures(40, 0) + failures(1, LoginThrottle::ForgetAfterMs) << LoginThrottle::ForgetAfterMs
        << qint64(60'000) << true;
    QTest::newRow("after an hour without one, a failure is the first again")
        << failures(40, 0) + failures(1, LoginThrottle::ForgetAfterMs + 1) << LoginThrottle::ForgetAfterMs + 1
        << qint64(0) << true;
}

void tst_WebLimits::throttleFollowsTheHistory()
{
    QFETCH(QList<LoginStep>, steps);
    QFETCH(qint64, at);
    QFETCH(qint64, refusedFor);
    QFETCH(bool, suspect);
    LoginThrottle throttle;
    for (const LoginStep &step : std::as_const(steps)) {
        if (step.kind == LoginStep::Fail)
            throttle.failed(QHostAddress(step.address), step.at);
        else
            throttle.succeeded(QHostAddress(step.address));
    }
    const QHostAddress address(QStringLiteral("192.0.2.7"));
    QCOMPARE(throttle.refusedFor(address, at), refusedFor);
    QCOMPARE(throttle.hasFailed(address, at), suspect);
}

// Three failures from `failed`: whether `asked` is refused with it.
void tst_WebLimits::throttleKeepsAddressesApart_data()
{
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("same");
    QTest::newRow("the same IPv4") << "192.0.2.7"
                                   << "192.0.2.7" << true;
    QTest::newRow("IPv4, asked as IPv4-mapped") << "192.0.2.7"
                                                << "::ffff:192.0.2.7" << true;
    QTest::newRow("IPv4-mapped, asked as IPv4") << "::ffff:192.0.2.7"
                                                << "192.0.2.7" << true;
    QTest::newRow("IPv6 written two ways") << "2001:db8::7"
                                           << "2001:DB8:0:0:0:0:0:7" << true;
    QTest::newRow("the next IPv4") << "192.0.2.7"
                                   << "192.0.2.8" << false;
    QTest::newRow("the next IPv6") << "2001:db8::7"
                                   << "2001:db8::8" << false;
    QTest::newRow("IPv6 loopback is not IPv4's") << "::1"
                                                 << "127.0.0.1" << false;
}

void tst_WebLimits::throttleKeepsAddressesApart()
{
    QFETCH(QString, failed);
    QFETCH(QString, asked);
    QFETCH(bool, same);
    LoginThrottle throttle;
    for (int i = 0; i < 3; ++i)
        throttle.failed(QHostAddress(failed), 0);
    QCOMPARE(throttle.refusedFor(QHostAddress(asked), 0), same ? qint64(1000) : qint64(0));
    QCOMPARE(throttle.hasFailed(QHostAddress(asked), 0), same);
    throttle.succeeded(QHostAddress(asked));
    QCOMPARE(throttle.hasFailed(QHostAddress(failed), 0), !same);
}

// A flood of addresses cannot grow the table without bound: beyond it, the address whose last
// failure is oldest is forgotten, and the others keep their counts. A bound of 4 shows the rule.
void tst_WebLimits::throttleTableForgetsTheOldestBeyondItsBound()
{
    LoginThrottle throttle(4);
    const auto address = [](int i) { return QHostAddress(quint32(0x0a000000 + i)); }; // 10.0.0.0 on
    for (int i = 0; i < 3; ++i)
        throttle.failed(address(1), 1);
    throttle.failed(address(0), 0);
    throttle.failed(address(2), 2);
    throttle.failed(address(3), 2);
    QVERIFY(throttle.hasFailed(address(0), 3));
    throttle.failed(address(4), 3);
    QVERIFY(!throttle.hasFailed(address(0), 3));
    QCOMPARE(throttle.refusedFor(address(1), 3), qint64(998));
    for (int i = 2; i <= 4; ++i)
        QVERIFY(throttle.hasFailed(address(i), 3));
}

void tst_WebLimits::episodeIsLoggedTwice()
{
    EpisodeLog log(QStringLiteral("connections refused"));
    const auto first = log.note(0, QStringLiteral("from 192.0.2.7"));
    QVERIFY(first);
    QCOMPARE(*first, QStringLiteral("connections refused (from 192.0.2.7); the next ones are counted"));
    for (qint64 now = 1; now < 5000; now += 10)
        QVERIFY(!log.note(now, QStringLiteral("from 192.0.2.8")));
    QVERIFY(!log.poll(5000 + EpisodeLog::QuietMs - 100));
    const auto last = log.poll(4991 + EpisodeLog::QuietMs);
    QVERIFY(last);
    QCOMPARE(*last, QStringLiteral("connections refused: 501 in all over 5 s, none for 10 s"));
    QVERIFY(!log.poll(100'000));
    QVERIFY(log.note(100'000, QStringLiteral("again"))); // a new episode
    // A long one reports its count now and then, once for each stretch.
    for (qint64 now = 100'000; now <= 100'000 + EpisodeLog::ReportEveryMs; now += 1000)
        QVERIFY(!log.note(now, {}));
    const auto sofar = log.poll(100'000 + EpisodeLog::ReportEveryMs);
    QVERIFY(sofar);
    QVERIFY2(sofar->contains(QStringLiteral("so far")), qPrintable(*sofar));
    QVERIFY(!log.poll(100'001 + EpisodeLog::ReportEveryMs));
}

void tst_WebLimits::trustedChecksGoFirstAndCancelledOnesNeverAnswer()
{
    auto users = std::make_shared<const UserFile>(
        QList<WebUser> { { QStringLiteral("ann"), WebRole::Operator, cheapHash("ann-secret") } });
    PasswordChecker checker(users);
    QSignalSpy checked(&checker, &PasswordChecker::checked);
    // The thread may have taken the first one already; of those that wait, the trusted go first.
    for (quint64 id = 1; id <= 20; ++id)
        checker.check(id, QStringLiteral("ann"), QStringLiteral("wrong"), PasswordChecker::Priority::Suspect);
    checker.check(
        100, QStringLiteral("ann"), QStringLiteral("ann-secret"), PasswordChecker::Priority::Trusted);
    const bool cancelled = checker.cancel(20);
    QVERIFY(cancelled);
    QVERIFY(!checker.cancel(20));
    QTRY_COMPARE(checked.size(), 20);
    QList<quint64> order;
    for (const QList<QVariant> &result : std::as_const(checked))
        order.append(result.at(0).toULongLong());
    QVERIFY2(order.indexOf(100) <= 1, qPrintable(QString::number(order.indexOf(100))));
    QVERIFY(!order.contains(20));
    QCOMPARE(checked.at(order.indexOf(100)).at(1).value<std::optional<WebRole>>(),
        std::optional(WebRole::Operator));
}

QTEST_GUILESS_MAIN(tst_WebLimits)
#include "tst_weblimits.moc"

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

} // namespace

class tst_WebLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneUsersNewSessionEndsItsOldest();
    void sessionTableFullRefusesTheNext();
    void sessionsOfChangedUsersEnd();
    void throttleRefusesAfterFreeFailures_data();
    void throttleRefusesAfterFreeFailures();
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
    QTest::newRow("fifth: 4 s") << 5 << qint64(0) << qint64(4000) << true;
    QTest::newRow("many: 60 s at most") << 40 << qint64(0) << qint64(60'000) << true;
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

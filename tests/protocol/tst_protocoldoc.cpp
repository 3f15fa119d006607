#include "client/protocol/buscommands.h"
#include "server/relay/relayserver.h"
#include "sim/simulatedbus.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

// docs/protocol.md shows a session with the simulator's bus. Its lines are checked here against
// the code, so the document cannot drift from it: every line the client sends is the line the
// control client composes, every reply is the one the simulated bus gives, and the client's
// readers take each reply as naming the panel and value the bus holds.
class TestProtocolDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sessionMatchesTheCode();

private:
    QStringList sessionLines;
    QString panelList;
};

void TestProtocolDocument::initTestCase()
{
    QFile document(QStringLiteral(ZEL_PROTOCOL_DOCUMENT));
    QVERIFY2(document.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(document.fileName()));
    const QString text = QString::fromUtf8(document.readAll());

    const QRegularExpressionMatch panels = QRegularExpression(
        QStringLiteral("^ZelBusSim --panels (\\S+)"), QRegularExpression::MultilineOption)
                                               .match(text);
    QVERIFY2(panels.hasMatch(), "the document starts no ZelBusSim with --panels");
    panelList = panels.captured(1);

    const QRegularExpressionMatch session = QRegularExpression(QStringLiteral("^```session\\n(.*?)^```"),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption)
                                                .match(text);
    QVERIFY2(session.hasMatch(), "the document has no ```session block");
    sessionLines = session.captured(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The line as the client composes it, or an empty text for a line the client never sends.
static QString composedLikeTheClient(const QString &line)
{
    if (line == QLatin1String("#0xFF Get Name"))
        return composeNameQuery();
    static const QRegularExpression statusQuery(QStringLiteral("^#0x([0-9A-F]{2}) Get X$"));
    static const QRegularExpression setCommand(QStringLiteral("^#0x([0-9A-F]{2}) Set X:1=(\\d+)$"));
    if (const auto match = statusQuery.match(line); match.hasMatch())
        return composeStatusQuery(match.captured(1).toInt(nullptr, 16));
    if (const auto match = setCommand.match(line); match.hasMatch())
        return composeSetCommand(match.captured(1).toInt(nullptr, 16), match.captured(2).toInt());
    return {};
}

void TestProtocolDocument::sessionMatchesTheCode()
{
    const PanelListParse panels = parsePanelList(panelList);
    QVERIFY2(panels.error.isEmpty(), qPrintable(panels.error));
    SimulatedBus bus(panels.panels);

    QVERIFY(!sessionLines.isEmpty());
    QCOMPARE(sessionLines.takeFirst(), QStringLiteral("< ") + QString::fromLatin1(RelayServer::Greeting));

    int sent = 0;
    int replies = 0;
    while (!sessionLines.isEmpty()) {
        const QString line = sessionLines.takeFirst();
        QVERIFY2(
            line.startsWith(QLatin1String("> ")), qPrintable(QStringLiteral("not a sent line: ") + line));
        const QString command = line.mid(2);
        const QString composed = composedLikeTheClient(command);
        QVERIFY2(
            !composed.isEmpty(), qPrintable(QStringLiteral("the client composes no such line: ") + command));
        QCOMPARE(composed, command + QStringLiteral("\r\n"));
        ++sent;

        QString shownReply;
        if (!sessionLines.isEmpty() && sessionLines.first().startsWith(QLatin1String("< ")))
            shownReply = sessionLines.takeFirst().mid(2) + QStringLiteral("\r\n");
        const QString busReply = QString::fromLatin1(bus.answer(composed.toLatin1()));
        QVERIFY2(shownReply == busReply,
            qPrintable(QStringLiteral("after \"%1\" the document shows \"%2\", the bus answers \"%3\"")
                           .arg(command, shownReply.trimmed(), busReply.trimmed())));
        if (shownReply.isEmpty())
            continue;
        ++replies;

        if (holdsNameReply(shownReply)) {
            const NameReply names = readNameReply(shownReply);
            QVERIFY(names.errors.isEmpty());
            QCOMPARE(names.entries.size(), bus.panels().size());
            for (const NameEntry &entry : names.entries)
                QCOMPARE(entry.model, bus.panels().value(entry.address).model);
        } else {
            QVERIFY(holdsStatusReplies(shownReply));
            const StatusChunk status = readStatusChunk(shownReply);
            QVERIFY(status.errors.isEmpty());
            QCOMPARE(status.entries.size(), 1);
            QCOMPARE(status.entries.first().value, bus.panels().value(status.entries.first().address).value);
            QCOMPARE(hexAddress(status.entries.first().address), command.mid(1, 4));
        }
    }
    // A session that shows the language: queries, replies, and a line the bus leaves unanswered.
    QVERIFY(sent > replies);
    QVERIFY(replies >= 3);
}

QTEST_GUILESS_MAIN(TestProtocolDocument)
#include "tst_protocoldoc.moc"

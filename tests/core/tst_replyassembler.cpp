/*
 * Feeds byte chunks to a ReplyAssembler and checks which replies come out, whether anything is
 * still held, and what a flush then gives. Replies are turned into plain byte strings first, a
 * reply too long into its count and head, so that whole lists can be compared and printed. One
 * test runs a table of takes, the other cuts a single long stream at each inner position and
 * requires the same bytes and drops as without a cut. In both, the takes come first and flush()
 * after them, because flush() ends whatever is held.
 */
#include "client/core/replyassembler.h"

#include <QTest>

namespace {

// Row sizes built from Bound follow the limit, but the literal ones do not: 5000, 4000 and the 819
// and 281 lines are chosen for a limit of 4096 and need new numbers if it changes.
constexpr qsizetype Bound = ReplyAssembler::MaxReplyBytes;
const QByteArray Marker("#0x02 Ret X:1=4\r\n");

// A reply as the table writes it: its bytes, or a reply too long as "dropped N: head".
QByteArray shown(const AssembledReply &reply)
{
    // For a reply too long, `bytes` is only the head and the full count is in `tooLongBytes`: a
    // line of 5000 x with its CR LF comes out as "dropped 5002: " and 64 x.
    if (!reply.isTooLong())
        return reply.bytes;
    return "dropped " + QByteArray::number(reply.tooLongBytes) + ": " + reply.bytes;
}

QByteArray dropped(qint64 bytes, const QByteArray &head)
{
    return shown(AssembledReply { head, bytes });
}

QByteArrayList shown(const QList<AssembledReply> &replies)
{
    QByteArrayList result;
    for (const AssembledReply &reply : replies)
        result.append(shown(reply));
    return result;
}

} // namespace

// Qt Test runs repliesFromTakes() once for each row of repliesFromTakes_data(), each time with a
// new assembler, so no row depends on what an earlier one left behind.
class tst_ReplyAssembler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `takes` arrive one after the other; `replies` are what they give, `holding` whether anything
    // waits for a quiet moment then, and `flushed` what the quiet moment hands on.
    void repliesFromTakes_data()
    {
        QTest::addColumn<QByteArrayList>("takes");
        QTest::addColumn<QByteArrayList>("replies");
        QTest::addColumn<bool>("holding");
        QTest::addColumn<QByteArrayList>("flushed");

        const QByteArray greeting = ReplyAssembler::Greeting;
        const QByteArray xs(64, 'x');
        QTest::newRow("one line") << QByteArrayList { Marker } << QByteArrayList { Marker } << false
                                  << QByteArrayList {};
        QTest::newRow("line cut in its text") << QByteArrayList { "#0x02 Ret", " X:1=4\r\n" }
                                              << QByteArrayList { Marker } << false << QByteArrayList {};
        QTest::newRow("line cut between CR and LF")
            << QByteArrayList { "#0x02 Ret X:1=4\r", "\n" } << QByteArrayList { Marker } << false
            << QByteArrayList {};
        QTest::newRow("lines that arrive together go on together")
            << QByteArrayList { "a\r\nb\r\n" } << QByteArrayList { "a\r\nb\r\n" } << false
            << QByteArrayList {};
        QTest::newRow("lines that arrive apart go on apart")
            << QByteArrayList { "a\r\n", "b\r\n" } << QByteArrayList { "a\r\n", "b\r\n" } << false
            << QByteArrayList {};
        QTest::newRow("a line and the start of the next")
            << QByteArrayList { "a\r\nb" } << QByteArrayList { "a\r\n" } << true << QByteArrayList { "b" };
        QTest::newRow("text without line end waits for the quiet moment")
            << QByteArrayList { "#0x0A Ret X:1=12" } << QByteArrayList {} << true
            << QByteArrayList { "#0x0A Ret X:1=12" };
        QTest::newRow("a lone CR is no line end")
            << QByteArrayList { "a\rb\r" } << QByteArrayList {} << true << QByteArrayList { "a\rb\r" };

        QTest::newRow("greeting") << QByteArrayList { greeting } << QByteArrayList { greeting } << false
                                  << QByteArrayList {};
        QTest::newRow("greeting cut") << QByteArrayList { greeting.left(7), greeting.mid(7) }
                                      << QByteArrayList { greeting } << false << QByteArrayList {};
        QTest::newRow("greeting and a line in one take")
            << QByteArrayList { greeting + Marker } << QByteArrayList { greeting, Marker } << false
            << QByteArrayList {};
        QTest::newRow("greeting cut, its end and lines in one take")
            << QByteArrayList { greeting.left(20), greeting.mid(20) + Marker + "a\r\n" }
            << QByteArrayList { greeting, Marker + "a\r\n" } << false << QByteArrayList {};
        QTest::newRow("greeting and the start of a line")
            << QByteArrayList { greeting + "#0x02 Ret" } << QByteArrayList { greeting } << true
            << QByteArrayList { "#0x02 Ret" };

        // Bound - 2 bytes and the CR LF make exactly Bound, which still goes on whole: the limit
        // is inclusive and counts the line end.
        const QByteArray full = QByteArray(Bound - 2, 'x') + "\r\n";
        QTest::newRow("exactly the bound")
            << QByteArrayList { full } << QByteArrayList { full } << false << QByteArrayList {};
        QTest::newRow("exactly the bound, in two takes")
            << QByteArrayList { full.left(100), full.mid(100) } << QByteArrayList { full } << false
            << QByteArrayList {};
        // With 4095 x the CR is byte 4096 and the LF byte 4097, so the line is one byte too long
        // although its text and CR fit. The marker after it shows that the LF was found and the
        // next line starts clean.
        QTest::newRow("CR the last byte of the bound")
            << QByteArrayList { QByteArray(Bound - 1, 'x') + "\r\n" + Marker }
            << QByteArrayList { dropped(Bound + 1, xs), Marker } << false << QByteArrayList {};
        QTest::newRow("CR the last byte of the bound, LF in the next take")
            << QByteArrayList { QByteArray(Bound - 1, 'x') + "\r", "\n" + Marker }
            << QByteArrayList { dropped(Bound + 1, xs), Marker } << false << QByteArrayList {};
        QTest::newRow("CR and LF in two takes past the bound")
            << QByteArrayList { QByteArray(5000, 'x') + "\r", "\n" + Marker }
            << QByteArrayList { dropped(5002, xs), Marker } << false << QByteArrayList {};
        // A CR remembered from the last take must be forgotten when the next byte is no LF. The
        // count is 5000 x, the CR, then y, CR and LF: 5004.
        QTest::newRow("CR at the end of a take and no LF after it")
            << QByteArrayList { QByteArray(5000, 'x') + "\r", "y\r\n" + Marker }
            << QByteArrayList { dropped(5004, xs), Marker } << false << QByteArrayList {};
        // The lone LF does not end the drop, so the marker is swallowed up to its own CR LF: 5000
        // + 1 + 17 = 5018 bytes, and no marker comes out.
        QTest::newRow("LF without CR ends no reply too long")
            << QByteArrayList { QByteArray(5000, 'x'), "\n" + Marker }
            << QByteArrayList { dropped(5001 + Marker.size(), xs) } << false << QByteArrayList {};
        QTest::newRow("far past the bound in many takes")
            << QByteArrayList { QByteArray(4000, 'x'), QByteArray(4000, 'x'),
                   QByteArray(4000, 'x') + "\r\n" + Marker }
            << QByteArrayList { dropped(12002, xs), Marker } << false << QByteArrayList {};
        // The fixed start is 20 bytes, so the line is 5022 bytes with its CR LF, and the 64 bytes
        // of head are that start and 44 Z.
        const QByteArray name = "#0xFF Ret 0x02:Name:" + QByteArray(5000, 'Z');
        QTest::newRow("a line too long between two good ones")
            << QByteArrayList { "a\r\n" + name + "\r\nb\r\n" }
            << QByteArrayList { "a\r\n", dropped(name.size() + 2, name.left(64)), "b\r\n" } << false
            << QByteArrayList {};
        // Found by the fuzz target (corpus finding-bound-without-line-end): not a line within the
        // bound, so not handed on, though it fits.
        QTest::newRow("the bound without line end, ended by the quiet moment")
            << QByteArrayList { QByteArray(Bound, 'x') } << QByteArrayList {} << true
            << QByteArrayList { dropped(Bound, xs) };
        QTest::newRow("too long without line end, ended by the quiet moment")
            << QByteArrayList { QByteArray(5000, 'x') } << QByteArrayList {} << true
            << QByteArrayList { dropped(5000, xs) };

        // 819 lines of 5 bytes fill 4095 of the 4096 bytes; the rest go on as a second reply.
        const QByteArray line("abc\r\n");
        QTest::newRow("lines together past the bound go on in bounded parts")
            << QByteArrayList { line.repeated(1100) }
            << QByteArrayList { line.repeated(819), line.repeated(281) } << false << QByteArrayList {};
    }
    void repliesFromTakes()
    {
        QFETCH(QByteArrayList, takes);
        QFETCH(QByteArrayList, replies);
        QFETCH(bool, holding);
        QFETCH(QByteArrayList, flushed);
        ReplyAssembler assembler;
        QList<AssembledReply> out;
        for (const QByteArray &bytes : std::as_const(takes))
            out += assembler.take(bytes);
        QCOMPARE(shown(out), replies);
        // Asked before flush(), which empties the assembler; afterwards nothing may be held and a
        // second flush gives nothing.
        QCOMPARE(assembler.isHolding(), holding);
        QCOMPARE(shown(assembler.flush()), flushed);
        QVERIFY(!assembler.isHolding());
        QVERIFY(assembler.flush().isEmpty());
    }

    // Cut anywhere, a stream gives the same bytes and drops as taken whole: only where replies are
    // split may differ. The stream has every kind of place to cut at: the greeting, a line end, the
    // bound with its CR LF across it, and text held until the quiet moment.
    void everyCutGivesTheSameBytesAndDrops()
    {
        // The two lines too long count Bound - 1 + 2 and Bound + 10 + 2 bytes, which gives the
        // Bound + 1 and Bound + 12 expected below.
        const QByteArray stream = ReplyAssembler::Greeting + Marker + QByteArray(Bound - 1, 'x') + "\r\n"
            + "a\r\nb\r\n" + QByteArray(Bound + 10, 'y') + "\r\n" + "#0x0A Ret X:1=12";
        // Neighbouring good replies are run together, so the lines a and b count the same apart or
        // together. A dropped reply stays an entry of its own and the good one after it starts a
        // new entry, which keeps the order of drops and text comparable.
        const auto joined = [](const QList<AssembledReply> &replies) {
            QByteArrayList result;
            for (const AssembledReply &reply : replies) {
                if (!reply.isTooLong() && !result.isEmpty() && !result.constLast().startsWith("dropped "))
                    result.last() += reply.bytes;
                else
                    result.append(shown(reply));
            }
            return result;
        };
        // The calls are made in turn: the order of the operands of + is not fixed.
        const auto takenInTurn = [](const QByteArrayList &takes) {
            ReplyAssembler assembler;
            QList<AssembledReply> replies;
            for (const QByteArray &bytes : takes)
                replies += assembler.take(bytes);
            return replies + assembler.flush();
        };
        const QByteArrayList expected = joined(takenInTurn({ stream }));
        // The uncut result is checked against written-out values first; otherwise a mistake common
        // to all cuts would compare equal to itself.
        QCOMPARE(expected,
            QByteArrayList({ ReplyAssembler::Greeting + Marker, dropped(Bound + 1, QByteArray(64, 'x')),
                "a\r\nb\r\n", dropped(Bound + 12, QByteArray(64, 'y')), "#0x0A Ret X:1=12" }));
        // Both parts are non-empty: the first cut leaves one byte in front, the last one byte
        // behind. Each cut gets a new assembler through takenInTurn().
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            const QList<AssembledReply> replies = takenInTurn({ stream.left(cut), stream.mid(cut) });
            QVERIFY2(joined(replies) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }
};

// QTEST_GUILESS_MAIN makes a QCoreApplication only, so no display is needed. The moc include below
// belongs to the Q_OBJECT class, which is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ReplyAssembler)
#include "tst_replyassembler.moc"

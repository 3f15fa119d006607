/*
 * Pins down the text protocol of the simulated bus without a terminal or a process. Tables of rows
 * feed command lines to SimulatedBus, panel lists to parsePanelList() and raw chunks to
 * LineCollector. A line that gets no reply yields an empty byte array, so silence is compared like
 * any other answer. The parser and the collector are tested apart from the bus: one yields the
 * panels a bus is built from, the other cuts a byte stream into complete lines with their line
 * ends.
 */
#include "sim/simulatedbus.h"

#include <QTest>

using Lines = QList<QByteArray>;

namespace {

// Holds the name reply for defaultPanels(), with addresses ascending and in upper-case
// hexadecimal. The Zel0 at 0x10 is named here although it answers no command of its own.
constexpr char defaultNameReply[]
    = "#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 0x06:Name:Zel11 "
      "0x0A:Name:Zel11 0x10:Name:Zel0\r\n";

// Maps each address to its model and current value. The Zel15 and Zel18 panels start at 1, the
// lowest value they take, and the Zel11 panels at 0; the replies expected below rest on these
// numbers.
SimPanels defaultPanels()
{
    return { { 0x02, { "Zel15", 1 } }, { 0x03, { "Zel18", 1 } }, { 0x04, { "Zel15", 1 } },
        { 0x06, { "Zel11", 0 } }, { 0x0A, { "Zel11", 0 } }, { 0x10, { "Zel0", 0 } } };
}

} // namespace

class TestSimulatedBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersLines_data();
    void answersLines();
    void emptyBusNamesNoPanel();
    void silentPanelIsNamedButNeverAnswers();
    void parsesPanelList_data();
    void parsesPanelList();
    void refusesMalformedPanelList_data();
    void refusesMalformedPanelList();
    void collectsLines_data();
    void collectsLines();
    void discardsOverlongLine();
    void printsControlCharacters();
};

// Each row plays its lines, in order, into a fresh bus of the default panels; an empty expected
// reply is silence.
void TestSimulatedBus::answersLines_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("replies");

    const QByteArray identification = ConverterIdentification;
    QTest::newRow("probe ends with LF") << Lines { "#?\n" } << Lines { identification };
    QTest::newRow("probe with CR LF") << Lines { "#?\r\n" } << Lines { identification };
    QTest::newRow("name query") << Lines { "#0xFF Get Name\r\n" } << Lines { defaultNameReply };
    QTest::newRow("name query, lower-case digits")
        << Lines { "#0xff Get Name\r\n" } << Lines { defaultNameReply };
    QTest::newRow("status of a router") << Lines { "#0x02 Get X\r\n" } << Lines { "#0x02 Ret X:1=1\r\n" };
    // The address is matched whatever the case of its digits, but the reply is written in upper
    // case: 0x0a comes back as 0x0A.
    QTest::newRow("status, lower-case digits answered upper-case")
        << Lines { "#0x0a Get X\r\n" } << Lines { "#0x0A Ret X:1=0\r\n" };
    QTest::newRow("status with LF alone") << Lines { "#0x03 Get X\n" } << Lines { "#0x03 Ret X:1=1\r\n" };

    QTest::newRow("set router, then query") << Lines { "#0x02 Set X:1=5\r\n", "#0x02 Get X\r\n" }
                                            << Lines { "#0x02 Ret X:1=5\r\n", "#0x02 Ret X:1=5\r\n" };
    QTest::newRow("set switch to its limits") << Lines { "#0x03 Set X:1=8\r\n", "#0x03 Set X:1=1\r\n" }
                                              << Lines { "#0x03 Ret X:1=8\r\n", "#0x03 Ret X:1=1\r\n" };
    QTest::newRow("set tuner to its limits") << Lines { "#0x06 Set X:1=255\r\n", "#0x06 Set X:1=0\r\n" }
                                             << Lines { "#0x06 Ret X:1=255\r\n", "#0x06 Ret X:1=0\r\n" };
    QTest::newRow("set with leading zero")
        << Lines { "#0x06 Set X:1=007\r\n" } << Lines { "#0x06 Ret X:1=7\r\n" };
    QTest::newRow("set touches only its panel") << Lines { "#0x02 Set X:1=6\r\n", "#0x04 Get X\r\n" }
                                                << Lines { "#0x02 Ret X:1=6\r\n", "#0x04 Ret X:1=1\r\n" };

    // A refused value leaves the panel as it was, and the panel still answers with its status.
    QTest::newRow("router below range") << Lines { "#0x02 Set X:1=4\r\n", "#0x02 Set X:1=0\r\n" }
                                        << Lines { "#0x02 Ret X:1=4\r\n", "#0x02 Ret X:1=4\r\n" };
    QTest::newRow("switch above range") << Lines { "#0x03 Set X:1=9\r\n" } << Lines { "#0x03 Ret X:1=1\r\n" };
    // Setting 40 first tells the last accepted value from the initial 0: after 256 is refused the
    // reply is still 40.
    QTest::newRow("tuner above range") << Lines { "#0x06 Set X:1=40\r\n", "#0x06 Set X:1=256\r\n" }
                                       << Lines { "#0x06 Ret X:1=40\r\n", "#0x06 Ret X:1=40\r\n" };
    // C8 would be 200 in hexadecimal and within the tuner's range, so the unchanged 0 shows that
    // it was not read that way.
    QTest::newRow("hexadecimal value") << Lines { "#0x06 Set X:1=C8\r\n" } << Lines { "#0x06 Ret X:1=0\r\n" };
    // Plus 3 would be in range as a number; the sign alone gets it refused.
    QTest::newRow("signed value") << Lines { "#0x02 Set X:1=+3\r\n" } << Lines { "#0x02 Ret X:1=1\r\n" };
    QTest::newRow("no value") << Lines { "#0x02 Set X:1=\r\n" } << Lines { "#0x02 Ret X:1=1\r\n" };
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, a value in range; the reply 0 shows
    // that this does not happen.
    QTest::newRow("value past int") << Lines { "#0x06 Set X:1=4294967297\r\n" }
                                    << Lines { "#0x06 Ret X:1=0\r\n" };
    QTest::newRow("value with trailing space")
        << Lines { "#0x02 Set X:1=3 \r\n" } << Lines { "#0x02 Ret X:1=1\r\n" };

    // Both lines of the row have their own empty entry, because answer() is called once for each
    // line.
    QTest::newRow("absent panel is silent")
        << Lines { "#0x05 Get X\r\n", "#0x05 Set X:1=2\r\n" } << Lines { "", "" };
    QTest::newRow("Zel0 is silent") << Lines { "#0x10 Get X\r\n", "#0x10 Set X:1=2\r\n" } << Lines { "", "" };
    // A status query needs a single panel's address and a name query needs 0xFF; swapped, both get
    // silence.
    QTest::newRow("broadcast status query") << Lines { "#0xFF Get X\r\n" } << Lines { "" };
    QTest::newRow("name query to a panel") << Lines { "#0x02 Get Name\r\n" } << Lines { "" };
    QTest::newRow("one address digit") << Lines { "#0x2 Get X\r\n" } << Lines { "" };
    QTest::newRow("upper-case 0X") << Lines { "#0X02 Get X\r\n" } << Lines { "" };
    QTest::newRow("not hexadecimal") << Lines { "#0xG2 Get X\r\n" } << Lines { "" };
    QTest::newRow("two spaces") << Lines { "#0x02  Get X\r\n" } << Lines { "" };
    QTest::newRow("trailing space") << Lines { "#0x02 Get X \r\n" } << Lines { "" };
    QTest::newRow("keyword case") << Lines { "#0x02 get X\r\n" } << Lines { "" };
    QTest::newRow("other field") << Lines { "#0x02 Set Y:1=3\r\n" } << Lines { "" };
    QTest::newRow("reply form") << Lines { "#0x02 Ret X:1=3\r\n" } << Lines { "" };
    QTest::newRow("greeting") << Lines { "Zelmora Control Client Connected\r\n" } << Lines { "" };
    QTest::newRow("empty line") << Lines { "\r\n" } << Lines { "" };
    QTest::newRow("probe with more") << Lines { "#??\n" } << Lines { "" };
}

void TestSimulatedBus::answersLines()
{
    QFETCH(Lines, lines);
    QFETCH(Lines, replies);
    SimulatedBus bus(defaultPanels());
    Lines answers;
    for (const QByteArray &line : lines)
        answers.append(bus.answer(line));
    QCOMPARE(answers, replies);
}

void TestSimulatedBus::emptyBusNamesNoPanel()
{
    SimulatedBus bus({});
    // With no panels the name reply keeps its header and the space after it, so the caller sees an
    // empty list rather than silence.
    QCOMPARE(bus.answer("#0xFF Get Name\r\n"), QByteArray("#0xFF Ret \r\n"));
    QCOMPARE(bus.answer("#0x02 Get X\r\n"), QByteArray());
}

void TestSimulatedBus::silentPanelIsNamedButNeverAnswers()
{
    SimPanels panels = defaultPanels();
    // The panels are changed in place and an empty result means success, so this step comes before
    // the bus is built from them.
    QCOMPARE(silencePanels(panels, QStringLiteral("0x02, 0x06")), QString());
    SimulatedBus bus(panels);
    QCOMPARE(bus.answer("#0xFF Get Name\r\n"), QByteArray(defaultNameReply));
    QCOMPARE(bus.answer("#0x02 Get X\r\n"), QByteArray());
    QCOMPARE(bus.answer("#0x06 Set X:1=7\r\n"), QByteArray());
    QCOMPARE(bus.answer("#0x04 Get X\r\n"), QByteArray("#0x04 Ret X:1=1\r\n"));
    // Both lists are refused: the first names an address with no panel, and the second would match
    // 0x02 as a number but lacks the 0x form.
    QVERIFY(silencePanels(panels, QStringLiteral("0x05")).contains(QLatin1String("'0x05'")));
    QVERIFY(!silencePanels(panels, QStringLiteral("2")).isEmpty());
}

void TestSimulatedBus::parsesPanelList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<SimPanels>("panels");

    QTest::newRow("default bus") << "0x02:Zel15,0x03:Zel18,0x04:Zel15,0x06:Zel11,0x0A:Zel11,0x10:Zel0"
                                 << defaultPanels();
    QTest::newRow("initial values") << "0x02:Zel15:3,0x03:Zel18:8,0x06:Zel11:255,0x07:Zel11:0"
                                    << SimPanels { { 2, { "Zel15", 3 } }, { 3, { "Zel18", 8 } },
                                           { 6, { "Zel11", 255 } }, { 7, { "Zel11", 0 } } };
    // Without a third field Zel15 starts at 1, and Zel11 and Zel0 at 0. Addresses 0x0a and 0x7f
    // are 10 and 127, the latter being the highest allowed.
    QTest::newRow("any order, case and spacing of addresses")
        << " 0x7f:Zel15 , 0X1:Zel11,0x0a:Zel0"
        << SimPanels { { 1, { "Zel11", 0 } }, { 10, { "Zel0", 0 } }, { 127, { "Zel15", 1 } } };
    QTest::newRow("empty bus") << "" << SimPanels {};
}

void TestSimulatedBus::parsesPanelList()
{
    QFETCH(QString, list);
    QFETCH(SimPanels, panels);
    const PanelListParse parse = parsePanelList(list);
    QCOMPARE(parse.error, QString());
    QCOMPARE(parse.panels, panels);
}

void TestSimulatedBus::refusesMalformedPanelList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("named"); // what the message must point at

    QTest::newRow("no model") << "0x02:Zel15,0x03"
                              << "0x03";
    QTest::newRow("too many fields") << "0x02:Zel15:1:2"
                                     << "0x02:Zel15:1:2";
    QTest::newRow("address without 0x") << "02:Zel15"
                                        << "02";
    QTest::newRow("three address digits") << "0x002:Zel15"
                                          << "0x002";
    QTest::newRow("address not hexadecimal") << "0xZZ:Zel15"
                                             << "0xZZ";
    QTest::newRow("address 0") << "0x00:Zel15"
                               << "0x00";
    QTest::newRow("address above 127") << "0x80:Zel15"
                                       << "0x80";
    QTest::newRow("address twice") << "0x02:Zel15,0x02:Zel18"
                                   << "0x02";
    QTest::newRow("unknown model") << "0x02:Zel16"
                                   << "Zel16";
    QTest::newRow("model in other case") << "0x02:zel15"
                                         << "zel15";
    // An initial value obeys the same range as a Set. Here the message must quote the whole entry,
    // not only the field at fault.
    QTest::newRow("router value 0") << "0x02:Zel15:0"
                                    << "0x02:Zel15:0";
    QTest::newRow("switch value 9") << "0x03:Zel18:9"
                                    << "0x03:Zel18:9";
    QTest::newRow("tuner value 256") << "0x06:Zel11:256"
                                     << "0x06:Zel11:256";
    QTest::newRow("value not decimal") << "0x06:Zel11:0x10"
                                       << "0x06:Zel11:0x10";
    QTest::newRow("Zel0 with value") << "0x10:Zel0:1"
                                     << "0x10:Zel0:1";
    // An empty entry has no text to quote, so the message must contain the word empty. A list that
    // is empty as a whole is accepted, as the empty bus row of the parsing test shows.
    QTest::newRow("empty entry") << "0x02:Zel15,,0x03:Zel18"
                                 << "empty";
    QTest::newRow("trailing comma") << "0x02:Zel15,"
                                    << "empty";
}

void TestSimulatedBus::refusesMalformedPanelList()
{
    QFETCH(QString, list);
    QFETCH(QString, named);
    const PanelListParse parse = parsePanelList(list);
    QVERIFY2(parse.error.contains(named), qPrintable(parse.error));
    // One bad entry voids the whole list: in the row without a model 0x02:Zel15 is well formed,
    // yet no panel is returned.
    QVERIFY(parse.panels.isEmpty());
}

void TestSimulatedBus::collectsLines_data()
{
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<Lines>("lines");

    QTest::newRow("line split over reads")
        << Lines { "#0x02 G", "et X\r", "\n" } << Lines { "#0x02 Get X\r\n" };
    QTest::newRow("two lines in one read")
        << Lines { "#0x02 Get X\r\n#0x03 Get X\r\n" } << Lines { "#0x02 Get X\r\n", "#0x03 Get X\r\n" };
    QTest::newRow("probe ends with LF alone")
        << Lines { "#?\n#0x02 Get X\r\n" } << Lines { "#?\n", "#0x02 Get X\r\n" };
    // A line ends at LF, and text before it is held back. With only a CR seen, both chunks stay
    // pending and nothing is returned.
    QTest::newRow("CR alone ends nothing") << Lines { "#0x02 Get X\r", "#0x03" } << Lines {};
    QTest::newRow("partial line kept for the next read")
        << Lines { "#0x02 Get X\r\n#0x0", "3 Get X\r\n" } << Lines { "#0x02 Get X\r\n", "#0x03 Get X\r\n" };
}

void TestSimulatedBus::collectsLines()
{
    QFETCH(Lines, chunks);
    QFETCH(Lines, lines);
    LineCollector collector;
    Lines collected;
    for (const QByteArray &chunk : chunks)
        collected += collector.feed(chunk);
    QCOMPARE(collected, lines);
    QCOMPARE(collector.takeDiscarded(), 0);
}

void TestSimulatedBus::discardsOverlongLine()
{
    LineCollector collector;
    // The garbage has no line end, so neither feed returns a line. All its bytes are counted as
    // discarded, the full maxLineLength and the 2 of yz.
    const QByteArray garbage(LineCollector::maxLineLength, 'x');
    QCOMPARE(collector.feed(garbage), Lines {});
    QCOMPARE(collector.feed("yz"), Lines {});
    QCOMPARE(collector.takeDiscarded(), LineCollector::maxLineLength + 2);
    QCOMPARE(collector.feed("#0x02 Get X\r\n"), Lines { "#0x02 Get X\r\n" });
    // Taking the count resets it, so the same bytes are not reported twice.
    QCOMPARE(collector.takeDiscarded(), 0);
}

void TestSimulatedBus::printsControlCharacters()
{
    QCOMPARE(printable("#?\n"), QStringLiteral("#?\\n"));
    // A backslash is doubled so that literal text cannot be mistaken for an escape.
    QCOMPARE(printable("a\\b\r\n"), QStringLiteral("a\\\\b\\r\\n"));
    // The length is given because the first byte is zero and would end a plain C string.
    QCOMPARE(printable(QByteArray("\x00\x1b\xe5", 3)), QStringLiteral("\\x00\\x1b\\xe5"));
}

QTEST_GUILESS_MAIN(TestSimulatedBus)
#include "tst_simulatedbus.moc"

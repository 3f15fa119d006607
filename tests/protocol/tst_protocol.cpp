/*
 * Checks the panel bus language as plain text, from the lines the client composes to the readers
 * that take the replies apart. Most tests run from tables: a slot ending in _data adds columns and
 * rows, and the slot of the same name without the suffix runs once per row and fetches those
 * columns by name, so names and types must agree between the two. The last two tests make their
 * own input from fixed seeds. One composes well-formed replies and expects exactly their contents
 * back, the other feeds random fragments to the readers and checks what must hold for whatever
 * text arrives.
 */
#include "client/protocol/buscommands.h"
#include "common/ansicodec.h"

#include <QRandomGenerator>
#include <QTest>

using NameEntries = QList<NameEntry>;
using StatusEntries = QList<StatusEntry>;
using Addresses = QList<int>;

// Qt Test finds the private slots through the meta-object and runs them in the order declared.
// Several slots share their name with the free function they test, so inside this class such a
// function has to be called with a leading ::.
class TestProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composedLines_data();
    void composedLines();
    void hexDigits_data();
    void hexDigits();
    void hexToInt_data();
    void hexToInt();
    void decimalToInt_data();
    void decimalToInt();
    void fjernCRLF_data();
    void fjernCRLF();
    void recognisers_data();
    void recognisers();
    void nameReply_data();
    void nameReply();
    void statusChunk_data();
    void statusChunk();
    void refreshAddresses_data();
    void refreshAddresses();
    void wellFormedRepliesReadBack();
    void randomInputIsSurvived();
};

// The lines are composed while the table is filled, so the test itself compares two finished
// strings. An address is written as upper-case hex with at least two digits, a value in decimal:
// address 0x1A with value 0 gives #0x1A and =0, not =00.
void TestProtocol::composedLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name query") << composeNameQuery() << QStringLiteral("#0xFF Get Name\r\n");
    QTest::newRow("status query 2") << composeStatusQuery(2) << QStringLiteral("#0x02 Get X\r\n");
    QTest::newRow("status query 10 upper case")
        << composeStatusQuery(10) << QStringLiteral("#0x0A Get X\r\n");
    QTest::newRow("status query 127") << composeStatusQuery(127) << QStringLiteral("#0x7F Get X\r\n");
    QTest::newRow("set 2 to 3") << composeSetCommand(2, 3) << QStringLiteral("#0x02 Set X:1=3\r\n");
    // In hex 200 would be C8; this row catches a value that is formatted the way the address is.
    QTest::newRow("set value in decimal")
        << composeSetCommand(6, 200) << QStringLiteral("#0x06 Set X:1=200\r\n");
    QTest::newRow("set to 0") << composeSetCommand(0x1A, 0) << QStringLiteral("#0x1A Set X:1=0\r\n");
}

void TestProtocol::composedLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

// Two digits are a minimum, not a limit: 5 is padded to 05, while 511 = 1*256 + 15*16 + 15 keeps
// all three digits, 1FF.
void TestProtocol::hexDigits_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("digits");
    QTest::newRow("one digit padded") << 5 << QStringLiteral("05");
    QTest::newRow("upper case") << 200 << QStringLiteral("C8");
    QTest::newRow("more than two") << 511 << QStringLiteral("1FF");
    QTest::newRow("zero") << 0 << QStringLiteral("00");
}

void TestProtocol::hexDigits()
{
    QFETCH(int, value);
    QFETCH(QString, digits);
    QCOMPARE(hex2(value), digits);
    // One digits column serves both functions, because hexAddress() must be the result of hex2()
    // with 0x in front and nothing else.
    QCOMPARE(hexAddress(value), QStringLiteral("0x") + digits);
}

// There are three outcomes. A leading 0x with valid digits gives their value; text without any
// lower-case 0x succeeds with 0; text that has a 0x but cannot be converted fails, also with 0.
void TestProtocol::hexToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("empty") << QString() << true << 0;
    // Success with 0 also stands for "no 0x found", so ok alone does not tell a caller that any
    // digits were read.
    QTest::newRow("no 0x") << QStringLiteral("12") << true << 0;
    QTest::newRow("0x0A") << QStringLiteral("0x0A") << true << 10;
    QTest::newRow("0xFF") << QStringLiteral("0xFF") << true << 255;
    QTest::newRow("lower-case digits") << QStringLiteral("0xff") << true << 255;
    QTest::newRow("three digits") << QStringLiteral("0x1FF") << true << 511;
    QTest::newRow("largest int") << QStringLiteral("0x7FFFFFFF") << true << 0x7FFFFFFF;
    // 0x80000000 is 2147483648, one more than a 32-bit int can hold. It must fail and not wrap
    // round to a negative address.
    QTest::newRow("past int") << QStringLiteral("0x80000000") << false << 0;
    QTest::newRow("huge") << QStringLiteral("0xFFFFFFFFFFFFFFFFFFFF") << false << 0;
    QTest::newRow("lone 0x") << QStringLiteral("0x") << false << 0;
    QTest::newRow("not hex") << QStringLiteral("0xZZ") << false << 0;
    // QString::toInt() would take a minus sign or a leading blank. This row and the next demand
    // that hex digits follow the prefix directly.
    QTest::newRow("sign") << QStringLiteral("0x-1") << false << 0;
    QTest::newRow("blank") << QStringLiteral("0x 1") << false << 0;
    // A 0x further back in the text is an error and does not count as a text without prefix, which
    // would succeed with 0.
    QTest::newRow("0x not in front") << QStringLiteral("ab0x12") << false << 0;
    // Case matters in the prefix though not in the digits: 0X12 counts as having no prefix and
    // gives 0, not 18.
    QTest::newRow("upper-case X is no prefix") << QStringLiteral("0X12") << true << 0;
}

// A failure must leave the value at 0 and quote the whole input, prefix included: for 0xZZ the
// message is '0xZZ' is not a valid integer value. On success the message must be empty.
void TestProtocol::hexToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const Conversion result = HexToInt(text);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.value, value);
    QCOMPARE(result.error, ok ? QString() : QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Stricter than the hex conversion: an empty text fails here. Signs, blanks and hex letters are
// refused, while leading zeros are accepted, so 007 gives 7.
void TestProtocol::decimalToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("39") << QStringLiteral("39") << true << 39;
    QTest::newRow("zero") << QStringLiteral("0") << true << 0;
    QTest::newRow("leading zeros") << QStringLiteral("007") << true << 7;
    QTest::newRow("largest int") << QStringLiteral("2147483647") << true << 2147483647;
    QTest::newRow("past int") << QStringLiteral("2147483648") << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("plus") << QStringLiteral("+3") << false << 0;
    QTest::newRow("minus") << QStringLiteral("-3") << false << 0;
    QTest::newRow("blank") << QStringLiteral(" 3") << false << 0;
    QTest::newRow("hex") << QStringLiteral("C8") << false << 0;
}

void TestProtocol::decimalToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // Without the :: the name would mean this test slot, which takes no argument, and the call
    // would not compile.
    const Conversion result = ::decimalToInt(text);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.value, value);
    QCOMPARE(result.error, ok ? QString() : QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// One CR and one LF go, the first of each, and they need not stand together. In a\nb\rc both
// single characters are removed, giving abc; in a chunk of two lines the first line end goes and
// the second stays.
void TestProtocol::fjernCRLF_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one line") << QStringLiteral("39\r\n") << QStringLiteral("39");
    QTest::newRow("second line keeps its end")
        << QStringLiteral("3\r\n#0x03 Ret X:1=5\r\n") << QStringLiteral("3#0x03 Ret X:1=5\r\n");
    QTest::newRow("each wherever it stands") << QStringLiteral("a\nb\rc") << QStringLiteral("abc");
    QTest::newRow("none") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("empty") << QString() << QString();
}

void TestProtocol::fjernCRLF()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FjernCRLF(text), expected);
}

// The two recognisers sort a chunk before a reader gets it. The greeting and an empty chunk belong
// to neither kind.
void TestProtocol::recognisers_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("nameReply");
    QTest::addColumn<bool>("statusReplies");
    QTest::newRow("greeting") << QStringLiteral("Zelmora Control Client Connected") << false << false;
    QTest::newRow("name reply") << QStringLiteral("#0xFF Ret 0x06:Name:Zel11\r\n") << true << false;
    QTest::newRow("status reply") << QStringLiteral("#0x02 Ret X:1=4\r\n") << false << true;
    // The # belongs to the mark of a name reply. The right address without it is not enough, and
    // the next row shows that ff in lower case is not either.
    QTest::newRow("0xFF as first character") << QStringLiteral("0xFF Ret \r\n") << false << false;
    QTest::newRow("lower-case ff") << QStringLiteral("#0xff Ret \r\n") << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestProtocol::recognisers()
{
    QFETCH(QString, chunk);
    QFETCH(bool, nameReply);
    QFETCH(bool, statusReplies);
    QCOMPARE(holdsNameReply(chunk), nameReply);
    QCOMPARE(holdsStatusReplies(chunk), statusReplies);
}

// A NameEntry is written here as number, address, model, with numbers counting the places in the
// reply from 1. The reply has to end in CR LF: without that pair no entry is returned, even if
// some are complete, and one error is reported.
void TestProtocol::nameReply_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<NameEntries>("entries");
    QTest::addColumn<int>("errorCount");

    QTest::newRow("four panels") << QStringLiteral(
        "#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 0x06:Name:Zel11\r\n")
                                 << NameEntries { { 1, 2, "Zel15" }, { 2, 3, "Zel18" }, { 3, 4, "Zel15" },
                                        { 4, 6, "Zel11" } }
                                 << 0;
    // A single entry is first and last at once. No following 0x marks its end, so the end of the
    // line has to.
    QTest::newRow("only entry read by the last-entry rule")
        << QStringLiteral("#0xFF Ret 0x06:Name:Zel11\r\n") << NameEntries { { 1, 6, "Zel11" } } << 0;
    QTest::newRow("no entries") << QStringLiteral("#0xFF Ret \r\n") << NameEntries {} << 0;
    QTest::newRow("lower-case digits and other models")
        << QStringLiteral("#0xFF Ret 0x0a:Name:zel15 0x0B:Name:Zel99\r\n")
        << NameEntries { { 1, 10, "zel15" }, { 2, 11, "Zel99" } } << 0;
    QTest::newRow("addresses above 127 are returned")
        << QStringLiteral("#0xFF Ret 0xC8:Name:Zel15 0x1FF:Name:Zel18\r\n")
        << NameEntries { { 1, 200, "Zel15" }, { 2, 511, "Zel18" } } << 0;
    QTest::newRow("no line end") << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18")
                                 << NameEntries {} << 1;
    // Read as it stands, the second panel would get the model Ze. The whole reply is refused
    // instead, including the complete entry for 0x02.
    QTest::newRow("cut in a model name")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x41:Name:Ze") << NameEntries {} << 1;
    QTest::newRow("LF alone ends no reply")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15\n") << NameEntries {} << 1;
    QTest::newRow("CR alone ends no reply")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15\r0x03") << NameEntries {} << 1;
    QTest::newRow("space after the last entry")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 \r\n")
        << NameEntries { { 1, 2, "Zel15" }, { 2, 3, "Zel18" } } << 0;
    QTest::newRow("double spaces") << QStringLiteral("#0xFF Ret 0x02:Name:Zel15  0x03:Name:Zel18\r\n")
                                   << NameEntries { { 1, 2, "Zel15" }, { 2, 3, "Zel18" } } << 0;
    // The faulty entry uses up number 2, so the one after it is number 3. Numbers can therefore
    // have gaps and must not be taken as positions in the entries list.
    QTest::newRow("entry without Name keeps its number")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x03:Zel18 0x04:Name:Zel11\r\n")
        << NameEntries { { 1, 2, "Zel15" }, { 3, 4, "Zel11" } } << 1;
    QTest::newRow("lone 0x address") << QStringLiteral("#0xFF Ret 0x:Name:Zel15 0x03:Name:Zel18\r\n")
                                     << NameEntries { { 2, 3, "Zel18" } } << 1;
    QTest::newRow("huge address") << QStringLiteral("#0xFF Ret 0xFFFFFFFFFF:Name:Zel15\r\n") << NameEntries {}
                                  << 1;
    // Without another 0x there is no next entry to go on from. What was read before stays and one
    // error is added.
    QTest::newRow("no 0x after an entry ends the reading")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 junk\r\n") << NameEntries { { 1, 2, "Zel15" } } << 1;
    QTest::newRow("no colon") << QStringLiteral("#0xFF Ret 0x02Zel15\r\n") << NameEntries {} << 1;
    QTest::newRow("no Ret") << QStringLiteral("#0xFF 0x02:Name:Zel15\r\n") << NameEntries {} << 1;
    QTest::newRow("text without spaces")
        << QStringLiteral("#0xFFRet0x02:Name:Zel15\r\n") << NameEntries {} << 1;
    // Blanks alone after Ret make an empty reply without error, but the blank itself is required,
    // as the next row shows.
    QTest::newRow("only spaces") << QStringLiteral("#0xFF Ret    \r\n") << NameEntries {} << 0;
    QTest::newRow("no space after Ret") << QStringLiteral("#0xFF Ret\r\n") << NameEntries {} << 1;
    // A rest of just 0x is dropped without an error, whereas 0x followed by :Name: and a model
    // counts as a faulty entry above.
    QTest::newRow("short rest") << QStringLiteral("#0xFF Ret 0x\r\n") << NameEntries {} << 0;
    QTest::newRow("cut after Ret") << QStringLiteral("#0xFF Ret") << NameEntries {} << 1;
    // Reading stops at the end of the name reply's own line. A status line after it, or before it
    // as in the next row, adds neither an entry nor an error.
    QTest::newRow("status line after it")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x06:Name:Zel11\r\n#0x02 Ret X:1=4\r\n")
        << NameEntries { { 1, 2, "Zel15" }, { 2, 6, "Zel11" } } << 0;
    QTest::newRow("status line before it")
        << QStringLiteral("#0x02 Ret X:1=4\r\n#0xFF Ret 0x02:Name:Zel15\r\n")
        << NameEntries { { 1, 2, "Zel15" } } << 0;
}

void TestProtocol::nameReply()
{
    QFETCH(QString, chunk);
    QFETCH(NameEntries, entries);
    QFETCH(int, errorCount);
    const NameReply reply = readNameReply(chunk);
    QCOMPARE(reply.entries, entries);
    // Just the number of messages is compared, so their wording can change without touching the
    // table.
    QCOMPARE(reply.errors.size(), errorCount);
}

// A StatusEntry is written here as address, value. Lines count once their CR LF is there; unlike
// in a name reply, an unfinished tail is left out without an error.
void TestProtocol::statusChunk_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<StatusEntries>("entries");
    QTest::addColumn<int>("errorCount");

    QTest::newRow("router") << QStringLiteral("#0x02 Ret X:1=4\r\n") << StatusEntries { { 2, 4 } } << 0;
    QTest::newRow("tuner") << QStringLiteral("#0x06 Ret X:1=39\r\n") << StatusEntries { { 6, 39 } } << 0;
    QTest::newRow("two lines in order") << QStringLiteral("#0x02 Ret X:1=4\r\n#0x03 Ret X:1=17\r\n")
                                        << StatusEntries { { 2, 4 }, { 3, 17 } } << 0;
    QTest::newRow("lower-case digits")
        << QStringLiteral("#0x0a Ret X:1=255\r\n") << StatusEntries { { 10, 255 } } << 0;
    // The 12 may be the beginning of 123, so taking it early could report a wrong value.
    QTest::newRow("no line end: a value cut short is not read")
        << QStringLiteral("#0x0A Ret X:1=12") << StatusEntries {} << 0;
    QTest::newRow("ended line read, cut line not")
        << QStringLiteral("#0x02 Ret X:1=4\r\n#0x0A Ret X:1=12") << StatusEntries { { 2, 4 } } << 0;
    QTest::newRow("cut between CR and LF") << QStringLiteral("#0x0A Ret X:1=123\r") << StatusEntries {} << 0;
    QTest::newRow("LF alone ends no line")
        << QStringLiteral("#0x02 Ret X:1=4\n#0x03 Ret X:1=17\n") << StatusEntries {} << 0;
    // Ended lines of another kind cost no error. The rows further down that resemble a status
    // reply but cannot be read cost one each.
    QTest::newRow("greeting and name reply are passed over") << QStringLiteral(
        "Zelmora Control Client Connected\r\n#0xFF Ret 0x02:Name:Zel15\r\n#0x02 Ret X:1=4\r\n")
                                                             << StatusEntries { { 2, 4 } } << 0;
    QTest::newRow("address above 255")
        << QStringLiteral("#0x1FF Ret X:1=1\r\n") << StatusEntries { { 511, 1 } } << 0;
    // An error stays within its line: abc loses the entry for 0x03, and 0x04 is still read.
    QTest::newRow("bad line skipped, rest read")
        << QStringLiteral("#0x02 Ret X:1=4\r\n#0x03 Ret X:1=abc\r\n#0x04 Ret X:1=5\r\n")
        << StatusEntries { { 2, 4 }, { 4, 5 } } << 1;
    QTest::newRow("nothing after =") << QStringLiteral("#0x02 Ret X:1=\r\n") << StatusEntries {} << 1;
    QTest::newRow("no =") << QStringLiteral("#0x02 Ret X\r\n") << StatusEntries {} << 1;
    QTest::newRow("no #0x") << QStringLiteral("0x02 Ret X:1=4\r\n") << StatusEntries {} << 1;
    QTest::newRow("lone #0x") << QStringLiteral("#0x Ret X:1=4\r\n") << StatusEntries {} << 1;
    QTest::newRow("huge value") << QStringLiteral("#0x02 Ret X:1=99999999999999999999\r\n")
                                << StatusEntries {} << 1;
    QTest::newRow("greeting only") << QStringLiteral("Zelmora Control Client Connected") << StatusEntries {}
                                   << 0;
}

void TestProtocol::statusChunk()
{
    QFETCH(QString, chunk);
    QFETCH(StatusEntries, entries);
    QFETCH(int, errorCount);
    const StatusChunk result = readStatusChunk(chunk);
    QCOMPARE(result.entries, entries);
    QCOMPARE(result.errors.size(), errorCount);
}

// Only the address in front of each ended line is wanted here, whatever follows it. That is why a
// name reply, which readStatusChunk() passes over, yields 0xFF = 255.
void TestProtocol::refreshAddresses_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<int>("errorCount");

    QTest::newRow("two lines in order")
        << QStringLiteral("#0x02 Ret X:1=4\r\n#0x03 Ret X:1=17\r\n") << Addresses { 2, 3 } << 0;
    QTest::newRow("no line end") << QStringLiteral("#0x02 Ret X:1=4") << Addresses {} << 0;
    QTest::newRow("LF alone ends no line")
        << QStringLiteral("#0x02 Ret X:1=4\n#0x03 Ret X:1=17\n") << Addresses {} << 0;
    QTest::newRow("name reply is the broadcast address")
        << QStringLiteral("#0xFF Ret 0x02:Name:Zel15\r\n") << Addresses { 255 } << 0;
    QTest::newRow("greeting only") << QStringLiteral("Zelmora Control Client Connected") << Addresses {} << 0;
    QTest::newRow("bad address skipped, rest read")
        << QStringLiteral("#0xZZ Ret X:1=4\r\n#0x03 Ret X:1=17\r\n") << Addresses { 3 } << 1;
    // The tail #0 is too short to hold an address. It has to be ignored without an error and
    // without reading past its end.
    QTest::newRow("short tail") << QStringLiteral("#0x02 Ret X:1=4\r\n#0") << Addresses { 2 } << 0;
}

void TestProtocol::refreshAddresses()
{
    QFETCH(QString, chunk);
    QFETCH(Addresses, addresses);
    QFETCH(int, errorCount);
    const RefreshAddresses result = ::refreshAddresses(chunk);
    QCOMPARE(result.addresses, addresses);
    QCOMPARE(result.errors.size(), errorCount);
}

// Replies composed the way the panels send them read back to exactly what was put in.
void TestProtocol::wellFormedRepliesReadBack()
{
    // A fixed seed makes every run compose the same replies, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 500; ++round) {
        // The upper bound of bounded() is excluded: 1 to 7 panels per round, addresses and values
        // from 0 to 255, models from Zel0 to Zel19.
        const int count = random.bounded(1, 8);
        QString statusChunk;
        StatusEntries statuses;
        QString nameReply = QStringLiteral("#0xFF Ret");
        NameEntries names;
        for (int i = 0; i < count; ++i) {
            // Addresses are drawn independently and may repeat within a round. The readers must
            // then return both entries in order and not merge them.
            const int address = random.bounded(256);
            const int value = random.bounded(256);
            statusChunk += QStringLiteral("#0x%1 Ret X:1=%2\r\n").arg(hex2(address)).arg(value);
            statuses.append({ address, value });
            const QString model = QStringLiteral("Zel%1").arg(random.bounded(20));
            nameReply += QStringLiteral(" 0x%1:Name:%2").arg(hex2(address), model);
            names.append({ i + 1, address, model });
        }
        nameReply += QStringLiteral("\r\n");

        QCOMPARE(readStatusChunk(statusChunk).entries, statuses);
        QVERIFY(readStatusChunk(statusChunk).errors.isEmpty());
        Addresses addresses;
        for (const StatusEntry &entry : statuses)
            addresses.append(entry.address);
        // Both status readers get the same chunk and must agree line for line, repeated addresses
        // included.
        QCOMPARE(::refreshAddresses(statusChunk).addresses, addresses);
        QCOMPARE(readNameReply(nameReply).entries, names);
        QVERIFY(readNameReply(nameReply).errors.isEmpty());
    }
}

// Random text built from the language's own pieces and raw bytes: the readers return, and what
// they return is plausible. The sanitizers catch any read out of bounds.
void TestProtocol::randomInputIsSurvived()
{
    // CR and LF are separate pieces so that half-ended lines occur. 0x stands in the list twice
    // and is drawn twice as often as the other pieces.
    static const QStringList pieces { "#", "0x", "0xFF", " Ret", "Ret X", ":", "Name:", "=", "\r", "\n", " ",
        "X:1=", "02", "FF", "Zel15", "9", "0x", "#0x" };
    QRandomGenerator random(4711);
    for (int round = 0; round < 5000; ++round) {
        QString chunk;
        // Zero parts are possible, which tests the empty chunk as well.
        const int parts = random.bounded(40);
        for (int i = 0; i < parts; ++i) {
            // About one part in four is a raw byte of any value, zero included, so the text also
            // holds characters foreign to the language.
            if (random.bounded(4) == 0) {
                const char byte = char(random.bounded(256));
                chunk += Ansi::decode(QByteArrayView(&byte, 1));
            } else {
                chunk += pieces.at(random.bounded(pieces.size()));
            }
        }

        const NameReply names = readNameReply(chunk);
        int lastNumber = 0;
        for (const NameEntry &entry : names.entries) {
            // Faulty entries leave gaps in the numbering, so the check is for strictly rising
            // numbers and not for number equal to position.
            QVERIFY2(entry.number > lastNumber, qPrintable(chunk));
            QVERIFY2(entry.address >= 0, qPrintable(chunk));
            lastNumber = entry.number;
        }
        for (const StatusEntry &entry : readStatusChunk(chunk).entries)
            QVERIFY2(entry.address >= 0 && entry.value >= 0, qPrintable(chunk));
        for (int address : ::refreshAddresses(chunk).addresses)
            QVERIFY2(address >= 0, qPrintable(chunk));
        // Arbitrary text leaves nothing to compare with, so the results are dropped; these calls
        // just have to return.
        HexToInt(chunk);
        ::decimalToInt(chunk);
        FjernCRLF(chunk);
    }
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"

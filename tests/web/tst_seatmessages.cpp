// The messages between the page and zelweb: what a browser's message is read as (or why it is
// refused), and how a panel is described to the page (its kind, its value while unknown, its labels
// and presets).

#include "client/core/clientstate.h"
#include "web/seatmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Stands for "no id" in the tables and comparisons. It cannot be mistaken for a real one, because
// the ids that are read run from 0 to 2147483647.
constexpr qint64 NoId = -1;

// A message that does not parse gives only a warning and an empty object, so the test fails later,
// at the first comparison that expects a field.
QJsonObject parsed(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", message.constData());
    return document.object();
}

// A message of exactly `size` bytes: a scan padded with spaces inside the object.
QByteArray scanOfSize(qsizetype size)
{
    // The opening takes 17 bytes and the closing brace one. For a size of 4096 that leaves 4078
    // spaces, and 17 + 4078 + 1 = 4096. The size must be at least 18 for the result to have the
    // length asked for.
    QByteArray message("{\"command\":\"scan\"");
    message.append(QByteArray(size - message.size() - 1, ' '));
    message.append('}');
    return message;
}

// The one panel at `address` of a state that has it in use as `model`.
QJsonObject describedPanel(const ClientState &state, int address)
{
    // The lookup goes through the finished JSON text, not the state, so what the tests check is
    // what the message really carries.
    const QJsonArray panels = parsed(panelsMessage(state, false)).value(u"panels").toArray();
    for (const QJsonValue &panel : panels) {
        if (panel.toObject().value(u"address").toInt() == address)
            return panel.toObject();
    }
    // An empty object means that the message lists no panel at this address. Its fields then read
    // as undefined, which is not the same as null, so a check with isNull() still fails.
    return {};
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs each test once for every row
// made by the slot with the same name and the ending _data. A test without such a slot runs once.
// The rows hold both input and expected result, so a new case is normally just a new row. No state
// is kept in the class: each test builds what it needs.
class tst_SeatMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void browserRequestIsReadOrRefused_data();
    void browserRequestIsReadOrRefused();
    void panelIsDescribedByItsKind_data();
    void panelIsDescribedByItsKind();
    void statusIsNullUntilThePanelAnswers();
    void helloSaysInterfaceAndIdleLimit_data();
    void helloSaysInterfaceAndIdleLimit();
};

void tst_SeatMessages::browserRequestIsReadOrRefused_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::addColumn<qint64>("id"); // NoId: none, also on a refusal
    QTest::addColumn<int>("command");
    QTest::addColumn<QList<int>>("fields"); // address, value, step, preset, button

    // Adds a message that must be read. A field that the message does not carry is expected as 0,
    // so commands without fields can use the default list. The command goes in as int because the
    // column is declared so, and Qt Test requires the types to match.
    const auto row = [](const char *name, const QByteArray &message, const QString &error, qint64 id,
                         SeatCommand command, QList<int> fields = { 0, 0, 0, 0, 0 }) {
        QTest::newRow(name) << message << error << id << int(command) << fields;
    };
    // Adds a message that must be refused. The command 0 and the empty list only fill the columns:
    // the test returns before it compares them.
    const auto refused
        = [](const char *name, const QByteArray &message, const QString &error, qint64 id = NoId) {
              QTest::newRow(name) << message << error << id << 0 << QList<int> {};
          };

    row("set", R"({"command":"set","address":2,"value":3,"id":7})", {}, 7, SeatCommand::Set,
        { 2, 3, 0, 0, 0 });
    row("set at the bounds", R"({"command":"set","address":127,"value":255})", {}, NoId, SeatCommand::Set,
        { 127, 255, 0, 0, 0 });
    // Zero is also what an absent field reads as, so the point of this row is that the message is
    // accepted and not refused for a missing field.
    row("set of 0 at address 0", R"({"command":"set","address":0,"value":0})", {}, NoId, SeatCommand::Set);
    // The number counts, not how it is written: 1e1 is address 10 and 2.0 is value 2.
    row("a whole number written with an exponent", R"({"command":"set","address":1e1,"value":2.0})", {}, NoId,
        SeatCommand::Set, { 10, 2, 0, 0, 0 });
    row("step +16", R"({"command":"step","address":6,"step":16})", {}, NoId, SeatCommand::Step,
        { 6, 0, 16, 0, 0 });
    row("step +1", R"({"command":"step","address":6,"step":1})", {}, NoId, SeatCommand::Step,
        { 6, 0, 1, 0, 0 });
    row("step -1", R"({"command":"step","address":6,"step":-1})", {}, NoId, SeatCommand::Step,
        { 6, 0, -1, 0, 0 });
    row("step -16", R"({"command":"step","address":6,"step":-16})", {}, NoId, SeatCommand::Step,
        { 6, 0, -16, 0, 0 });
    row("preset 1", R"({"command":"preset","address":6,"preset":1})", {}, NoId, SeatCommand::Preset,
        { 6, 0, 0, 1, 0 });
    row("preset 48", R"({"command":"preset","address":6,"preset":48})", {}, NoId, SeatCommand::Preset,
        { 6, 0, 0, 48, 0 });
    row("replay 0", R"({"command":"replay","button":0})", {}, NoId, SeatCommand::Replay);
    row("replay 19 with the highest id", R"({"command":"replay","button":19,"id":2147483647})", {},
        2147483647, SeatCommand::Replay, { 0, 0, 0, 0, 19 });
    // Id 0 is a real id and must come back as 0, not as NoId.
    row("scan with id 0", R"({"id":0,"command":"scan"})", {}, 0, SeatCommand::Scan);
    // The limit itself is still allowed. Together with the row for one byte more, this fixes the
    // exact boundary.
    row("scan of the largest size", scanOfSize(MaxBrowserMessageBytes), {}, NoId, SeatCommand::Scan);

    // The padded message is valid JSON with a known command, so its size is the only reason to
    // refuse it.
    refused("one byte too large", scanOfSize(MaxBrowserMessageBytes + 1),
        QStringLiteral("The message is larger than 4096 bytes."));
    refused("not JSON", "set 2 3", QStringLiteral("The message is not a JSON object."));
    refused("empty", "", QStringLiteral("The message is not a JSON object."));
    refused("an array", R"([{"command":"scan"}])", QStringLiteral("The message is not a JSON object."));
    refused("a string", R"("scan")", QStringLiteral("The message is not a JSON object."));
    // Shared by the rows where the id itself is wrong. They expect NoId, so a bad id is not passed
    // on with the refusal.
    const QString badId = QStringLiteral("The id must be a whole number from 0 to 2147483647.");
    refused("negative id", R"({"command":"scan","id":-1})", badId);
    refused("id past 32 bits", R"({"command":"scan","id":2147483648})", badId);
    refused("fractional id", R"({"command":"scan","id":1.5})", badId);
    refused("id as text", R"({"command":"scan","id":"1"})", badId);
    refused("id null", R"({"command":"scan","id":null})", badId);
    // A refusal for another reason must still carry the id when that is valid.
    refused(
        "unknown command, id kept", R"({"command":"reboot","id":5})", QStringLiteral("Unknown command."), 5);
    refused("no command", R"({"address":2})", QStringLiteral("Unknown command."));
    refused("command not text", R"({"command":1})", QStringLiteral("Unknown command."));
    refused("command in other case", R"({"command":"Scan"})", QStringLiteral("Unknown command."));
    // Address 2 would be valid in a set, so it is the presence of the field that is refused here,
    // not its value.
    refused("field of another command", R"({"command":"scan","address":2,"id":3})",
        QStringLiteral("The command scan takes no field \"address\"."), 3);
    // The whole message is 123 bytes, far below the size limit, so the refusal is about the field
    // name. Of its 100 characters only the first 40 may come back in the error text.
    refused("long unknown field name cut to 40",
        QByteArray(R"({"command":"scan",")") + QByteArray(100, 'x') + R"(":1})",
        QStringLiteral("The command scan takes no field \"%1\".").arg(QString(40, u'x')));
    // A missing field gets the same text as one out of range, and is not taken as 0.
    refused("missing value", R"({"command":"set","address":2})",
        QStringLiteral("\"value\" must be a value from 0 to 255."));
    refused("address 128", R"({"command":"set","address":128,"value":1,"id":9})",
        QStringLiteral("\"address\" must be a bus address from 0 to 127."), 9);
    refused("address negative", R"({"command":"set","address":-1,"value":1})",
        QStringLiteral("\"address\" must be a bus address from 0 to 127."));
    refused("address as text", R"({"command":"set","address":"2","value":1})",
        QStringLiteral("\"address\" must be a bus address from 0 to 127."));
    // A fraction is refused, not rounded to 2 or 3.
    refused("fractional address", R"({"command":"set","address":2.5,"value":1})",
        QStringLiteral("\"address\" must be a bus address from 0 to 127."));
    refused("value 256", R"({"command":"set","address":2,"value":256})",
        QStringLiteral("\"value\" must be a value from 0 to 255."));
    // Steps are a set of four values, not a range: 2 and 0 lie between -16 and 16 and are refused
    // all the same.
    refused("step 2", R"({"command":"step","address":6,"step":2})",
        QStringLiteral("\"step\" must be 16, 1, -1 or -16."));
    refused("step 0", R"({"command":"step","address":6,"step":0})",
        QStringLiteral("\"step\" must be 16, 1, -1 or -16."));
    refused("step 17", R"({"command":"step","address":6,"step":17})",
        QStringLiteral("\"step\" must be 16, 1, -1 or -16."));
    refused("preset 0", R"({"command":"preset","address":6,"preset":0})",
        QStringLiteral("\"preset\" must be a preset from 1 to 48."));
    refused("preset 49", R"({"command":"preset","address":6,"preset":49})",
        QStringLiteral("\"preset\" must be a preset from 1 to 48."));
    refused("button 20", R"({"command":"replay","button":20})",
        QStringLiteral("\"button\" must be a user button from 0 to 19."));
    // Far too large for an int, so it must be refused as a number and not converted first.
    refused("huge number", R"({"command":"replay","button":1e300})",
        QStringLiteral("\"button\" must be a user button from 0 to 19."));
}

void tst_SeatMessages::browserRequestIsReadOrRefused()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, error);
    QFETCH(qint64, id);
    QFETCH(int, command);
    QFETCH(QList<int>, fields);

    const BrowserRequestReading reading = readBrowserRequest(message);
    QCOMPARE(reading.error, error);
    QCOMPARE(reading.id.value_or(NoId), id);
    // A refusal must not leave a request behind. The return is needed because the remaining
    // columns hold only fillers for these rows.
    if (!error.isEmpty()) {
        QVERIFY(!reading.request);
        return;
    }
    // QVERIFY leaves the function when it fails, so the request is not dereferenced below unless
    // it exists.
    QVERIFY(reading.request);
    const BrowserRequest &request = *reading.request;
    QCOMPARE(int(request.command), command);
    // The id is held both in the reading and in the request, and the two must agree.
    QCOMPARE(request.id.value_or(NoId), id);
    // The order here must be that of the "fields" column. The outer parentheses are needed because
    // the macro would otherwise split its arguments at the commas inside the braces.
    QCOMPARE((QList<int> { request.address, request.value, request.step, request.preset, request.button }),
        fields);
}

void tst_SeatMessages::panelIsDescribedByItsKind_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("tunerNumber");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("labels"); // the eight button texts are sent
    QTest::addColumn<int>("tuner"); // -1: no "tuner" field
    QTest::addColumn<int>("presets"); // how many presets are sent

    QTest::newRow("router") << Zel15 << 0 << "router" << Zel15Navn << true << -1 << 0;
    QTest::newRow("switch") << Zel18 << 0 << "switch" << Zel18Navn << true << -1 << 0;
    // Only a tuner with a usable number gets presets. With number 0 or 7 it is still described as
    // a tuner, but with "tuner" 0 and no presets.
    QTest::newRow("tuner with its number") << Zel11 << 2 << "tuner" << Zel11Navn << false << 2 << 48;
    QTest::newRow("tuner past the fourth") << Zel11 << 0 << "tuner" << Zel11Navn << false << 0 << 0;
    QTest::newRow("tuner number from a damaged file")
        << Zel11 << 7 << "tuner" << Zel11Navn << false << 0 << 0;
    QTest::newRow("found but not answering") << Zel0 << 0 << "silent" << Zel0Navn << false << -1 << 0;
    QTest::newRow("model not known") << QStringLiteral("Zel99") << 0 << "unknown" << QString() << false << -1
                                     << 0;
    // Models are matched with their exact case.
    QTest::newRow("model in other case")
        << QStringLiteral("zel15") << 0 << "unknown" << QString() << false << -1 << 0;
    QTest::newRow("model that looks like a kind")
        << QStringLiteral("router") << 0 << "unknown" << QString() << false << -1 << 0;
    QTest::newRow("no model") << QString() << 0 << "unknown" << QString() << false << -1 << 0;
}

void tst_SeatMessages::panelIsDescribedByItsKind()
{
    QFETCH(QString, model);
    QFETCH(int, tunerNumber);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, labels);
    QFETCH(int, tuner);
    QFETCH(int, presets);

    constexpr int address = 0x21;
    ClientState state;
    TSystemRecord &record = state.SystemArray[address];
    record.I_bruk = true;
    record.Navn.setText(model);
    record.TunerNr = tunerNumber;
    // The label and the preset are set for every row, whatever the model. A panel sent without
    // them is therefore lacking them because of its kind or tuner number, not because the state
    // was empty.
    record.BtnTxt[7].setText(QStringLiteral("Dummy load"));
    // Tuner numbers and presets count from 1 but the arrays from 0: index 1 is tuner 2 and index
    // 11 is preset 12. The line break in the text must survive the way through JSON.
    state.TunerArray[1].Buttons[11].Tekst.setText(QStringLiteral("7MHz\ndipole"));
    state.TunerArray[1].Buttons[11].Verdi = 42;

    const QJsonObject panel = describedPanel(state, address);
    QCOMPARE(panel.value(u"addressText").toString(), QStringLiteral("0x21"));
    QCOMPARE(panel.value(u"model").toString(), model);
    QCOMPARE(panel.value(u"kind").toString(), kind);
    QCOMPARE(panel.value(u"name").toString(), name);
    QCOMPARE(panel.contains(u"labels"), labels);
    if (labels) {
        const QJsonArray texts = panel.value(u"labels").toArray();
        QCOMPARE(texts.size(), 8);
        QCOMPARE(texts.at(7).toString(), QStringLiteral("Dummy load"));
    }
    QCOMPARE(panel.contains(u"tuner"), tuner >= 0);
    if (tuner >= 0)
        QCOMPARE(panel.value(u"tuner").toInt(), tuner);
    // A missing "presets" field also gives an empty array, so a row with 0 accepts both an absent
    // and an empty list.
    const QJsonArray sent = panel.value(u"presets").toArray();
    QCOMPARE(sent.size(), presets);
    if (presets > 0) {
        const QJsonObject twelfth = sent.at(11).toObject();
        QCOMPARE(twelfth.value(u"preset").toInt(), 12);
        QCOMPARE(twelfth.value(u"text").toString(), QStringLiteral("7MHz\ndipole"));
        QCOMPARE(twelfth.value(u"value").toInt(), 42);
    }
}

void tst_SeatMessages::statusIsNullUntilThePanelAnswers()
{
    // A record's Status holds what a file or an earlier scan left there until the panel answers.
    ClientState state;
    // Both panels get the same stored status, so the reply time set for panel 3 below is the only
    // difference that can explain the results.
    for (const int address : { 2, 3 }) {
        state.SystemArray[address].I_bruk = true;
        state.SystemArray[address].Navn.setText(Zel15);
        state.SystemArray[address].Status = 5;
    }
    state.Heard[3].lastReply = QDateTime::currentDateTimeUtc();

    // The field must be present and hold null. If it were left out, the value would be undefined
    // and isNull() would be false.
    QVERIFY(describedPanel(state, 2).value(u"status").isNull());
    // The default of -1 keeps a null or missing status from passing as a number.
    QCOMPARE(describedPanel(state, 3).value(u"status").toInt(-1), 5);

    // The address without a record is left out, with no empty entry in its place, and the other
    // two come in the order asked for.
    const QJsonArray statuses
        = parsed(statusMessage(state, { 2, 3, 200 })).value(u"panels").toArray(); // 200: no record
    QCOMPARE(statuses.size(), 2);
    QVERIFY(statuses.at(0).toObject().value(u"status").isNull());
    QCOMPARE(statuses.at(1).toObject().value(u"status").toInt(-1), 5);
}

void tst_SeatMessages::helloSaysInterfaceAndIdleLimit_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("role");
    QTest::addColumn<qint64>("idleSeconds");

    QTest::newRow("default limit") << QStringLiteral("ann") << QStringLiteral("operator") << qint64(1800);
    QTest::newRow("short limit") << QStringLiteral("vic") << QStringLiteral("viewer") << qint64(2);
    // A limit past 32 bits and a name that JSON must escape still arrive as they are.
    QTest::newRow("long limit, quoted name")
        << QStringLiteral("a\"b\\c\u00e6") << QStringLiteral("viewer") << qint64(5'000'000'000);
}

void tst_SeatMessages::helloSaysInterfaceAndIdleLimit()
{
    QFETCH(QString, user);
    QFETCH(QString, role);
    QFETCH(qint64, idleSeconds);

    const QJsonObject hello = parsed(helloMessage(user, role, idleSeconds));
    // The whole object is compared, so an added, missing or renamed field in the hello message
    // fails here, and so does a changed interface number.
    const QJsonObject expected { { QStringLiteral("type"), QStringLiteral("hello") },
        { QStringLiteral("interface"), 2 }, { QStringLiteral("user"), user },
        { QStringLiteral("role"), role }, { QStringLiteral("idleSeconds"), idleSeconds } };
    QCOMPARE(hello, expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SeatMessages)
#include "tst_seatmessages.moc"

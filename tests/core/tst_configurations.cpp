/*
 * Checks the text and number work behind the configuration windows: command lines made from an
 * address and a hex position, listings made from panel records, the choice of a free button entry,
 * the splitting of editor text, and file names made from a time. Qt Test calls each slot ending in
 * _data first, then runs the slot of the same name once per row, which reads its row by column
 * name through QFETCH. Nothing is kept in the object between tests; the one process-wide setting
 * changed, the default locale, is put back.
 */
#include "client/core/configurations.h"

#include <QTest>

// The user configuration editor's and the system configuration windows' computations.
class TestConfigurations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enterLine_data();
    void enterLine();
    void currentConfigurationLines();
    void positionText_data();
    void positionText();
    void lowestFreeEntry();
    void panelListing();
    void editorLinesAreTheLinesShown_data();
    void editorLinesAreTheLinesShown();
    void proposedFileName_data();
    void proposedFileName();

private:
    static TSystemRecord panel(
        int address, const QString &model, int status, const QString &description = {});
};

// Marks the record as in use, since the listings skip records that are not. The caller also picks
// the array slot, so the address given here has to equal that index.
TSystemRecord TestConfigurations::panel(
    int address, const QString &model, int status, const QString &description)
{
    TSystemRecord record;
    record.I_bruk = true;
    record.Adresse = address;
    record.Navn.setText(model);
    record.Status = status;
    record.BrukerDef.setText(description);
    return record;
}

void TestConfigurations::enterLine_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("router position") << "0x02"
                                     << "3"
                                     << "#0x02 Set X:1=3"
                                     << "";
    // The position is read as hex and sent as decimal: 2A is 2 * 16 + 10 = 42.
    QTest::newRow("tuner hex to decimal") << "0x0A"
                                          << "2A"
                                          << "#0x0A Set X:1=42"
                                          << "";
    QTest::newRow("lower-case hex") << "0x0A"
                                    << "ff"
                                    << "#0x0A Set X:1=255"
                                    << "";
    // Only the position is parsed; the address goes into the line exactly as typed, so even zz
    // passes.
    QTest::newRow("address typed by hand, unchecked") << "zz"
                                                      << "10"
                                                      << "#zz Set X:1=16"
                                                      << "";
    // The message quotes the position with a $ in front, which leaves a lone $ when nothing was
    // typed.
    QTest::newRow("empty position") << "0x02"
                                    << ""
                                    << ""
                                    << "'$' is not a valid integer value";
    QTest::newRow("not hex") << "0x02"
                             << "G1"
                             << ""
                             << "'$G1' is not a valid integer value";
    QTest::newRow("blank inside") << "0x02"
                                  << "1 2"
                                  << ""
                                  << "'$1 2' is not a valid integer value";
    // QString::toInt with base 16 would accept -1, so this row holds the rule that a sign is
    // refused.
    QTest::newRow("sign") << "0x02"
                          << "-1"
                          << ""
                          << "'$-1' is not a valid integer value";
}

void TestConfigurations::enterLine()
{
    QFETCH(QString, address);
    QFETCH(QString, position);
    QFETCH(QString, line);
    QFETCH(QString, error);
    const Configurations::Line result = Configurations::enterLine(address, position);
    // The error column decides both outcomes: a row without an error text must succeed, and one
    // with it must fail and give an empty line.
    QCOMPARE(result.ok, error.isEmpty());
    QCOMPARE(result.text, line);
    QCOMPARE(result.error, error);
}

// In address order, decimal values throughout (a tuner at 200 is 200, not C8), after nothing else.
void TestConfigurations::currentConfigurationLines()
{
    TSystemArray records {};
    records[0x41] = panel(0x41, Zel18, 8);
    records[0x02] = panel(0x02, Zel15, 3);
    records[0x0A] = panel(0x0A, Zel11, 200);
    records[0x05] = panel(0x05, Zel15, 1);
    // This record has a valid address, model and status, so only the cleared flag can keep it out
    // of the list.
    records[0x05].I_bruk = false;
    QCOMPARE(Configurations::currentConfigurationLines(records),
        QStringList({ "#0x02 Set X:1=3", "#0x0A Set X:1=200", "#0x41 Set X:1=8" }));
}

void TestConfigurations::positionText_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("tuner in hex") << Zel11 << 200 << "C8";
    // Tuner positions are padded to two hex digits, so 5 reads 05; the other models' values get no
    // padding.
    QTest::newRow("tuner two digits") << Zel11 << 5 << "05";
    QTest::newRow("router decimal") << Zel15 << 7 << "7";
    QTest::newRow("switch decimal") << Zel18 << 8 << "8";
}

void TestConfigurations::positionText()
{
    QFETCH(QString, model);
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(Configurations::positionText(panel(1, model, status)), text);
}

void TestConfigurations::lowestFreeEntry()
{
    TUsrButtons buttons {};
    QCOMPARE(Configurations::lowestFreeEntry(buttons), 0);
    // Entries 0, 1 and 3 are taken, so the gap at 2 must be found rather than the entry after the
    // last used one.
    buttons[0].InUse = buttons[1].InUse = buttons[3].InUse = true;
    QCOMPARE(Configurations::lowestFreeEntry(buttons), 2);
    for (int i = 0; i < MaxUsrBtns; ++i)
        buttons[i].InUse = true;
    QCOMPARE(Configurations::lowestFreeEntry(buttons), -1); // the spare entry 20 is never handed out
}

// Only records in use from address 1; record 0 never, even in use.
void TestConfigurations::panelListing()
{
    TSystemArray records {};
    records[0] = panel(0, Zel15, 1);
    records[0x0A] = panel(0x0A, Zel11, 200, QStringLiteral("40m vertical"));
    // The comparison is exact: labels, line breaks and the closing row of 25 asterisks, with no
    // break after it, are all part of the format.
    QCOMPARE(Configurations::panelListing(records),
        QStringLiteral("Addrese: 0x0A\nName: Zel11\nUser defined: 40m vertical\nStatus: 0xC8\n")
            + QString(25, u'*'));
}

void TestConfigurations::editorLinesAreTheLinesShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Empty text is no lines at all, while a single line break is one empty line; the two must
    // stay distinct.
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one line") << "#0x02 Set X:1=1" << QStringList { "#0x02 Set X:1=1" };
    QTest::newRow("line break after the last line") << "a\nb\n" << QStringList { "a", "b" };
    QTest::newRow("empty line between") << "a\n\nb" << QStringList { "a", "", "b" };
    QTest::newRow("leading empty lines") << "\n\na" << QStringList { "", "", "a" };
    // The first break ends "a" and the second ends an empty line, so only one empty entry follows.
    QTest::newRow("empty last line") << "a\n\n" << QStringList { "a", "" };
    QTest::newRow("one empty line") << "\n" << QStringList { "" };
}

// The lines read from the text, and the text made from them gives the same lines back.
void TestConfigurations::editorLinesAreTheLinesShown()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(Configurations::editorLines(text), lines);
    // The list must survive the round trip, not the text: {} and { "" } therefore need different
    // texts from editorText.
    QCOMPARE(Configurations::editorLines(Configurations::editorText(lines)), lines);
}

void TestConfigurations::proposedFileName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("name");
    // 14:05:33 on 15 June 2015 becomes 140533 followed by 15062015, day before month.
    QTest::newRow("points and colons") << "nb_NO" << QTime(14, 5, 33) << "14053315062015.dat";
    QTest::newRow("month-first date") << "en_US" << QTime(14, 5, 33) << "14053315062015.dat";
    QTest::newRow("C locale") << "C" << QTime(14, 5, 33) << "14053315062015.dat";
    QTest::newRow("morning, leading zeros") << "en_US" << QTime(9, 0, 7) << "09000715062015.dat";
}

// The same digits under every locale, never its time zone or month name.
void TestConfigurations::proposedFileName()
{
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, name);
    // A default-constructed QLocale takes the current default, so this keeps the setting to return
    // to.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const QString proposed = Configurations::proposedFileName(QDateTime(QDate(2015, 6, 15), time));
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the row's locale set for later rows.
    QLocale::setDefault(before);
    QCOMPARE(proposed, name);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestConfigurations)
#include "tst_configurations.moc"

/*
 * Checks the shared helpers for text, files and versions: one-byte encoding, escaping for logs and
 * Prometheus, bounded file reading, settings file names, version lookup and removal of window
 * system options. Qt Test calls a slot ending in _data first and then its partner once for each
 * row, so names and types in QFETCH have to match addColumn. The slots share no fields and none
 * relies on an earlier one.
 */
#include "common/ansicodec.h"
#include "common/earlyoptions.h"
#include "common/logescape.h"
#include "common/prometheustext.h"
#include "common/regularfile.h"
#include "common/settingspath.h"
#include "common/versioninfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Two slots, escapedForLog and readRegularFile, hide the global functions of the same name, so
// those are called with a leading ::.
class TestCommon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ansiRoundTrip_data();
    void ansiRoundTrip();
    void ansiUnmappableBecomesDefaultCharacter();
    void escapedForLog_data();
    void escapedForLog();
    void prometheusLabelValue_data();
    void prometheusLabelValue();
    void prometheusPage();
    void readRegularFile_data();
    void readRegularFile();
    void settingsFileName_data();
    void settingsFileName();
    void versionInfo();
    void versionInfoWithoutTranslation();
    void versionText_data();
    void versionText();
    void windowSystemOptionsAreLeftForTheApplication_data();
    void windowSystemOptionsAreLeftForTheApplication();
};

void TestCommon::ansiRoundTrip_data()
{
    // A row has to survive both directions, so its characters need a byte of their own in the code
    // page.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("#0x02 Set X:1=3\r\n") << QByteArray("#0x02 Set X:1=3\r\n");
    QTest::newRow("latin") << QStringLiteral("Bl\u00e5 antenne \u00e6\u00f8")
                           << QByteArray("Bl\xe5 antenne \xe6\xf8");
    // Tells Windows-1252 from Latin-1, where byte 0x80 is a control character.
    QTest::newRow("euro sign is 0x80") << QStringLiteral("\u20ac") << QByteArray("\x80");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestCommon::ansiRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Ansi::encode(text), bytes);
    QCOMPARE(Ansi::decode(bytes), text);
}

void TestCommon::escapedForLog_data()
{
    QTest::addColumn<QString>("text");
    // The flag affects CR and LF alone: it turns them into two blanks, while tab, ESC and BEL
    // below are escaped even with it set.
    QTest::addColumn<bool>("lineEndsAsBlanks");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "#0x02 Ret X:1=3" << false << "#0x02 Ret X:1=3";
    QTest::newRow("line end") << "3\r\n" << false << "3\\r\\n";
    QTest::newRow("line end as blanks") << "#0x02 Get X\r\n" << true << "#0x02 Get X  ";
    QTest::newRow("tab") << "a\tb" << true << "a\\tb";
    QTest::newRow("terminal escape") << "\x1b[2J\x07" << true << "\\x1B[2J\\x07";
    QTest::newRow("NUL and DEL") << QStringLiteral("a") + QChar(0) + QChar(0x7F) << false << "a\\x00\\x7F";
    // Some terminals take U+009B alone as ESC [, so it is escaped like the ASCII control
    // characters.
    QTest::newRow("C1 control") << QString(QChar(0x9B)) << false << "\\x9B";
    // The text holds a backslash and an n, not a line feed. Doubling the backslash keeps the two
    // apart in the log.
    QTest::newRow("backslash") << "a\\nb" << true << "a\\\\nb";
    QTest::newRow("Windows-1252 letter")
        << QStringLiteral("Sj\u00f8 \u20ac") << false << QStringLiteral("Sj\u00f8 \u20ac");
}

void TestCommon::escapedForLog()
{
    QFETCH(QString, text);
    QFETCH(bool, lineEndsAsBlanks);
    QFETCH(QString, shown);
    QCOMPARE(::escapedForLog(text, lineEndsAsBlanks ? LineEnds::AsBlanks : LineEnds::Escaped), shown);
}

void TestCommon::ansiUnmappableBecomesDefaultCharacter()
{
    // A character gives one question mark however many UTF-16 units it takes: six units go in, two
    // of them for U+1F600, and five bytes come out.
    QCOMPARE(Ansi::encode(QStringLiteral("a\u4e2db\U0001F600c")), QByteArray("a?b?c"));
}

void TestCommon::prometheusLabelValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("Studio 1") << QByteArray("Studio 1");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("double quote") << QStringLiteral("say \"hi\"") << QByteArray("say \\\"hi\\\"");
    QTest::newRow("line feed") << QStringLiteral("one\ntwo") << QByteArray("one\\ntwo");
    QTest::newRow("utf-8") << QStringLiteral("Bl\u00e5") << QByteArray("Bl\xc3\xa5");
    QTest::newRow("cut at the bound") << QString(PrometheusText::MaxLabelValueChars + 50, u'x')
                                      << QByteArray(PrometheusText::MaxLabelValueChars, 'x');
    // A character beyond the basic plane is two UTF-16 units: it is not split at the bound.
    QTest::newRow("surrogate pair at the bound") << QString(PrometheusText::MaxLabelValueChars - 1, u'x')
            + QStringLiteral("\U0001F600") << QByteArray(PrometheusText::MaxLabelValueChars - 1, 'x');
    // The bound counts characters before escaping. One of the two quotes fits and then grows to
    // two bytes, so the result is one byte longer than MaxLabelValueChars.
    QTest::newRow("escapes after the cut") << QString(PrometheusText::MaxLabelValueChars - 1, u'x')
            + QStringLiteral("\"\"") << QByteArray(PrometheusText::MaxLabelValueChars - 1, 'x') + "\\\"";
}

void TestCommon::prometheusLabelValue()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    QCOMPARE(PrometheusText::escapedLabelValue(value), written);
}

// A page as a scraper reads it: HELP and TYPE before the family's samples, escapes in the HELP
// text, an unknown value left out, every line ended.
void TestCommon::prometheusPage()
{
    PrometheusText page;
    // counter and gauge write the head lines and their sample in one call; family writes the head
    // lines alone and leaves the values to later calls of sample.
    page.counter("zel_lines_total", u"Lines\nwith a \\ in the help", 42);
    page.family("zel_value", "gauge", u"A value");
    page.sample("zel_value", { { "panel", QStringLiteral("0x02") } }, 3.0);
    page.sample("zel_value", { { "panel", QStringLiteral("0x03") } }, qQNaN());
    // Labels keep the order given, panel before name, and are not sorted.
    page.sample(
        "zel_value", { { "panel", QStringLiteral("0x04") }, { "name", QStringLiteral("A\"B") } }, 0.25);
    page.gauge("zel_big", u"Big", 1e21);
    QCOMPARE(page.text(),
        QByteArray("# HELP zel_lines_total Lines\\nwith a \\\\ in the help\n"
                   "# TYPE zel_lines_total counter\n"
                   "zel_lines_total 42\n"
                   "# HELP zel_value A value\n"
                   "# TYPE zel_value gauge\n"
                   "zel_value{panel=\"0x02\"} 3\n"
                   "zel_value{panel=\"0x04\",name=\"A\\\"B\"} 0.25\n"
                   "# HELP zel_big Big\n"
                   "# TYPE zel_big gauge\n"
                   "zel_big 1e+21\n"));
}

void TestCommon::readRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");

    using Outcome = RegularFileRead::Outcome;
    QTest::newRow("regular file") << "file" << int(Outcome::Read) << QByteArray("0123") << QString();
    // The file has ten bytes and the test's bound is six: the first six come back and the outcome
    // is still Read, so the outcome does not tell that the file was longer.
    QTest::newRow("read up to the bound")
        << "long file" << int(Outcome::Read) << QByteArray("012345") << QString();
    QTest::newRow("missing") << "missing" << int(Outcome::Missing) << QByteArray() << QString();
    QTest::newRow("folder") << "folder" << int(Outcome::NotRegular) << QByteArray()
                            << "it is a folder, not a file";
    // Opening a named pipe for reading waits for a writer unless it is opened without blocking.
    QTest::newRow("named pipe") << "fifo" << int(Outcome::NotRegular) << QByteArray()
                                << "it is a named pipe, not a file";
    // /dev/zero would open and deliver bytes, so it has to be refused for its type, not for a
    // failed read.
    QTest::newRow("device") << "/dev/zero" << int(Outcome::NotRegular) << QByteArray()
                            << "it is a character device, not a file";
}

void TestCommon::readRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = folder.filePath(kind);
    // The QFile closes at the end of this block, which writes out its buffer before the file is
    // read below.
    if (kind == "file" || kind == "long file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind == "file" ? "0123" : "0123456789");
    } else if (kind == "folder") {
        QVERIFY(QDir(folder.path()).mkdir(kind));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind.startsWith('/')) {
        // A device is used where it stands, in place of the path in the folder. "missing" matches
        // no branch, so nothing is created for it.
        path = kind;
    }

    const RegularFileRead read = ::readRegularFile(path, 6);
    QCOMPARE(int(read.outcome), outcome);
    QCOMPARE(read.contents, contents);
    if (!reason.isEmpty())
        QCOMPARE(read.reason, reason);
    QCOMPARE(read.ok(), outcome == int(RegularFileRead::Outcome::Read));
}

void TestCommon::settingsFileName_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no extension") << "/opt/zel/ZelControlClient"
                                  << "ZelControlClient.INI";
    QTest::newRow("exe") << "C:/Zel/ZelServer.exe"
                         << "ZelServer.INI";
    // The dot of a folder must not count as the start of an extension; cutting at the last dot of
    // the path would lose the program name.
    QTest::newRow("dotted folder") << "/opt/zel.d/ZelServer"
                                   << "ZelServer.INI";
}

void TestCommon::settingsFileName()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QCOMPARE(settingsFileNameFor(program), expected);
}

void TestCommon::versionInfo()
{
    // KeyWordStr is indexed by the vr constants, so both have to keep the same order.
    QCOMPARE(QString::fromLatin1(KeyWordStr[vrComments]), QStringLiteral("Comments"));
    QCOMPARE(QString::fromLatin1(KeyWordStr[vrSpecialBuild]), QStringLiteral("SpecialBuild"));
    QCOMPARE(int(vrFileVersion), 3);
    bool ok = false;
    // Without a resource argument the version is the one built into this test program, so its
    // build has to supply 1.2.3.4.
    QCOMPARE(GetVersionInfo(vrFileVersion, &ok), QStringLiteral("1.2.3.4"));
    QVERIFY(ok);
    QCOMPARE(GetVersionInfo(vrPrivateBuild), QString());

    // No version information at all is no error: the text is empty and ok is true.
    VersionResource none;
    QCOMPARE(GetVersionInfo(vrFileVersion, none, &ok), QString());
    QVERIFY(ok);
}

void TestCommon::versionInfoWithoutTranslation()
{
    VersionResource broken;
    // Present but without a translation is a failure: the keys are formed from a translation, as
    // versionText shows. ok starts as true so that the call has to clear it.
    broken.present = true;
    bool ok = true;
    QString error;
    QCOMPARE(GetVersionInfo(vrFileVersion, broken, &ok, &error), QString());
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("????????????"));
}

void TestCommon::versionText_data()
{
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file version and release") << "0.1.0.21"
                                              << "0.20.0"
                                              << "0.1.0.21 (zelmora 0.20.0)";
    QTest::newRow("no release known") << "0.1.0.21"
                                      << ""
                                      << "0.1.0.21";
}

void TestCommon::versionText()
{
    QFETCH(QString, fileVersion);
    QFETCH(QString, release);
    QFETCH(QString, expected);
    VersionResource resource;
    resource.present = true;
    // The pair names the block in the keys below, four upper-case hex digits each: 0x0409 and
    // 0x04E4 give 040904E4. The strings are not found if the two differ.
    resource.translations.append({ 0x0409, 0x04E4 });
    resource.strings.insert(QStringLiteral("\\StringFileInfo\\040904E4\\FileVersion"), fileVersion);
    if (!release.isEmpty())
        resource.strings.insert(QStringLiteral("\\StringFileInfo\\040904E4\\ProductVersion"), release);
    QCOMPARE(programVersionText(resource), expected);
    QCOMPARE(programVersionText(VersionResource()), QString());
}

void TestCommon::windowSystemOptionsAreLeftForTheApplication_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("kept");
    // -platform takes the next argument as its value, so both go. -style=fusion below carries its
    // value and takes just itself away.
    QTest::newRow("with its value") << QStringList { "prog", "-platform", "offscreen", "--scan" }
                                    << QStringList { "prog", "--scan" };
    QTest::newRow("value attached") << QStringList { "prog", "-style=fusion", "--connect" }
                                    << QStringList { "prog", "--connect" };
    // -reverse has no value; treating it like -platform would swallow --scan.
    QTest::newRow("without value") << QStringList { "prog", "-reverse", "--scan" }
                                   << QStringList { "prog", "--scan" };
    QTest::newRow("ours with two dashes")
        << QStringList { "prog", "--style", "x" } << QStringList { "prog", "--style", "x" };
}

void TestCommon::windowSystemOptionsAreLeftForTheApplication()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, kept);
    QCOMPARE(withoutWindowSystemOptions(arguments), kept);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include has to
// follow because the Q_OBJECT class stands in a .cpp file.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"

#include "common/versioninfo.h"

#include <QTest>

// A program built without version information links against the common library alone and reads
// no version, without an error.
class TestVersionless : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsNoVersion()
    {
        QVERIFY(!programVersionResource().present);
        bool ok = false;
        QString error = QStringLiteral("unchanged");
        QCOMPARE(GetVersionInfo(vrFileVersion, &ok, &error), QString());
        QVERIFY(ok);
        QCOMPARE(error, QStringLiteral("unchanged"));
    }
};

QTEST_GUILESS_MAIN(TestVersionless)
#include "tst_versionless.moc"

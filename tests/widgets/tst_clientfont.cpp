#include "tests/support/widgetfixture.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The client's captions keep a plain face where "Comic Sans MS" is missing and the font system
// would put a script in its place.
//
// The test program runs under a font configuration of its own that does to "Comic Sans MS" what
// fontconfig does on a desktop with the URW fonts: it offers a script face (Z003 where installed,
// else a serif stands in for it), so a font that leaves the choice to the font system shows here.
class TestClientFont : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void captionsNeverTakeTheSubstitute_data();
    void captionsNeverTakeTheSubstitute();

private:
    QString substitute_; // what the font system offers for "Comic Sans MS" alone
    std::unique_ptr<WidgetFixture> f;
};

namespace {

// The faces asked for by name; anything else is the font system's substitute.
const QStringList PlainFaces { QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"),
    QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans") };

// "Z003 [urw]" -> "Z003"
QString familyOf(const QFontInfo &info)
{
    return info.family().section(QStringLiteral(" ["), 0, 0);
}

bool isSlanted(const QFontInfo &info)
{
    return info.italic() || info.styleName().contains(QLatin1String("Italic"), Qt::CaseInsensitive)
        || info.styleName().contains(QLatin1String("Oblique"), Qt::CaseInsensitive);
}

const char FontConfig[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <alias binding="strong">
    <family>Comic Sans MS</family>
    <prefer><family>Z003</family><family>DejaVu Serif</family></prefer>
  </alias>
</fontconfig>
)";

} // namespace

void TestClientFont::initTestCase()
{
    // Without this the test would prove nothing: the unaided request must come out as neither of
    // the faces the client asks for.
    const QFontInfo unaided(QFont(QStringLiteral("Comic Sans MS")));
    substitute_ = familyOf(unaided);
    QVERIFY2(!PlainFaces.contains(substitute_) || isSlanted(unaided),
        qPrintable(QStringLiteral("the font configuration took no effect: %1").arg(unaided.family())));
}

void TestClientFont::init()
{
    f = std::make_unique<WidgetFixture>();
    f->setPanel(2, Zel15, 3);
    f->setPanel(6, Zel11, 39, 1);
    f->state->TunerArray[0].Adresse = 6;
    f->listPanels();
    f->views.cbAddressChange();
    f->overview.StatusScroll();
}

void TestClientFont::cleanup()
{
    f.reset();
}

void TestClientFont::captionsNeverTakeTheSubstitute_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inTunerWindow");
    QTest::newRow("group caption") << "gbZel15" << false;
    QTest::newRow("description") << "lblZel15" << false;
    QTest::newRow("legend number") << "lblZel15Line1" << false;
    QTest::newRow("legend caption") << "lblZel15Btn1" << false;
    QTest::newRow("number label") << "lblZel15Nr1" << false;
    QTest::newRow("Zel0 text") << "lblZel0Line1" << false;
    QTest::newRow("product label") << "lblProdukt" << false;
    QTest::newRow("overview long name") << "lblZel15_2" << false;
    QTest::newRow("overview address") << "lbl2Zel11_6" << false;
    QTest::newRow("tuner window") << "" << true;
    QTest::newRow("tuner caption") << "gbZel11" << true;
    QTest::newRow("tuner description") << "lblZel11" << true;
}

void TestClientFont::captionsNeverTakeTheSubstitute()
{
    QFETCH(QString, name);
    QFETCH(bool, inTunerWindow);

    QWidget *window = inTunerWindow ? static_cast<QWidget *>(&f->tuner1) : &f->clientArea;
    QWidget *control = name.isEmpty() ? window : window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    const QFontInfo resolved(control->font());
    const QString description = QStringLiteral("%1 %2 (the substitute is %3)")
                                    .arg(resolved.family(), resolved.styleName(), substitute_);
    QVERIFY2(PlainFaces.contains(familyOf(resolved)), qPrintable(description));
    QVERIFY2(!isSlanted(resolved), qPrintable(description));
}

int main(int argc, char *argv[])
{
    // fontconfig reads its configuration once, when the application first asks for a font.
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString configPath = folder.filePath(QStringLiteral("fonts.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(FontConfig) < 0)
        return 1;
    config.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(configPath));

    QApplication app(argc, argv);
    TestClientFont test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientfont.moc"

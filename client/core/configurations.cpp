#include "configurations.h"

#include <QDir>
#include <QFileInfo>

namespace Configurations {

QString positionText(const TSystemRecord &record)
{
    return record.Navn.text() == Zel11 ? hex2(record.Status) : QString::number(record.Status);
}

Line enterLine(const QString &addressText, const QString &positionText)
{
    // The box is read as if "$" stood before it: hexadecimal digits only, no sign or blanks.
    const QString shownText = QLatin1Char('$') + positionText;
    const Conversion position = HexToInt(QStringLiteral("0x") + positionText);
    if (positionText.isEmpty() || !position.ok)
        return { {}, false, QStringLiteral("'%1' is not a valid integer value").arg(shownText) };
    return { QLatin1Char('#') + addressText + QStringLiteral(" Set X:1=") + QString::number(position.value),
        true, {} };
}

QStringList currentConfigurationLines(const TSystemArray &records)
{
    QStringList lines;
    for (const TSystemRecord &record : records) {
        if (!record.I_bruk)
            continue;
        lines << QStringLiteral("#0x") + hex2(record.Adresse) + QStringLiteral(" Set X:1=")
                + QString::number(record.Status);
    }
    return lines;
}

int lowestFreeEntry(const TUsrButtons &buttons)
{
    for (int i = 0; i < MaxUsrBtns; ++i) {
        if (!buttons[i].InUse)
            return i;
    }
    return -1;
}

bool sequenceOfEntry(const TUsrBtnType &entry, QStringList *lines)
{
    lines->clear();
    const QString path = entry.FileName.text();
    if (path.isEmpty() || !QFileInfo(path).isFile() || !readSequenceFile(path, lines))
        return false;
    if (!lines->isEmpty() && !lines->first().isEmpty() && !lines->first().startsWith(QLatin1Char('#')))
        lines->removeFirst();
    return true;
}

bool saveEntry(TUsrButtons &buttons, int index, const QString &configurationsPath, const QString &buttonText,
    const QStringList &lines, QString *errorString)
{
    Q_ASSERT(index >= 0 && index < MaxUsrBtns);
    const QString path = QDir(configurationsPath).filePath(sequenceFileName(index));
    const QString storedText = buttonText.left(15);
    if (!writeSequenceFile(path, storedText, lines, errorString))
        return false;

    TUsrBtnType &entry = buttons[index];
    entry.Index = index;
    entry.InUse = true;
    entry.FileName.setText(QDir::toNativeSeparators(path));
    entry.ButtonText.setText(storedText);
    saveUsrButtons(buttons, QDir(configurationsPath).filePath(QStringLiteral("UsrButtonSetup.dat")));
    return true;
}

QStringList panelLines(
    const TSystemArray &records, const QString &addressLabel, const QString &descriptionLabel)
{
    QStringList lines;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = records[a];
        if (!record.I_bruk)
            continue;
        lines << addressLabel + hex2(record.Adresse) << QStringLiteral("Name: ") + record.Navn.text()
              << descriptionLabel + record.BrukerDef.text()
              << QStringLiteral("Status: 0x") + hex2(record.Status) << QString(25, QLatin1Char('*'));
    }
    return lines;
}

QString panelListing(const TSystemArray &records)
{
    return panelLines(records, QStringLiteral("Addrese: 0x"), QStringLiteral("User defined: "))
        .join(QLatin1Char('\n'));
}

QString proposedFileName(const QDateTime &moment, const QLocale &locale)
{
    QString name = locale.toString(moment.time(), QLocale::LongFormat)
        + locale.toString(moment.date(), QLocale::ShortFormat);
    name.remove(QLatin1Char('.'));
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char('/'));
    name.remove(QLatin1Char('\\'));
    return name + QStringLiteral(".dat");
}

} // namespace Configurations

#include "client/core/configurations.h"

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

QStringList editorLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast(); // the line break after the last line
    return lines;
}

QString editorText(const QStringList &lines)
{
    // A last line that is empty is shown by a line break after the line before it.
    QString text = lines.join(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        text += QLatin1Char('\n');
    return text;
}

int lowestFreeEntry(const TUsrButtons &buttons)
{
    for (int i = 0; i < MaxUsrBtns; ++i) {
        if (!buttons[i].InUse)
            return i;
    }
    return -1;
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

QString proposedFileName(const QDateTime &moment)
{
    // Fixed digits, not the locale's formats: those carry a time zone, month names or blanks on
    // many systems.
    QString name = moment.time().toString(u"HHmmss") + moment.date().toString(u"ddMMyyyy");
    name.remove(QLatin1Char('.'));
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char('/'));
    name.remove(QLatin1Char('\\'));
    return name + QStringLiteral(".dat");
}

} // namespace Configurations

#pragma once

#include "client/protocol/buscommands.h"
#include "client/records/systemrecord.h"
#include "client/records/usrbuttons.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// What the user configuration editor and the system configuration windows compute, apart from
// their widgets: sequence lines, entry choice and saving, the save window's listing and file name.
namespace Configurations {

// The editor's position box for a panel: a tuner's setting in hexadecimal (at least two digits),
// every other model's in decimal.
QString positionText(const TSystemRecord &record);

// "Enter Line": the position box read as hexadecimal, written in decimal after the address text,
// which is taken as typed. Fails with "'$<position>' is not a valid integer value".
struct Line {
    QString text;
    bool ok = false;
    QString error;
};
Line enterLine(const QString &addressText, const QString &positionText);

// "Use config": one set line per panel in use, in address order, the value in decimal as every
// set command carries it (a tuner at 200 gives 200, which the panel reads; "C8" it would refuse).
QStringList currentConfigurationLines(const TSystemArray &records);

// The lines of the editor's text as the operator sees them: a line break ends the line before it,
// so one after the last line starts no further line; empty lines elsewhere stand, leading ones too.
QStringList editorLines(const QString &text);
// The editor's text for the lines: editorLines(editorText(lines)) gives the lines back.
QString editorText(const QStringList &lines);

// The lowest entry of 0 to 19 that is not in use, or -1 when all 20 buttons are taken.
int lowestFreeEntry(const TUsrButtons &buttons);

// Five lines for each panel in use from address 1 (record 0 is never a panel): the address after
// `addressLabel`, the model, the description after `descriptionLabel`, the status, 25 asterisks.
QStringList panelLines(
    const TSystemArray &records, const QString &addressLabel, const QString &descriptionLabel);
// The save window's listing.
QString panelListing(const TSystemArray &records);

// The proposed name of a system configuration file: the six digits of the time, then the day,
// month and year as eight digits, then ".dat" (14:05:33 on 15 June 2015: "14053315062015.dat"),
// whatever the locale. Path separators are removed should a format ever bring one.
QString proposedFileName(const QDateTime &moment);

} // namespace Configurations

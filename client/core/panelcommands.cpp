#include "client/core/panelcommands.h"

#include "client/core/clientstate.h"
#include "client/core/commandchannel.h"
#include "client/core/panelselection.h"
#include "client/protocol/buscommands.h"

#include <QFileInfo>

PanelCommands::PanelCommands(ClientState &state, CommandChannel &channel, PanelSelection &selection)
    : state_(state)
    , channel_(channel)
    , selection_(selection)
{
}

void PanelCommands::OppdaterEnhet(int Adr)
{
    channel_.sendWithTxEntry(composeSetCommand(Adr, state_.SystemArray[Adr].Status));
}

PanelCommands::Outcome PanelCommands::chosenPanel() const
{
    const int address = selection_.panel();
    if (address != PanelSelection::NoPanel)
        return { true, address, 0, {} };
    if (!selection_.conversionError().isEmpty())
        return { false, 0, 0, selection_.conversionError() };
    return { false, 0, 0, QStringLiteral("'%1' is not the address of a panel").arg(selection_.text()) };
}

PanelCommands::Outcome PanelCommands::SettZel18Knapp(int n)
{
    Outcome outcome = chosenPanel();
    if (!outcome.ok)
        return outcome;
    state_.SystemArray[outcome.address].Status = n;
    outcome.value = n;
    OppdaterEnhet(outcome.address);
    return outcome;
}

PanelCommands::Outcome PanelCommands::stepTuner(int step)
{
    Outcome outcome = chosenPanel();
    if (!outcome.ok)
        return outcome;
    TSystemRecord &record = state_.SystemArray[outcome.address];
    if (record.Navn.text() != Zel11)
        return { false, outcome.address, 0, {} }; // not a tuner: nothing to say, nothing done
    record.Status = selection_.stepZel11APos(step);
    outcome.value = record.Status;
    OppdaterEnhet(outcome.address);
    return outcome;
}

PanelCommands::Outcome PanelCommands::recallPreset(int tunerIndex, int preset, int shownAddress)
{
    const TTunerRecord &tuner = state_.TunerArray[tunerIndex];
    const int value = tuner.Buttons[preset - 1].Verdi;
    if (!statusFitsModel(Zel11, value)) {
        return { false, tuner.Adresse, value,
            QStringLiteral("Preset %1 holds %2, which is no tuner setting (0 to 255): nothing was sent.")
                .arg(preset)
                .arg(value) };
    }
    if (tuner.Adresse == shownAddress)
        selection_.setZel11APos(value);
    channel_.writeDirect(composeSetCommand(tuner.Adresse, value));
    return { true, tuner.Adresse, value, {} };
}

bool PanelCommands::applyButtonCaption(
    const QString &groupCaption, int n, const QString &text, QString *errorString)
{
    const qsizetype prefix = groupCaption.indexOf(QStringLiteral("0x"));
    const Conversion address = HexToInt(prefix < 0 ? QString() : groupCaption.sliced(prefix));
    if (!address.ok || !hasRecord(address.value) || n < 1 || n > 8)
        return true; // no caption names a button of a record: nothing changes
    state_.SystemArray[address.value].BtnTxt[n - 1].setText(text);

    const ClientFiles files = state_.files();
    if (!QFileInfo::exists(files.currentSetupPath()))
        return true;
    const FileOutcome saved = files.saveCurrentSetup(state_.SystemArray);
    if (!saved.ok && errorString)
        *errorString = saved.error;
    return saved.ok;
}

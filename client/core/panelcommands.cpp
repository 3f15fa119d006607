/*
 * Decides whether a panel may be sent a value, and sends it. The check methods send nothing and
 * change nothing; they return an Outcome whose address and value the caller can pass on to
 * sendValue() or sendPreset(), which test neither. checkTunerWithPresets() is the exception: its
 * value is an index for checkPreset(), not a setting. Session state and channel are held by
 * reference, so both must outlive this object.
 */
#include "client/core/panelcommands.h"

#include "client/core/clientstate.h"
#include "client/core/commandchannel.h"
#include "client/protocol/buscommands.h"

#include <QFileInfo>

#include <algorithm>

PanelCommands::PanelCommands(ClientState &state, CommandChannel &channel)
    : state_(state)
    , channel_(channel)
{
}

void PanelCommands::OppdaterEnhet(int Adr)
{
    // Adr indexes SystemArray directly, so it must be the address of a record. The value sent is
    // whatever Status holds at this moment.
    channel_.sendWithTxEntry(composeSetCommand(Adr, state_.SystemArray[Adr].Status));
}

void PanelCommands::sendValue(int address, int value)
{
    channel_.sendWithTxEntry(composeSetCommand(address, value));
}

QString PanelCommands::silentPanelMessage(int address)
{
    return QStringLiteral("Panel 0x%1 did not answer its last query: nothing was sent. Scan to try it again.")
        .arg(hex2(address));
}

PanelCommands::Outcome PanelCommands::checkValue(int address, int value) const
{
    // Must come first: the address indexes SystemArray below.
    if (!hasRecord(address))
        return { false, address, value,
            QStringLiteral("0x%1 is not the address of a panel").arg(hex2(address)) };
    const QString model = state_.SystemArray[address].Navn.text();
    if (!statusFitsModel(model, value)) {
        // A record may have no model name yet; the message then gives the address alone instead of
        // empty brackets.
        const QString panel = model.isEmpty() ? hexAddress(address)
                                              : QStringLiteral("%1 (%2)").arg(hexAddress(address), model);
        return { false, address, value,
            QStringLiteral("Panel %1 does not take the value %2: nothing was sent.").arg(panel).arg(value) };
    }
    return { true, address, value, {} };
}

PanelCommands::Outcome PanelCommands::checkInUse(int address) const
{
    // Refuses only a record that is not in use. An address without a record gets ok here;
    // checkValue() is the one that refuses it.
    if (hasRecord(address) && !state_.SystemArray[address].I_bruk)
        return { false, address, 0,
            QStringLiteral("There is no panel %1 on the bus.").arg(hexAddress(address)) };
    return { true, address, 0, {} };
}

PanelCommands::Outcome PanelCommands::checkTunerWithPresets(int address) const
{
    // The order matters: hasRecord() guards the two array reads after it.
    const bool tuner = hasRecord(address) && state_.SystemArray[address].I_bruk
        && state_.SystemArray[address].Navn.text() == Zel11;
    // TunerNr counts from 1 and 0 stands for no tuner, while the index returned counts from 0:
    // TunerNr 3 gives value 2, which checkPreset() shows again as tuner 3.
    const int tunerNr = tuner ? state_.SystemArray[address].TunerNr : 0;
    if (tunerNr < 1 || tunerNr > TunerRecordCount)
        return { false, address, 0,
            QStringLiteral("Panel %1 is no tuner with presets.").arg(hexAddress(address)) };
    return { true, address, tunerNr - 1, {} };
}

PanelCommands::Outcome PanelCommands::checkStepFromAnswer(int address, int step) const
{
    if (!hasRecord(address) || !state_.SystemArray[address].I_bruk
        || state_.SystemArray[address].Navn.text() != Zel11)
        return { false, address, 0, QStringLiteral("Panel 0x%1 is no tuner.").arg(hex2(address)) };
    const std::optional<int> value = state_.panelValue(address);
    if (!value) {
        return { false, address, 0,
            QStringLiteral("Tuner 0x%1 has not answered: its setting is unknown, so there is no step from "
                           "it. Nothing was sent.")
                .arg(hex2(address)) };
    }
    // At a limit the step still succeeds with the limit itself: 250 + 16 gives 255, and 5 - 16
    // gives 0.
    return { true, address, std::clamp(*value + step, 0, 255), {} };
}

PanelCommands::Outcome PanelCommands::checkPreset(int tunerIndex, int preset) const
{
    // Tested before the preset, because the refusal of a bad preset already reads this tuner's
    // address.
    if (tunerIndex < 0 || tunerIndex >= TunerRecordCount)
        return { false, 0, 0, QStringLiteral("There is no tuner %1.").arg(tunerIndex + 1) };
    if (preset < 1 || preset > PresetsPerTuner) {
        return { false, state_.TunerArray[tunerIndex].Adresse, 0,
            QStringLiteral("There is no preset %1: a tuner has presets 1 to %2.")
                .arg(preset)
                .arg(PresetsPerTuner) };
    }
    const TTunerRecord &tuner = state_.TunerArray[tunerIndex];
    const TKnapperRecord &stored = tuner.Buttons[preset - 1];
    // A value of 0 alone does not mean empty: 0 under the default text is refused, but 0 under a
    // text of its own is a setting and goes on to the range check.
    const int value = stored.Verdi;
    // Recalling a preset nobody stored would send the tuner to 0.
    if (value == 0 && stored.Tekst.text() == defaultTunerPreset().Tekst.text()) {
        return { false, tuner.Adresse, value,
            QStringLiteral("Preset %1 of tuner %2 holds no setting: nothing was sent.")
                .arg(preset)
                .arg(tunerIndex + 1) };
    }
    if (!statusFitsModel(Zel11, value)) {
        return { false, tuner.Adresse, value,
            QStringLiteral("Preset %1 holds %2, which is no tuner setting (0 to 255): nothing was sent.")
                .arg(preset)
                .arg(value) };
    }
    return { true, tuner.Adresse, value, {} };
}

void PanelCommands::sendPreset(int address, int value)
{
    channel_.writeDirect(composeSetCommand(address, value));
}

bool PanelCommands::applyButtonCaption(int address, int n, const QString &text, QString *errorString)
{
    // n counts from 1 and BtnTxt from 0, so n = 8 writes BtnTxt[7].
    if (!hasRecord(address) || n < 1 || n > 8)
        return true; // no caption names a button of a record: nothing changes
    state_.SystemArray[address].BtnTxt[n - 1].setText(text);

    const ClientFiles files = state_.files();
    if (!QFileInfo::exists(files.currentSetupPath()))
        return true;
    const FileOutcome saved = files.saveCurrentSetup(state_.SystemArray);
    // The reason is written only on failure, so the caller's string keeps its old content
    // otherwise; a null errorString is allowed.
    if (!saved.ok && errorString)
        *errorString = saved.error;
    return saved.ok;
}

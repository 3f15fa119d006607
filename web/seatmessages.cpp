/*
 * Translates between the page's JSON messages and the program's own types. A browser's message is
 * tested in a fixed order: size, JSON form, id, command, field names, then values. The id is read
 * early so that later refusals can carry it back. Two tables drive this, commandForms for the
 * fields a command takes and fieldRanges for the values a field may have. In the other direction,
 * the message functions build an object from ClientState or their arguments and return it as
 * compact JSON, changing nothing.
 */
#include "web/seatmessages.h"

#include "client/core/clientstate.h"
#include "client/protocol/buscommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

// One command of the page. Its fields are both the only ones allowed and all required.
struct CommandForm {
    QString name;
    SeatCommand command;
    QStringList fields; // besides "command" and "id"
};

// A new field named here also needs a line in fieldRanges and a branch in readBrowserRequest.
// Without the line it would be accepted by name, but its value never read.
const QList<CommandForm> &commandForms()
{
    static const QList<CommandForm> forms {
        { QStringLiteral("set"), SeatCommand::Set, { QStringLiteral("address"), QStringLiteral("value") } },
        { QStringLiteral("step"), SeatCommand::Step, { QStringLiteral("address"), QStringLiteral("step") } },
        { QStringLiteral("preset"), SeatCommand::Preset,
            { QStringLiteral("address"), QStringLiteral("preset") } },
        { QStringLiteral("replay"), SeatCommand::Replay, { QStringLiteral("button") } },
        { QStringLiteral("scan"), SeatCommand::Scan, {} },
    };
    return forms;
}

// A JSON number that is a whole number within [low, high].
std::optional<qint64> integerIn(const QJsonValue &value, qint64 low, qint64 high)
{
    // A missing field arrives as an undefined value and stops here, as does a number written as a
    // string, such as "5".
    if (!value.isDouble())
        return std::nullopt;
    // JSON numbers arrive as doubles, so 5.0 is accepted like 5, while 5.5 is refused. The range
    // is tested before the conversion, because converting a double that does not fit in the
    // integer type is undefined.
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < double(low)
        || number > double(high))
        return std::nullopt;
    return qint64(number);
}

struct FieldRange {
    QString field;
    qint64 low;
    qint64 high;
    QString words; // what the field must be, for the error
};

// The range for "step" is wider than its words: it lets 5 through, and readBrowserRequest narrows
// it afterwards.
const QList<FieldRange> &fieldRanges()
{
    static const QList<FieldRange> ranges {
        { QStringLiteral("address"), 0, 127, QStringLiteral("a bus address from 0 to 127") },
        { QStringLiteral("value"), 0, 255, QStringLiteral("a value from 0 to 255") },
        { QStringLiteral("step"), -16, 16, QStringLiteral("16, 1, -1 or -16") },
        { QStringLiteral("preset"), 1, 48, QStringLiteral("a preset from 1 to 48") },
        { QStringLiteral("button"), 0, 19, QStringLiteral("a user button from 0 to 19") },
    };
    return ranges;
}

BrowserRequestReading refused(const QString &error, std::optional<qint64> id = std::nullopt)
{
    return { std::nullopt, error, id };
}

// QJsonObject keeps its keys sorted, so fields leave in alphabetical order and not in the order
// they are listed in the functions below.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A panel's value as it last answered; null until it has answered since the last scan or load.
QJsonValue statusValue(const ClientState &state, int address)
{
    return state.known(address) ? QJsonValue(state.SystemArray[address].Status) : QJsonValue();
}

// There is no default case, so a compiler that warns about unhandled enumerators will point here
// when a kind is added.
QString kindWord(PanelKind kind)
{
    switch (kind) {
    case PanelKind::Router:
        return QStringLiteral("router");
    case PanelKind::Switch:
        return QStringLiteral("switch");
    case PanelKind::Tuner:
        return QStringLiteral("tuner");
    case PanelKind::Silent:
        return QStringLiteral("silent");
    case PanelKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The address must be a valid index of SystemArray, as it is not tested here. The kind is worked
// out from the model's name on each call and decides which optional fields follow.
QJsonObject panelObject(const ClientState &state, int address)
{
    const TSystemRecord &record = state.SystemArray[address];
    const QString model = record.Navn.text();
    const PanelKind kind = kindOfModel(model);
    QJsonObject panel {
        { QStringLiteral("address"), address },
        { QStringLiteral("addressText"), hexAddress(address) },
        { QStringLiteral("model"), model },
        { QStringLiteral("kind"), kindWord(kind) },
        { QStringLiteral("name"), longNameOfModel(model) },
        { QStringLiteral("description"), record.BrukerDef.text() },
        { QStringLiteral("status"), statusValue(state, address) },
    };
    if (kind == PanelKind::Router || kind == PanelKind::Switch) {
        QJsonArray labels;
        for (const auto &label : record.BtnTxt)
            labels.append(label.text());
        panel.insert(QStringLiteral("labels"), labels);
    }
    if (kind == PanelKind::Tuner) {
        // The record counts tuners from 1, with TunerArray one lower. A number outside the array
        // becomes 0, and the panel is then sent with "tuner" 0 and no "presets".
        const int tuner = record.TunerNr >= 1 && record.TunerNr <= TunerRecordCount ? record.TunerNr : 0;
        panel.insert(QStringLiteral("tuner"), tuner);
        if (tuner != 0) {
            QJsonArray presets;
            const TTunerRecord &presetsOfTuner = state.TunerArray[tuner - 1];
            for (int preset = 1; preset <= PresetsPerTuner; ++preset) {
                // Preset 1 is Buttons[0]; the page sees the number counted from 1, as it sends it
                // back in a "preset" command.
                const TKnapperRecord &entry = presetsOfTuner.Buttons[preset - 1];
                presets.append(QJsonObject { { QStringLiteral("preset"), preset },
                    { QStringLiteral("text"), entry.Tekst.text() },
                    { QStringLiteral("value"), entry.Verdi } });
            }
            panel.insert(QStringLiteral("presets"), presets);
        }
    }
    return panel;
}

} // namespace

BrowserRequestReading readBrowserRequest(QByteArrayView message)
{
    // Tested before the message is copied and parsed, so an oversized one costs neither. Exactly
    // MaxBrowserMessageBytes is still accepted.
    if (message.size() > MaxBrowserMessageBytes)
        return refused(QStringLiteral("The message is larger than %1 bytes.").arg(MaxBrowserMessageBytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refused(QStringLiteral("The message is not a JSON object."));
    const QJsonObject object = document.object();

    // Leaving the id out is allowed, but an id that is present must be good: null, -1 or 1.5
    // refuses the whole message, and that refusal has no id to carry.
    std::optional<qint64> id;
    if (object.contains(u"id")) {
        id = integerIn(object.value(u"id"), 0, std::numeric_limits<qint32>::max());
        if (!id)
            return refused(QStringLiteral("The id must be a whole number from 0 to 2147483647."));
    }
    const QJsonValue commandName = object.value(u"command");
    // Points into the static list, so it stays valid for the whole call. It stays null when
    // "command" is missing, not a string or not in the list.
    const CommandForm *form = nullptr;
    for (const CommandForm &candidate : commandForms()) {
        if (commandName.isString() && commandName.toString() == candidate.name)
            form = &candidate;
    }
    if (!form)
        return refused(QStringLiteral("Unknown command."), id);
    // Extra fields are refused, not ignored: "scan" with an "address" fails. The key comes from
    // the browser, so only its first 40 characters are repeated.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != u"command" && it.key() != u"id" && !form->fields.contains(it.key()))
            return refused(
                QStringLiteral("The command %1 takes no field \"%2\".").arg(form->name, it.key().left(40)),
                id);
    }

    BrowserRequest request;
    request.command = form->command;
    request.id = id;
    for (const FieldRange &range : fieldRanges()) {
        if (!form->fields.contains(range.field))
            continue;
        const std::optional<qint64> number = integerIn(object.value(range.field), range.low, range.high);
        if (!number)
            return refused(QStringLiteral("\"%1\" must be %2.").arg(range.field, range.words), id);
        // Every range in the table lies well within int, so nothing is cut off.
        const int value = int(*number);
        // The last branch takes any field not named above it, which is only "button" with the
        // present table. A new field needs a branch of its own before it.
        if (range.field == u"address")
            request.address = value;
        else if (range.field == u"value")
            request.value = value;
        else if (range.field == u"step")
            request.step = value;
        else if (range.field == u"preset")
            request.preset = value;
        else
            request.button = value;
    }
    // The table's range runs from -16 to 16, so values such as 0 or 5 get this far and are refused
    // here.
    if (form->command == SeatCommand::Step && std::abs(request.step) != 1 && std::abs(request.step) != 16)
        return refused(QStringLiteral("\"step\" must be 16, 1, -1 or -16."), id);
    return { request, {}, id };
}

QByteArray helloMessage(const QString &user, const QString &role, qint64 idleSeconds)
{
    return compact({ { QStringLiteral("type"), QStringLiteral("hello") },
        { QStringLiteral("interface"), SeatInterfaceVersion }, { QStringLiteral("user"), user },
        { QStringLiteral("role"), role }, { QStringLiteral("idleSeconds"), idleSeconds } });
}

QByteArray bridgeMessage(BridgeState state, const QString &text)
{
    return compact({ { QStringLiteral("type"), QStringLiteral("bridge") },
        { QStringLiteral("state"), bridgeStateName(state) }, { QStringLiteral("text"), text } });
}

// A full picture, with the panels in order of address. Index 0 is passed over whatever its record
// holds.
QByteArray panelsMessage(const ClientState &state, bool scanning)
{
    QJsonArray panels;
    for (int address = 1; address < SystemRecordCount; ++address) {
        if (state.SystemArray[address].I_bruk)
            panels.append(panelObject(state, address));
    }
    QJsonArray buttons;
    for (int index = 0; index < MaxUsrBtns; ++index) {
        // The index sent as "button" counts from 0, like the one a "replay" command names.
        const TUsrBtnType &button = state.UsrButtons[index];
        if (button.InUse) {
            buttons.append(QJsonObject { { QStringLiteral("button"), index },
                { QStringLiteral("caption"), button.ButtonText.text() } });
        }
    }
    return compact(
        { { QStringLiteral("type"), QStringLiteral("panels") }, { QStringLiteral("panels"), panels },
            { QStringLiteral("buttons"), buttons }, { QStringLiteral("scanning"), scanning } });
}

// Addresses without a record are skipped before statusValue indexes the array. The rest keep the
// order they were given in, repeats included, and the list may end up empty.
QByteArray statusMessage(const ClientState &state, const QList<int> &addresses)
{
    QJsonArray panels;
    for (const int address : addresses) {
        if (hasRecord(address)) {
            panels.append(QJsonObject { { QStringLiteral("address"), address },
                { QStringLiteral("status"), statusValue(state, address) } });
        }
    }
    return compact(
        { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("panels"), panels } });
}

QByteArray resultMessage(std::optional<qint64> id, int value)
{
    QJsonObject object { { QStringLiteral("type"), QStringLiteral("result") }, { QStringLiteral("ok"), true },
        { QStringLiteral("value"), value } };
    // Without an id the key is left out altogether, not sent as null.
    if (id)
        object.insert(QStringLiteral("id"), *id);
    return compact(object);
}

// Shares its type with resultMessage; the page tells them apart by "ok", and finds "error" here in
// place of "value".
QByteArray failedResultMessage(std::optional<qint64> id, const QString &error)
{
    QJsonObject object { { QStringLiteral("type"), QStringLiteral("result") },
        { QStringLiteral("ok"), false }, { QStringLiteral("error"), error } };
    if (id)
        object.insert(QStringLiteral("id"), *id);
    return compact(object);
}

QByteArray errorMessage(const QString &error, std::optional<qint64> id)
{
    QJsonObject object { { QStringLiteral("type"), QStringLiteral("error") },
        { QStringLiteral("error"), error } };
    if (id)
        object.insert(QStringLiteral("id"), *id);
    return compact(object);
}

// Carries no id, so nothing in it ties it to a request.
QByteArray problemMessage(const QString &text)
{
    return compact(
        { { QStringLiteral("type"), QStringLiteral("problem") }, { QStringLiteral("text"), text } });
}

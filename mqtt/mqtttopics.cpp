/*
 * Builds a station's MQTT topic names, reads command topics back into commands, checks payloads,
 * and turns the client's state into JSON for panels, command results and Home Assistant discovery.
 * The functions keep nothing between calls but compiled patterns, and only read the ClientState
 * they are given. commandOfTopic() takes apart the command topics that the MqttTopics builders put
 * together, so the two must change together. payloadProblem() is the general check on a payload
 * and decimalPayload() the narrower one. discoveryConfigs() takes its topics from the same
 * builders.
 */
#include "mqtt/mqtttopics.h"

#include "client/core/clientstate.h"
#include "client/protocol/buscommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so equal content gives equal bytes whatever the order of
    // insertion.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A preset nobody stored holds the default caption and 0: recalling it would send the tuner to 0.
bool presetHoldsSetting(const TKnapperRecord &preset)
{
    // Both parts must match the default: a preset with value 0 but a caption of its own counts as
    // stored, and so does one with the default caption and another value.
    return !(preset.Verdi == 0 && preset.Tekst.text() == defaultTunerPreset().Tekst.text());
}

// The record's tuner number counts from 1, and 0 stands for a number out of range. Callers must
// test for 0 before they index TunerArray with the result less one.
int tunerOf(const TSystemRecord &record)
{
    return record.TunerNr >= 1 && record.TunerNr <= TunerRecordCount ? record.TunerNr : 0;
}

// A preset's caption on one line: its two lines are kept apart by a line feed in the record.
QString presetCaption(const TKnapperRecord &preset)
{
    return preset.Tekst.text().simplified();
}

// Falls back from the user's description to the model's long name and then to "Panel". The last
// two get the address added, as in "Panel 0x0A", so that panels of one model can be told apart.
QString panelTitle(const TSystemRecord &record, int address)
{
    const QString description = record.BrukerDef.text().simplified();
    if (!description.isEmpty())
        return description;
    const QString name = longNameOfModel(record.Navn.text());
    return QStringLiteral("%1 %2").arg(name.isEmpty() ? QStringLiteral("Panel") : name, hexAddress(address));
}

} // namespace

namespace MqttTopics {

// The station goes in unchecked: it must already be a valid station ID, as a '/' or a wildcard in
// it would change the levels of each topic built on this one.
QString root(const QString &station)
{
    return QStringLiteral("zelmora/") + station;
}

QString availability(const QString &station)
{
    return root(station) + QStringLiteral("/availability");
}

QString bridge(const QString &station)
{
    return root(station) + QStringLiteral("/bridge");
}

QString result(const QString &station)
{
    return root(station) + QStringLiteral("/result");
}

QString scan(const QString &station)
{
    return root(station) + QStringLiteral("/scan");
}

QString panel(const QString &station, int address)
{
    return root(station) + QStringLiteral("/panel/") + hexAddress(address);
}

QString panelValue(const QString &station, int address)
{
    return panel(station, address) + QStringLiteral("/value");
}

QString panelSet(const QString &station, int address)
{
    return panel(station, address) + QStringLiteral("/set");
}

QString panelPreset(const QString &station, int address)
{
    return panel(station, address) + QStringLiteral("/preset");
}

QString buttonPress(const QString &station, int number)
{
    return root(station) + QStringLiteral("/button/%1/press").arg(number);
}

// Each '+' matches one whole level, whatever it holds, so these filters also bring in topics such
// as "panel/0xFF/set". commandOfTopic() has to turn those away.
QStringList commandFilters(const QString &station)
{
    return { root(station) + QStringLiteral("/panel/+/set"),
        root(station) + QStringLiteral("/panel/+/preset"), root(station) + QStringLiteral("/button/+/press"),
        scan(station) };
}

} // namespace MqttTopics

std::optional<MqttCommandTopic> commandOfTopic(const QString &station, const QString &topic)
{
    // The closing slash is part of the comparison, so station "hall" does not take topics of
    // "hall2" as its own.
    const QString prefix = MqttTopics::root(station) + u'/';
    if (!topic.startsWith(prefix))
        return std::nullopt;
    // Empty levels are kept by the split: "panel//set" still has three levels and fails on its
    // address, while "panel/0x0A/set/" has four and fails on the count.
    const QStringList levels = topic.mid(prefix.size()).split(u'/');
    if (levels == QStringList { QStringLiteral("scan") })
        return MqttCommandTopic { MqttCommand::Scan };
    if (levels.size() != 3)
        return std::nullopt;
    if (levels[0] == u"panel") {
        // The first digit stops at 7, so addresses run from 0x00 to 0x7F. A match says nothing
        // about whether a panel is in use there.
        static const QRegularExpression address(QStringLiteral("^0x[0-7][0-9A-F]$"));
        if (!address.match(levels[1]).hasMatch())
            return std::nullopt;
        // The pattern has already vouched for the digits, so no conversion flag is needed; "0x1F"
        // gives 31.
        const int number = levels[1].mid(2).toInt(nullptr, 16);
        if (levels[2] == u"set")
            return MqttCommandTopic { MqttCommand::Set, number };
        if (levels[2] == u"preset")
            return MqttCommandTopic { MqttCommand::Preset, number };
        return std::nullopt;
    }
    if (levels[0] == u"button" && levels[2] == u"press") {
        // The three alternatives cover 1 to 9, 10 to 19 and 20, so "0", "01" and "21" are refused.
        static const QRegularExpression button(QStringLiteral("^([1-9]|1[0-9]|20)$"));
        if (!button.match(levels[1]).hasMatch())
            return std::nullopt;
        return MqttCommandTopic { MqttCommand::Press, -1, levels[1].toInt() };
    }
    return std::nullopt;
}

QString payloadProblem(const QByteArray &payload)
{
    if (payload.size() > MaxCommandPayload)
        return QStringLiteral("The payload is longer than %1 bytes: nothing was sent.")
            .arg(MaxCommandPayload);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned they fail the upper one. An empty payload passes, which the commands that take any
    // payload rely on.
    if (!std::all_of(payload.cbegin(), payload.cend(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return QStringLiteral("The payload is not printable text: nothing was sent.");
    return {};
}

PayloadNumber decimalPayload(const QByteArray &payload, int low, int high, const QString &what)
{
    const auto refused = [&] {
        return PayloadNumber { std::nullopt,
            QStringLiteral("The payload must be %1, a decimal number from %2 to %3: nothing was sent.")
                .arg(what)
                .arg(low)
                .arg(high) };
    };
    // Three digits at most keep toInt() from overflowing. The empty payload needs its own test
    // because all_of is true for no characters. "0" passes, "007" does not.
    if (payload.isEmpty() || payload.size() > 3 || (payload.size() > 1 && payload.startsWith('0'))
        || !std::all_of(payload.cbegin(), payload.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return refused();
    const int number = payload.toInt();
    if (number < low || number > high)
        return refused();
    return { number, {} };
}

// The address is used as an index into SystemArray without a check, so the caller must pass one
// that lies within it.
QByteArray panelJson(const ClientState &state, int address)
{
    const TSystemRecord &record = state.SystemArray[address];
    const QString model = record.Navn.text();
    const PanelKind kind = kindOfModel(model);
    // Without a value the key stays in the object as null, so a reader can tell "unknown" from a
    // real 0.
    const std::optional<int> value = state.panelValue(address);
    const QDateTime lastReply = state.lastReply(address);
    QJsonObject panel {
        { QStringLiteral("address"), hexAddress(address) },
        { QStringLiteral("model"), model },
        { QStringLiteral("name"), longNameOfModel(model) },
        { QStringLiteral("description"), record.BrukerDef.text() },
        { QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue() },
        { QStringLiteral("lastReply"),
            lastReply.isValid() ? QJsonValue(lastReply.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue() },
    };
    // Labels stand in button order and as the record holds them, line feeds included;
    // discoveryConfigs() puts them on one line instead.
    if (kind == PanelKind::Router || kind == PanelKind::Switch) {
        QJsonArray labels;
        for (const auto &label : record.BtnTxt)
            labels.append(label.text());
        panel.insert(QStringLiteral("labels"), labels);
    }
    if (kind == PanelKind::Tuner) {
        const int tuner = tunerOf(record);
        // A tuner number out of range gives null here and an empty preset list, so both keys are
        // present for each tuner panel.
        panel.insert(QStringLiteral("tuner"), tuner == 0 ? QJsonValue() : QJsonValue(tuner));
        QJsonArray presets;
        if (tuner != 0) {
            const TTunerRecord &presetsOfTuner = state.TunerArray[tuner - 1];
            // Presets without a setting are left out, so a place in the array is not the preset's
            // number: with only 1 and 5 stored, the second object carries "preset" 5.
            for (int preset = 1; preset <= PresetsPerTuner; ++preset) {
                const TKnapperRecord &entry = presetsOfTuner.Buttons[preset - 1];
                if (presetHoldsSetting(entry)) {
                    presets.append(QJsonObject { { QStringLiteral("preset"), preset },
                        { QStringLiteral("text"), presetCaption(entry) },
                        { QStringLiteral("value"), entry.Verdi } });
                }
            }
        }
        panel.insert(QStringLiteral("presets"), presets);
    }
    return compact(panel);
}

QByteArray resultJson(
    const QString &topic, const QByteArray &payload, bool ok, int value, const QString &error)
{
    // The payload as text for JSON; one that is not printable ASCII is shown escaped, as the log shows it.
    QString shown;
    // The cut keeps the result short even for a payload refused for its length. A backslash is
    // escaped too, as \x5c, so a typed "\x0a" cannot be mistaken for a line feed byte. The cast to
    // uchar keeps high bytes at two digits.
    for (const char c : payload.left(MaxCommandPayload)) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    QJsonObject object { { QStringLiteral("topic"), topic }, { QStringLiteral("payload"), shown },
        { QStringLiteral("ok"), ok } };
    // The object carries either a value or an error, never both; the argument that does not apply
    // is ignored.
    if (ok)
        object.insert(QStringLiteral("value"), value);
    else
        object.insert(QStringLiteral("error"), error);
    return compact(object);
}

// Lists the bridge first, then the panels in use, each tuner followed by its preset buttons, and
// last the user buttons. Read-only settings leave out whatever would send a command.
QList<DiscoveryConfig> discoveryConfigs(const DiscoverySettings &settings, const ClientState &state)
{
    const QString &station = settings.station;
    const QString node = QStringLiteral("zelmora_") + station;
    const QJsonObject device { { QStringLiteral("identifiers"), QJsonArray { node } },
        { QStringLiteral("name"), QStringLiteral("Zelmora %1").arg(station) },
        { QStringLiteral("manufacturer"), QStringLiteral("Zelmora") },
        { QStringLiteral("model"), QStringLiteral("Panel bus") } };
    QList<DiscoveryConfig> configs;
    // Adds what the entities have in common. The entity is taken by value, so the caller's copy
    // stays as it was. IDs are built from the object name, not the caption, so renaming a panel
    // keeps its identity. For station "hall" a router at 0x0A gets
    // "homeassistant/select/zelmora_hall/panel_0x0A/config" under the default prefix.
    const auto add = [&](const QString &component, const QString &object, QJsonObject entity) {
        entity.insert(QStringLiteral("unique_id"), node + u'_' + object);
        entity.insert(QStringLiteral("object_id"), node + u'_' + object);
        entity.insert(QStringLiteral("device"), device);
        entity.insert(QStringLiteral("availability_topic"), MqttTopics::availability(station));
        entity.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        entity.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        configs.append({ QStringLiteral("%1/%2/%3/%4/config").arg(settings.prefix, component, node, object),
            compact(entity) });
    };

    add(QStringLiteral("binary_sensor"), QStringLiteral("bridge"),
        { { QStringLiteral("name"), QStringLiteral("Bridge connection") },
            { QStringLiteral("device_class"), QStringLiteral("connectivity") },
            { QStringLiteral("state_topic"), MqttTopics::bridge(station) },
            // The bridge topic says connecting and lost apart; either is off.
            { QStringLiteral("value_template"),
                QStringLiteral("{{ 'connected' if value == 'connected' else 'off' }}") },
            { QStringLiteral("payload_on"), QStringLiteral("connected") },
            { QStringLiteral("payload_off"), QStringLiteral("off") } });

    // Starts at 1, so record 0 is never announced.
    for (int address = 1; address < SystemRecordCount; ++address) {
        const TSystemRecord &record = state.SystemArray[address];
        if (!record.I_bruk)
            continue;
        const PanelKind kind = kindOfModel(record.Navn.text());
        const QString object = QStringLiteral("panel_") + hexAddress(address);
        QJsonObject entity { { QStringLiteral("name"), panelTitle(record, address) },
            { QStringLiteral("state_topic"), MqttTopics::panelValue(station, address) } };
        // The unique ID is the same in both modes but the component in the config topic is not: a
        // router is a "sensor" here and a "select" otherwise.
        if (settings.readOnly) {
            if (kind == PanelKind::Router || kind == PanelKind::Switch || kind == PanelKind::Tuner)
                add(QStringLiteral("sensor"), object, entity);
            continue;
        }
        if (kind == PanelKind::Router || kind == PanelKind::Switch) {
            // Options "1: label" .. "8: label": never empty, never two alike whatever the labels are,
            // and the number they begin with is what the set topic takes.
            QJsonArray options;
            for (int n = 1; n <= 8; ++n)
                options.append(QStringLiteral("%1: %2").arg(n).arg(record.BtnTxt[n - 1].text().simplified()));
            // The JSON array is pasted into the template as a list literal, so quotes inside
            // labels arrive already escaped.
            const QString optionList
                = QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
            entity.insert(QStringLiteral("command_topic"), MqttTopics::panelSet(station, address));
            entity.insert(QStringLiteral("options"), options);
            // int(0) turns an empty or non-numeric value into 0, which fails the range test and
            // gives an empty string. Value 3 picks options[2], the text beginning "3:".
            entity.insert(QStringLiteral("value_template"),
                QStringLiteral("{% set options = %1 %}{{ options[value | int - 1] if value | int(0) >= 1 and "
                               "value | int(0) <= 8 else '' }}")
                    .arg(optionList));
            // Sends the part before the first colon, so "3: Studio" becomes "3" and a colon inside
            // the label does no harm.
            entity.insert(QStringLiteral("command_template"), QStringLiteral("{{ value.split(':')[0] }}"));
            add(QStringLiteral("select"), object, entity);
        } else if (kind == PanelKind::Tuner) {
            entity.insert(QStringLiteral("command_topic"), MqttTopics::panelSet(station, address));
            entity.insert(QStringLiteral("min"), 0);
            entity.insert(QStringLiteral("max"), 255);
            entity.insert(QStringLiteral("step"), 1);
            entity.insert(QStringLiteral("mode"), QStringLiteral("box"));
            add(QStringLiteral("number"), object, entity);
            const int tuner = tunerOf(record);
            // A panel without a valid tuner number keeps its number entity but gets no preset
            // buttons.
            if (tuner == 0)
                continue;
            for (int preset = 1; preset <= PresetsPerTuner; ++preset) {
                const TKnapperRecord &entry = state.TunerArray[tuner - 1].Buttons[preset - 1];
                if (!presetHoldsSetting(entry))
                    continue;
                const QString caption = presetCaption(entry);
                // The preset buttons of a panel share one command topic, and the payload tells
                // them apart: preset 5 sends "5".
                add(QStringLiteral("button"), QStringLiteral("%1_preset_%2").arg(object).arg(preset),
                    { { QStringLiteral("name"),
                          QStringLiteral("%1 preset %2%3")
                              .arg(panelTitle(record, address))
                              .arg(preset)
                              .arg(caption.isEmpty() ? QString() : QStringLiteral(" ") + caption) },
                        { QStringLiteral("command_topic"), MqttTopics::panelPreset(station, address) },
                        { QStringLiteral("payload_press"), QString::number(preset) } });
            }
        }
    }
    // Object names and press topics count from 1, so index 0 becomes "button_1", the numbering
    // commandOfTopic() reads. The payload carries no meaning, as the topic already names the
    // button.
    if (!settings.readOnly) {
        for (int index = 0; index < MaxUsrBtns; ++index) {
            const TUsrBtnType &button = state.UsrButtons[index];
            if (!button.InUse)
                continue;
            const QString caption = button.ButtonText.text().simplified();
            add(QStringLiteral("button"), QStringLiteral("button_%1").arg(index + 1),
                { { QStringLiteral("name"),
                      caption.isEmpty() ? QStringLiteral("User button %1").arg(index + 1) : caption },
                    { QStringLiteral("command_topic"), MqttTopics::buttonPress(station, index + 1) },
                    { QStringLiteral("payload_press"), QStringLiteral("PRESS") } });
        }
    }
    return configs;
}

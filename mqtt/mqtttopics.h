#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct ClientState;

// The topics of one station, zelmora/<station>/..., and what is published on them. A panel is named
// in a topic as the bus names it, "0x" and two upper-case hex digits ("0x0A"); a command topic
// naming it any other way is no command.
namespace MqttTopics {

QString root(const QString &station);
QString availability(const QString &station); // "online" / "offline", retained; the last will
QString bridge(const QString &station); // "connected", "connecting" or "lost", retained
QString result(const QString &station); // each command's end, not retained
QString scan(const QString &station); // command: a scan of the bus, any payload
QString panel(const QString &station, int address); // the panel's JSON, retained
QString panelValue(const QString &station, int address); // its value in decimal, retained; empty: unknown
QString panelSet(const QString &station, int address); // command: a value
QString panelPreset(const QString &station, int address); // command: a tuner preset 1..48
QString buttonPress(const QString &station, int number); // command: user button 1..20, any payload
// The filters zelmqtt subscribes to for its commands.
QStringList commandFilters(const QString &station);

} // namespace MqttTopics

enum class MqttCommand { Set, Preset, Press, Scan };

struct MqttCommandTopic {
    MqttCommand command = MqttCommand::Scan;
    int address = -1; // Set, Preset
    int button = 0; // Press: as numbered on the window, 1..20
};

// The command a topic of `station` names, nullopt for any other topic (another station's, a panel
// address in another form, a button out of 1..20).
std::optional<MqttCommandTopic> commandOfTopic(const QString &station, const QString &topic);

// What a command's payload may be: at most this many bytes of printable ASCII.
inline constexpr qsizetype MaxCommandPayload = 64;

// The payload as a decimal number from `low` to `high` (digits only, no sign, blank or leading
// zeros beyond one digit), or why it is not one, in words for the result.
struct PayloadNumber {
    std::optional<int> number;
    QString error;
};
PayloadNumber decimalPayload(const QByteArray &payload, int low, int high, const QString &what);
// Why a payload is refused before its topic's own rule: too long, or not printable ASCII. Empty
// when it may be read.
QString payloadProblem(const QByteArray &payload);

// The retained JSON of panel `address`: address, model, name, description, labels (routers and
// switches), tuner and its presets that hold a setting (tuners), value (null until it answers) and
// lastReply (UTC ISO time, null until it answers).
QByteArray panelJson(const ClientState &state, int address);
// A command's end on the result topic.
QByteArray resultJson(
    const QString &topic, const QByteArray &payload, bool ok, int value, const QString &error);

// Home Assistant's discovery: one device per station, an entity per panel in use, user button and
// the bridge connection.
struct DiscoveryConfig {
    QString topic; // <prefix>/<component>/zelmora_<station>/<object>/config
    QByteArray payload; // JSON
};
struct DiscoverySettings {
    QString station;
    QString prefix = QStringLiteral("homeassistant");
    bool readOnly = false; // entities that show and never command
};
QList<DiscoveryConfig> discoveryConfigs(const DiscoverySettings &settings, const ClientState &state);

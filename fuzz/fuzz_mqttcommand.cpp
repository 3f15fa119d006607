// A message from the broker, whatever its topic and payload hold: its first line is taken as the
// topic, the rest as the payload. What the reader takes as a command is within the ranges the
// gateway relies on and names the panel in the one form the topics use; a payload is read as a
// number only when it is printable, short and decimal.

#include "client/protocol/buscommands.h"
#include "fuzz/fuzzsupport.h"
#include "mqtt/mqtttopics.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString topic = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    const QByteArray payload = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);
    const QString station = QStringLiteral("st");

    if (const std::optional<MqttCommandTopic> command = commandOfTopic(station, topic)) {
        switch (command->command) {
        case MqttCommand::Set:
            FUZZ_CHECK(command->address >= 0 && command->address <= 127);
            FUZZ_CHECK(topic == MqttTopics::panelSet(station, command->address));
            break;
        case MqttCommand::Preset:
            FUZZ_CHECK(command->address >= 0 && command->address <= 127);
            FUZZ_CHECK(topic == MqttTopics::panelPreset(station, command->address));
            break;
        case MqttCommand::Press:
            FUZZ_CHECK(command->button >= 1 && command->button <= 20);
            FUZZ_CHECK(topic == MqttTopics::buttonPress(station, command->button));
            break;
        case MqttCommand::Scan:
            FUZZ_CHECK(topic == MqttTopics::scan(station));
            break;
        }
    }

    const QString problem = payloadProblem(payload);
    const bool printable
        = std::all_of(payload.cbegin(), payload.cend(), [](char c) { return c >= 0x20 && c < 0x7F; });
    FUZZ_CHECK(problem.isEmpty() == (payload.size() <= MaxCommandPayload && printable));
    const PayloadNumber number = decimalPayload(payload, 0, 255, QStringLiteral("a value"));
    FUZZ_CHECK(number.number.has_value() == number.error.isEmpty());
    if (number.number) {
        FUZZ_CHECK(*number.number >= 0 && *number.number <= 255);
        FUZZ_CHECK(problem.isEmpty());
        FUZZ_CHECK(payload == QByteArray::number(*number.number));
    }
    return 0;
}

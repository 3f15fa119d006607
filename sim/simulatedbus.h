#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The converter and the panels behind it, as the serial line sees them: lines in, replies out.
// Free of any I/O, so the simulator's behaviour can be checked line by line.

struct SimPanel {
    QString model; // "Zel0", "Zel11", "Zel15" or "Zel18"
    int value = 0; // router input, switch port or tuner setting; unused for Zel0
    bool silent = false; // named in the name reply, but never answers (powered down after a scan)
    bool operator==(const SimPanel &) const = default;
};

using SimPanels = QMap<int, SimPanel>; // by bus address, 1 to 127

inline constexpr char ConverterIdentification[] = "#Zelmora Converter 1.0\r\n";

struct PanelListParse {
    SimPanels panels;
    QString error; // empty when the list was read
};

// Reads "0x02:Zel15,0x03:Zel18:4,..." (address, model, optional initial value). An empty list is
// an empty bus. The first fault found ends the reading with a message naming the entry.
PanelListParse parsePanelList(const QString &list);

// Marks the panels of "0x05,0x07" silent; a message naming the entry when one is not a listed
// panel's address.
QString silencePanels(SimPanels &panels, const QString &list);

class SimulatedBus {
public:
    explicit SimulatedBus(SimPanels panels);

    // The reply to one received line (its line end, CR LF or LF, included or not), or an empty
    // array where the bus stays silent.
    QByteArray answer(QByteArray line);

    const SimPanels &panels() const { return panelsByAddress; }

private:
    QByteArray nameReply() const;
    QByteArray statusReplyOf(int address) const;
    QByteArray answerAddressed(int address, const QByteArray &command);

    SimPanels panelsByAddress;
};

// Cuts the received byte stream into lines ending in LF (a CR before it stays part of the line).
// A line that grows past maxLineLength without an LF is discarded, so a stream of garbage cannot
// eat memory.
class LineCollector {
public:
    static constexpr qsizetype maxLineLength = 16384;

    QList<QByteArray> feed(const QByteArray &bytes);
    // Bytes dropped as over-long since the last call.
    qsizetype takeDiscarded();

private:
    QByteArray pending;
    qsizetype discarded = 0;
};

// The bytes as one readable log line: CR and LF as \r and \n, other control and non-ASCII bytes
// as \xNN, and the backslash doubled.
QString printable(const QByteArray &bytes);

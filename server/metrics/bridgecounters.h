#pragma once

#include <QtGlobal>

#include <atomic>

// The bridge's running counts, made where each event happens and read by the metrics page. Some
// are counted on the clients' reader threads: each is a relaxed atomic, an increment that costs
// the relay no more than a plain one and that ThreadSanitizer sees.
struct BridgeCounters {
    using Count = std::atomic<quint64>;
    static void add(Count &count, quint64 amount = 1) { count.fetch_add(amount, std::memory_order_relaxed); }
    static quint64 read(const Count &count) { return count.load(std::memory_order_relaxed); }

    // Clients' bytes and line ends as they arrived, whatever became of them.
    Count bytesFromClients;
    Count linesFromClients;
    // The converter's lines (the identification included) and their bytes.
    Count bytesFromConverter;
    Count linesFromConverter;
    // Client line ends that never reached the converter: too much waited for the driver, or the
    // port was not open. Converter lines dropped as longer than the framer's bound.
    Count linesDroppedBacklog;
    Count linesDroppedPortClosed;
    Count linesDroppedOverlong;
    // The bytes of the client chunks behind the first two.
    Count bytesDroppedBacklog;
    Count bytesDroppedPortClosed;
    // Clients admitted to the relay, by how they speak.
    Count connectionsPlain;
    Count connectionsTls;
    // Connections turned away before they became clients.
    Count refusedNotAllowed;
    Count refusedHandshakeCrowd;
    Count handshakesSucceeded;
    Count handshakesFailed;
    Count handshakesGaveWay;
    // Clients cut off because too much waited to be sent to them.
    Count clientsCutOff;
};

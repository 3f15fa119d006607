/*
 * Renders the relay's figures as one page of Prometheus text and puts that page behind an HTTP
 * server. serveBridgeMetrics() hands MetricsServer a callback that runs for each GET of /metrics,
 * so bridgeMetricsText() reads the figures anew at every scrape and keeps nothing in between.
 * Event counts come from the atomics in BridgeCounters; the connected clients, port state,
 * reopenings and audit failures are asked of the relay directly.
 */
#include "server/metrics/bridgemetrics.h"

#include "common/prometheustext.h"
#include "server/relay/relayserver.h"
#include "server/serveroptions.h"

QByteArray bridgeMetricsText(const RelayServer &relay)
{
    const BridgeCounters &counts = relay.counters();
    // Each counter is loaded by itself with relaxed order while other threads may be adding, so
    // figures on one page can lie a few events apart and are no exact snapshot.
    const auto read = [](const BridgeCounters::Count &count) { return BridgeCounters::read(count); };
    PrometheusText page;

    // The format wants all lines of one metric in a single group, so a new sample belongs right
    // below its own family() call and repeats that name exactly.
    page.family("zelserver_clients", "gauge", u"Clients connected, by how they speak");
    const auto tls = quint64(relay.tlsClientCount());
    // clientCount() includes the TLS clients, so plain ones are the difference: 5 clients with 2
    // on TLS give 3. The subtraction is unsigned and relies on the TLS count never exceeding the
    // total.
    page.sample(
        "zelserver_clients", { { "kind", QStringLiteral("plain") } }, quint64(relay.clientCount()) - tls);
    page.sample("zelserver_clients", { { "kind", QStringLiteral("tls") } }, tls);
    page.family("zelserver_client_connections_total", "counter", u"Clients admitted, by how they speak");
    page.sample("zelserver_client_connections_total", { { "kind", QStringLiteral("plain") } },
        read(counts.connectionsPlain));
    page.sample("zelserver_client_connections_total", { { "kind", QStringLiteral("tls") } },
        read(counts.connectionsTls));

    page.family("zelserver_received_bytes_total", "counter",
        u"Bytes received from the clients (toward the converter) and from the converter (toward the "
        u"clients)");
    page.sample("zelserver_received_bytes_total", { { "from", QStringLiteral("clients") } },
        read(counts.bytesFromClients));
    page.sample("zelserver_received_bytes_total", { { "from", QStringLiteral("converter") } },
        read(counts.bytesFromConverter));
    page.family("zelserver_received_lines_total", "counter",
        u"Line ends received from the clients, and whole lines from the converter");
    page.sample("zelserver_received_lines_total", { { "from", QStringLiteral("clients") } },
        read(counts.linesFromClients));
    page.sample("zelserver_received_lines_total", { { "from", QStringLiteral("converter") } },
        read(counts.linesFromConverter));
    page.family("zelserver_dropped_lines_total", "counter",
        u"Lines that were not relayed: client lines refused while too much waited for the converter "
        u"(backlog) or while its port was not open (port_closed), converter lines over the length bound "
        u"(overlong)");
    page.sample("zelserver_dropped_lines_total", { { "reason", QStringLiteral("backlog") } },
        read(counts.linesDroppedBacklog));
    page.sample("zelserver_dropped_lines_total", { { "reason", QStringLiteral("port_closed") } },
        read(counts.linesDroppedPortClosed));
    page.sample("zelserver_dropped_lines_total", { { "reason", QStringLiteral("overlong") } },
        read(counts.linesDroppedOverlong));

    // There is no overlong sample here: that reason belongs to converter lines, and this family
    // counts only what clients sent.
    page.family("zelserver_dropped_client_bytes_total", "counter",
        u"Bytes of client chunks that never reached the converter: refused while too much waited for it "
        u"(backlog) or while its port was not open (port_closed)");
    page.sample("zelserver_dropped_client_bytes_total", { { "reason", QStringLiteral("backlog") } },
        read(counts.bytesDroppedBacklog));
    page.sample("zelserver_dropped_client_bytes_total", { { "reason", QStringLiteral("port_closed") } },
        read(counts.bytesDroppedPortClosed));

    using State = RelayServer::SerialState;
    page.family("zelserver_converter_state", "gauge",
        u"The converter's serial port: 1 for the state it is in (open, waiting to reopen, closed)");
    // Every state gets a sample on every page, so no series vanishes when the port changes: while
    // waiting, open is 0, waiting 1 and closed 0. A state added to the enum needs its own pair
    // here, or all samples read 0 while it lasts.
    for (const auto &[state, name] : { std::pair { State::Open, "open" },
             std::pair { State::Waiting, "waiting" }, std::pair { State::Closed, "closed" } })
        page.sample("zelserver_converter_state", { { "state", QString::fromLatin1(name) } },
            quint64(relay.serialState() == state ? 1 : 0));
    page.counter("zelserver_converter_reopenings_total",
        u"Times a lost converter port was opened again by itself", relay.converterReopenings());

    page.family("zelserver_refused_connections_total", "counter",
        u"Connections turned away before the greeting: an address not allowed, or too many TLS handshakes "
        u"from its address");
    page.sample("zelserver_refused_connections_total", { { "reason", QStringLiteral("not_allowed") } },
        read(counts.refusedNotAllowed));
    page.sample("zelserver_refused_connections_total", { { "reason", QStringLiteral("handshake_crowd") } },
        read(counts.refusedHandshakeCrowd));
    page.family("zelserver_tls_handshakes_total", "counter",
        u"TLS handshakes by how they ended: succeeded, failed, or cut to make room for a newer one "
        u"(gave_way)");
    page.sample("zelserver_tls_handshakes_total", { { "outcome", QStringLiteral("succeeded") } },
        read(counts.handshakesSucceeded));
    page.sample("zelserver_tls_handshakes_total", { { "outcome", QStringLiteral("failed") } },
        read(counts.handshakesFailed));
    page.sample("zelserver_tls_handshakes_total", { { "outcome", QStringLiteral("gave_way") } },
        read(counts.handshakesGaveWay));
    page.counter("zelserver_clients_cut_off_total",
        u"Clients disconnected because too much waited to be sent to them", read(counts.clientsCutOff));
    page.counter("zelserver_audit_write_failures_total",
        u"Writes of audit trail entries that failed (the file could not be opened or written)",
        relay.auditWriteFailures());
    return page.text();
}

std::unique_ptr<MetricsServer> serveBridgeMetrics(
    const RelayServer &relay, const MetricsEndpoint &at, QString *errorString)
{
    // The callback holds the relay by reference, so the relay must outlive the returned server.
    // The endpoint is needed only during this call.
    auto server = std::make_unique<MetricsServer>([&relay] { return bridgeMetricsText(relay); });
    // listen() writes the reason through errorString without a null check, so callers must pass a
    // valid string; on success it stays untouched. Returning early destroys the server that could
    // not listen.
    if (!server->listen(at.address, at.port, errorString))
        return nullptr;
    return server;
}

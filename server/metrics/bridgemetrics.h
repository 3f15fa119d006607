#pragma once

#include "server/metrics/metricsserver.h"

#include <QByteArray>

#include <memory>

class RelayServer;
struct MetricsEndpoint;

// The bridge's metrics page in Prometheus' text format: its clients, what it relayed each way, the
// converter's port, what it turned away or dropped. docs/metrics.md says what each figure means.
QByteArray bridgeMetricsText(const RelayServer &relay);

// The page served at `at` for as long as the returned server lives; nothing, with the reason, when
// the address and port cannot be had.
std::unique_ptr<MetricsServer> serveBridgeMetrics(
    const RelayServer &relay, const MetricsEndpoint &at, QString *errorString);

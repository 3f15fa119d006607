/*
 * Builds a Prometheus text page from two kinds of figures. Totals that only grow are kept here:
 * the bridge's change signal and the two count methods raise them as things happen, and they start
 * at zero with the object. The rest is read from the session, the bridge link, the seat and the
 * front at the moment text() runs, so those four must outlive this object.
 */
#include "web/webmetrics.h"

#include "client/core/bridgelink.h"
#include "client/core/clientsession.h"
#include "common/prometheustext.h"
#include "web/webfront.h"
#include "web/webseat.h"

#include <QDateTime>

WebMetrics::WebMetrics(const ClientSession &session, const BridgeLink &bridge, const WebSeat &seat,
    const WebFront &front, QObject *parent)
    : QObject(parent)
    , session_(session)
    , bridge_(bridge)
    , seat_(seat)
    , front_(front)
{
    // Only changes signalled after this point count: a connection already up when the object is
    // made is not in the total.
    connect(&bridge, &BridgeLink::changed, this, [this](BridgeState state) {
        if (state == BridgeState::Connected)
            ++bridgeConnections_;
    });
}

void WebMetrics::countLogin(Login outcome)
{
    // The enum's value is the index, so Login must keep counting from 0 and stay within the three
    // slots; Refused, for instance, raises logins_[2].
    ++logins_[int(outcome)];
}

void WebMetrics::countCommand(const OperationOutcome &outcome)
{
    // The order matters: refused() is asked only when the command did not succeed, and what is
    // neither ok nor refused counts as failed, so one outcome raises exactly one counter.
    if (outcome.ok)
        ++commandsOk_;
    else if (outcome.refused())
        ++commandsRefused_;
    else
        ++commandsFailed_;
}

QByteArray WebMetrics::text() const
{
    PrometheusText page;
    page.family("zelweb_bridge_state", "gauge", u"The bridge connection: 1 for the state it is in");
    // Each state gets a sample on every page, so a series does not vanish when the state changes:
    // while Lost, the three read 0, 0, 1.
    for (const BridgeState state : { BridgeState::Connected, BridgeState::Connecting, BridgeState::Lost })
        page.sample("zelweb_bridge_state", { { "state", bridgeStateName(state) } },
            quint64(bridge_.state() == state ? 1 : 0));
    page.counter("zelweb_bridge_connections_total",
        u"Times the connection to the bridge was made; every one after the first is a reconnection",
        bridgeConnections_);
    page.gauge("zelweb_browsers", u"Browsers with the page open (WebSockets)", seat_.browserCount());
    page.gauge("zelweb_sessions", u"Login sessions open", front_.sessionCount());
    page.family("zelweb_logins_total", "counter",
        u"Logins by outcome: succeeded, failed (wrong name or password), refused (too many at once, "
        u"throttled, sessions full)");
    // These names follow the order of Login, as countLogin() fills the slots by it; reordering one
    // alone would mislabel the totals.
    static const char *const loginNames[] = { "succeeded", "failed", "refused" };
    for (int i = 0; i < 3; ++i)
        page.sample("zelweb_logins_total", { { "outcome", QString::fromLatin1(loginNames[i]) } }, logins_[i]);
    page.family("zelweb_commands_total", "counter",
        u"Browsers' commands by outcome: ok, refused (nothing sent: a value the panel does not take, a "
        u"preset not set), failed (no answer, the bridge lost)");
    page.sample("zelweb_commands_total", { { "outcome", QStringLiteral("ok") } }, commandsOk_);
    page.sample("zelweb_commands_total", { { "outcome", QStringLiteral("refused") } }, commandsRefused_);
    page.sample("zelweb_commands_total", { { "outcome", QStringLiteral("failed") } }, commandsFailed_);
    page.gauge("zelweb_queue_length", u"Operations waiting their turn in the session's queue",
        session_.queuedOperations());

    // Only panels that have answered: an unknown value is left out, never shown as 0.
    const QList<int> panels = session_.panelsInUse();
    const auto label = [](int address) {
        // At least two hex digits, padded with zero: 7 becomes 0x07, 26 becomes 0x1a.
        return PrometheusText::Labels { { "address",
            QStringLiteral("0x%1").arg(address, 2, 16, QLatin1Char('0')) } };
    };
    page.family("zelweb_panel_value", "gauge", u"Each panel's value as it last answered");
    for (const int address : panels) {
        if (const std::optional<int> value = session_.panelValue(address))
            page.sample("zelweb_panel_value", label(address), double(*value));
    }
    page.family("zelweb_panel_last_reply_age_seconds", "gauge", u"Seconds since each panel last answered");
    // Taken once, so that all ages on a page are measured against the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const int address : panels) {
        // msecsTo() gives 0 for an invalid time, which would look like a reply just now, so such a
        // panel is left out. 1500 ms is shown as 1.5.
        if (const QDateTime last = session_.panelLastReply(address); last.isValid())
            page.sample(
                "zelweb_panel_last_reply_age_seconds", label(address), double(last.msecsTo(now)) / 1000.0);
    }
    return page.text();
}

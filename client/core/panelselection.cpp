/*
 * Turns selector text into a record's address or NoPanel, and keeps the last reading beside a
 * tuner position that is stepped within limits.
 */
#include "client/core/panelselection.h"

#include "client/protocol/buscommands.h"
#include "client/records/systemrecord.h"

#include <algorithm>

PanelSelection::Reading PanelSelection::read(const QString &selectorText)
{
    const Conversion address = HexToInt(selectorText);
    if (!address.ok)
        return { NoPanel, address.error };
    return { hasRecord(address.value) ? address.value : NoPanel, {} };
}

void PanelSelection::takeSelectorText(const QString &text)
{
    text_ = text;
    reading_ = read(text);
}

int PanelSelection::stepZel11APos(int step)
{
    // The clamped value is stored: 250 + 16 becomes 255, and a following -16 gives 239, not 250.
    Zel11APos_ = std::clamp(Zel11APos_ + step, 0, 255);
    return Zel11APos_;
}

#pragma once

#include "common/bridgeport.h"

#include <QtGlobal>

// What a client of the bridge takes when neither its command line nor the client's INI file says
// otherwise (the port, shared with the server, in common/bridgeport.h), and the one bound of the
// reply timeout. Every front end and its help text take them from here.
namespace BridgeDefaults {

inline constexpr char Host[] = "127.0.0.1";
inline constexpr int ReplyTimeoutMs = 5000; // 0 waits without limit
// An hour: a reply is waited for no longer (a longer wait is a typing error, and "no limit" is 0).
inline constexpr int MaxReplyTimeoutMs = 3600 * 1000;

} // namespace BridgeDefaults

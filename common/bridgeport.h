#pragma once

#include <QtGlobal>

// The TCP port a bridge server listens on, and the one its clients connect to, when nothing says
// otherwise: the server and every client take it from here.
namespace BridgeDefaults {

inline constexpr quint16 Port = 2501;

} // namespace BridgeDefaults

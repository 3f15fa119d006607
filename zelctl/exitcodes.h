#pragma once

// zelctl's exit codes, as its manual page lists them. Scripts and service managers tell the
// outcomes apart by these numbers, so they never change meaning.
namespace ExitCode {
inline constexpr int Ok = 0;
inline constexpr int Usage = 1; // unknown command or option, missing or extra argument
inline constexpr int BadAddress = 2; // an address that is no number from 0x00 to 0x7F
inline constexpr int Mismatch = 3; // set: the panel answered with another value
inline constexpr int NoAnswer = 4; // a panel (or the bus) gave no answer within the timeout
inline constexpr int BadValue = 5; // a value that is no number from 0 to 255
inline constexpr int Unreachable = 6; // no bridge could be reached at the host and port
inline constexpr int ConnectionLost = 7; // the bridge ended the connection
inline constexpr int FileError = 8; // a sequence file that cannot be read or written
// TLS: the certificate, key or CA files cannot be used, the bridge's certificate is not trusted
// (another CA, another name), or the bridge refused this client's certificate.
inline constexpr int TlsFailed = 9;
// A command ended by SIGINT or SIGTERM leaves with 128 + the signal number, as a shell reports
// it; watch, which runs until it is stopped, leaves with Ok instead.
inline constexpr int InterruptedBase = 128;
} // namespace ExitCode

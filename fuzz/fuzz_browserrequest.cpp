// A browser's WebSocket message, whatever it holds: the reader never crashes, and what it takes is
// within the ranges the seat relies on; what it refuses is refused with words.

#include "fuzz/fuzzsupport.h"
#include "web/seatmessages.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data), qsizetype(size));
    const BrowserRequestReading reading = readBrowserRequest(message);
    if (!reading.request) {
        FUZZ_CHECK(!reading.error.isEmpty());
        return 0;
    }
    const BrowserRequest &request = *reading.request;
    FUZZ_CHECK(reading.error.isEmpty() && size <= size_t(MaxBrowserMessageBytes));
    FUZZ_CHECK(!request.id || (*request.id >= 0 && *request.id <= 2147483647));
    switch (request.command) {
    case SeatCommand::Set:
        FUZZ_CHECK(
            request.address >= 0 && request.address <= 127 && request.value >= 0 && request.value <= 255);
        break;
    case SeatCommand::Step:
        FUZZ_CHECK(request.address >= 0 && request.address <= 127);
        FUZZ_CHECK(std::abs(request.step) == 1 || std::abs(request.step) == 16);
        break;
    case SeatCommand::Preset:
        FUZZ_CHECK(
            request.address >= 0 && request.address <= 127 && request.preset >= 1 && request.preset <= 48);
        break;
    case SeatCommand::Replay:
        FUZZ_CHECK(request.button >= 0 && request.button <= 19);
        break;
    case SeatCommand::Scan:
        break;
    }
    return 0;
}

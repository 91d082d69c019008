// One image connection's stream read into an assembler: waits in slices that watch `stopped`, takes
// "nothing yet" as nothing (only the peer's close ends an image), ends on a receive error, an image
// too large, no byte for the connection time-out, or an image that takes longer than its bound.
//
// The bound keeps a peer that sends a byte now and then (never idle for the time-out) from holding
// the image link: a connection has the connection time-out, and beyond it the time its bytes so far
// take at kChkFloorRate, to deliver its whole image. A scanner on any Ethernet link is far faster;
// a peer slower than that is closed, and with the size cap (kChkMaxImage) no peer holds the link
// longer than the time-out plus 64 s.
#pragma once

#include "devices/DevChk/chk_image.h"

#include <cstdint>
#include <functional>

enum class ChkReceiveEnd { Complete, Error, TooLarge, Idle, Overdue, Stopped };

// Bytes per second that an image must arrive at, beyond the connection time-out: 256 KiB/s, a
// fifth of a 10 Mbit/s link.
constexpr uint64_t kChkFloorRate = uint64_t{256} << 10;

// Milliseconds a connection may take to deliver an image of which `received` bytes came so far.
uint64_t ChkImageBoundMs(uint64_t timeoutMs, size_t received);

// A second descriptor that the receive's waits watch beside the connection (the server role's
// listening socket, while only the scanner's address is taken): `ready` runs, on the receiving
// thread, each time it is readable, and answers whether to go on watching it. It must take what
// made the descriptor readable (or answer false), or the receive would spin.
struct ChkSideWatch {
    int fd = -1;
    std::function<bool()> ready;
};

ChkReceiveEnd ReceiveImageStream(int fd, CChkImageAssembler& assembler, const std::function<bool()>& stopped,
                                 uint32_t sliceMs, uint64_t timeoutMs, int* error, const ChkSideWatch& side = {});

// TestHooks: the one place where a test watches or breaks what happens inside a service. Every
// service holds one (SO_DeviceCommon::Hooks()), empty in service: a hook that is not set costs one
// test of an empty std::function. Tests set the hooks before the work they watch starts (before
// enabling, before the print call) and clear them after it has ended; a hook runs on the thread that
// reaches it (the send thread, the drawer's status thread), so what it touches must be safe there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class SO_DeviceCommon;

struct TestHooks {
    // The printer's output: each synchronous send of SendRouter, with the time-out it passes on, and
    // each printer-RAM bitmap print, in their order.
    struct OutputProbe {
        enum Kind { kSynchron, kRamBitmap } kind;
        int32_t station;
        uint32_t timeout;
        size_t length;
    };
    std::function<void(const OutputProbe&)> output;

    // The printer's enable: a step for which this answers true fails as if the printer had.
    enum class EnableStep { kReset, kTimerThread, kAsyncThread, kWatchdogThread, kPaperLowWrite };
    std::function<bool(EnableStep)> enableFault;

    // The printer's ClearPrinterError: runs on the clearing thread once the clear command is
    // written, before the printer is looked at and reset.
    std::function<void()> clearing;

    // The cash drawer: the value of every StatusUpdateEvent as it is fired, under its status lock.
    std::function<void(int32_t)> statusUpdate;

    // Peers (comm/peers.h). `peerCall`: a service has taken a linked peer up for a call (CPeerUse) and
    // is about to call it; runs on the caller's thread with the peer. `useWait`: the close or the
    // destruction of a service finds uses of it held; runs on that thread before it waits for them.
    std::function<void(SO_DeviceCommon*)> peerCall;
    std::function<void()> useWait;
};

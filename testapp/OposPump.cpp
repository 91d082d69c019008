/*
 * Drains the GUI thread's message queue in bounded batches whenever Qt reports its descriptor
 * readable, counting messages and timing each batch.
 */
#include "testapp/OposPump.h"

#include "platform/msgqueue.h"

OposPump::OposPump() : m_notifier(plat::QueueFd(), QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Pump(); });
}

int OposPump::Pump()
{
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    plat::Msg msg;
    while (n < kBatch && plat::PeekMessage(&msg, {}, plat::Peek::Remove)) {
        ++n;
        // Counted before dispatching, as the handler may run a nested Pump; a dropped WM_QUIT
        // counts too.
        ++m_dispatched;
        if (msg.message != plat::WM_QUIT)
            plat::DispatchMessage(msg);
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent > m_longest)
        m_longest = std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
    return n;
}

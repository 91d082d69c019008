// The host of the control objects: it pumps the GUI thread's message queue (platform/msgqueue.h)
// from Qt's event loop, so that the control objects' events, and the deliveries of a library
// loaded on this thread, run on the GUI thread as they would in a Windows message loop.
//
// A QSocketNotifier watches the queue's descriptor, which is readable exactly while messages wait.
// Each activation dispatches at most kBatch messages and returns to the loop, so a flood of events
// never keeps the loop from painting or taking input; the notifier fires again while messages are
// left. It is re-entrant: a modal box opened inside a handler runs a nested loop in which the
// notifier fires again, so other controls' events come through while the box is open. WM_QUIT is
// dropped (the program ends through its main window, not through the queue).
//
// Made on the GUI thread before any control object.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>

class OposPump final : public QObject
{
  public:
    static constexpr int kBatch = 64;

    OposPump();

    // Dispatches up to kBatch waiting messages; answers how many.
    int Pump();

    // What the pump has done so far: messages dispatched, and the longest activation (time spent
    // dispatching one batch, nested activations included in their outer one).
    uint64_t Dispatched() const { return m_dispatched; }
    std::chrono::nanoseconds LongestBatch() const { return m_longest; }

  private:
    QSocketNotifier m_notifier;
    uint64_t m_dispatched = 0;
    std::chrono::nanoseconds m_longest{0};
};

// The printer's status step, deferred events, State and ErrorString (DevPrt/PrinterStatus.h).
#include "DevPrt/PrinterStatus.h"

#include "DevPrt/PrinterProperties.h"
#include "core/opos.h"
#include "core/trace.h"

#include <array>

namespace {

// The members the step reads and writes, beside their place in the rules' marks.
struct MarkField {
    std::atomic<int32_t>* member;
    // A pointer to member rather than an address, so that one table serves both copies of the
    // marks in SetFireEvent.
    int32_t prtevents::StatusMarks::*mark;
};
using MarkFields = std::array<MarkField, 12>;

// SetFireEvent loads and writes back through this table alone, so a mark missing here would
// neither reach the rules nor be stored. The array size must match the entries: a spare one would
// hold null pointers, which the loops dereference.
MarkFields MarkFieldsOf(CPrinterStatus& s, PrinterProperties& props)
{
    return {{
        {&s.m_mySUE_Cover, &prtevents::StatusMarks::cover},
        {&s.m_mySUE_Receipt, &prtevents::StatusMarks::receipt},
        {&s.m_mySUE_Slip, &prtevents::StatusMarks::slip},
        {&s.m_myLastSlipSUE, &prtevents::StatusMarks::lastSlipSUE},
        {&props.m_iSlpLinesRemaining, &prtevents::StatusMarks::slpLinesRemaining},
        {&s.m_CoverOpen, &prtevents::StatusMarks::coverOpen},
        {&s.m_RecEmpty, &prtevents::StatusMarks::recEmpty},
        {&s.m_RecNearEnd, &prtevents::StatusMarks::recNearEnd},
        {&props.JrnEmpty, &prtevents::StatusMarks::jrnEmpty},
        {&props.JrnNearEnd, &prtevents::StatusMarks::jrnNearEnd},
        {&s.m_SlpEmpty, &prtevents::StatusMarks::slpEmpty},
        {&s.m_SlpNearEnd, &prtevents::StatusMarks::slpNearEnd},
    }};
}

} // namespace

void CPrinterStatus::SetFireEvent(int32_t useEvent)
{
    {
        // The inner block ends this lock before the final FireDeferredEvents call.
        std::lock_guard status(m_statusLock);
        const MarkFields fields = MarkFieldsOf(*this, m_props);
        // Read once, under the lock. If the status byte changes after this, the step still works
        // with this value and records it as the previous one, so the next step sees the
        // difference.
        const uint8_t now = m_myPrtStatus.load();
        const uint8_t prev = m_myPrevPrtStatus.load();
        prtevents::StatusMarks m;
        for (const MarkField& f : fields)
            m.*f.mark = f.member->load();
        const prtevents::StatusRules r = m_host.CurrentStatusRules();
        // DecideStatusEvents updates `m` in place; this copy shows afterwards which marks it
        // changed.
        const prtevents::StatusMarks before = m;
        const std::vector<int32_t> raised = prtevents::DecideStatusEvents(now, prev, r, m);
        // only what changed is written back: a count changed meanwhile by the output stays
        for (const MarkField& f : fields)
            if (before.*f.mark != m.*f.mark)
                *f.member = m.*f.mark;
        // Raised after the write-back, so the properties already hold their new values when an
        // event is queued.
        for (const int32_t v : raised) {
            Trace(m_host.StatusTrace(), T_Dev_prt, 500,
                  " Dev_prt        [%9ld] : SetFireEvent: status %02x after %02x raises %ld ^%s\n", __LINE__, now, prev,
                  v, m_host.StatusTag());
            RaiseInOrder(CDeferredEvents::kStatus, v, useEvent);
        }
        if (prev != now)
            m_myPrevPrtStatus = now;
        m_host.StatusStepEnded();
    }
    // events deferred only because another was being queued go out as soon as they can
    FireDeferredEvents();
}

void CPrinterStatus::CountSlipLine()
{
    // The count is atomic, but the lock is still needed: without it a step could load the count,
    // miss this decrement and store its own value over it.
    std::lock_guard status(m_statusLock);
    --m_props.m_iSlpLinesRemaining;
}

int32_t CPrinterStatus::PushDeferredEvent(int32_t kind, int32_t value)
{
    if (m_deferredEvents.Push(kind, value))
        return 0;
    TraceText(m_host.StatusTrace(), "ERROR: no memory for a deferred event: the event is lost");
    return 1;
}

void CPrinterStatus::RaiseInOrder(int32_t kind, int32_t value, int32_t useEvent)
{
    // An event raised at once needs nothing more and a lost one is only traced. A deferred one
    // gets a replay attempt straight away, because the block may have ended since it was checked.
    const auto outcome = m_deferredEvents.RaiseOrDefer(
        {kind, value}, [this] { return m_host.EventDeliveryBlocked(); },
        [this, useEvent](const CDeferredEvents::Event& e) { m_host.RaiseDeferredKind(e, useEvent); });
    if (outcome == CDeferredEvents::Outcome::kLost)
        TraceText(m_host.StatusTrace(), "ERROR: no memory for a deferred event: the event is lost");
    else if (outcome == CDeferredEvents::Outcome::kDeferred)
        FireDeferredEvents();
}

void CPrinterStatus::FireDeferredEvents()
{
    // the event operations only queue and post while the lock is held
    m_deferredEvents.Replay([this] { return m_host.EventDeliveryBlocked(); },
                            [this](const CDeferredEvents::Event& e) {
                                // The useEvent given when the event was first raised is not kept
                                // in the queue, so a replayed event goes out with 0.
                                if (e.kind == CDeferredEvents::kStatus || e.kind == CDeferredEvents::kOutputComplete)
                                    m_host.RaiseDeferredKind(e, 0);
                            });
}

void CPrinterStatus::UpdateState(std::atomic<int32_t>& state) const
{
    std::lock_guard lock(m_stateLock);
    int32_t now = state.load();
    int32_t want = 0;
    // A failed exchange reloads `now`, and the loop then repeats the closed check and reads the
    // counts again. A close that comes in between is therefore not overwritten.
    do {
        if (now == OPOS_S_CLOSED)
            return;
        // An unanswered error comes before work in hand: with one error waiting and a job held,
        // State is ERROR, and it becomes BUSY only at an update after the answer.
        want = m_errorAwaitingAnswer.load()                             ? OPOS_S_ERROR
               : m_jobInHand.load() || m_clearingsUnderWay.load() != 0 ? OPOS_S_BUSY
                                                                        : OPOS_S_IDLE;
    } while (now != want && !state.compare_exchange_weak(now, want));
}

std::string CPrinterStatus::ErrorText() const
{
    // The copy is made under the lock, so the caller's string is unaffected by a later
    // SetErrorText.
    std::lock_guard lock(m_errorTextLock);
    return ErrorString;
}

void CPrinterStatus::SetErrorText(const std::string& text)
{
    std::lock_guard lock(m_errorTextLock);
    ErrorString = text;
}

plat::CriticalSection& CPrinterStatus::ClearingGuard()
{
    // Allocated once and not deleted, so threads still running while the process exits do not find
    // a destroyed lock. The language makes the first initialisation thread-safe.
    static auto* guard = new plat::CriticalSection;
    return *guard;
}

// The printer's text print methods: PrintNormal, PrintTwoNormal, PrintImmediate, CutPaper,
// TransactionPrint, ValidateData, ChangePrintSide and MarkFeed, with the splitting of print data into
// lines and the station switches the MICR and check scanner services use.
//
// Each method checks in a fixed order (closed, not claimed, not enabled, then its own conditions) and
// sends nothing when a check refuses. Lines are translated under the rendering lock (ChangeESC); the
// lock is let go before anything is sent.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/CharSets.h"
#include "DevPrt/PrtHelpers.h"
#include "comm/buffers.h"
#include "core/binary_convert.h"
#include "core/opos.h"
#include "platform/clock.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string_view>

namespace {

// PrintNormal looks at a recoverable error once per step and stops waiting at the limit, so a
// caller can be held there for about two minutes.
constexpr uint32_t kOverheatStepMs = 1000;
constexpr uint64_t kOverheatLimitMs = 120000;
constexpr uint32_t kBusyPollMs = 100;
constexpr int32_t kSlipJobLines = 26; // a slip job is sent once it holds more lines than this

// Character sets the slip cannot print.
bool IsSlipRefusedCharSet(int32_t cs)
{
    return IsOneOf(cs, {932, 936, 949, 950, 874, 1256, 720, 864, 18030, 28596, 10, 997, 197, 65001});
}

// Borrows the bytes without copying. The view is good only until the vector changes or is moved
// from, so the time-out is worked out before the bytes are handed to a send.
std::string_view View(const std::vector<uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Adds in 64 bits and then limits the sum, so a long time-out plus a large extra stays at
// INT32_MAX instead of wrapping to a negative number.
int32_t SumClamped(int64_t a, int64_t b)
{
    return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

// The print data after BinaryConversion.
struct Converted {
    // `data` is a bare pointer, and `owned` is where BinaryConvert may leave a buffer it
    // allocated. Keep the whole struct alive until the bytes have been copied, which
    // SplitPrintLines does.
    const uint8_t* data = nullptr;
    size_t length = 0;
    std::unique_ptr<char[]> owned;
};

int32_t Convert(const char* data, int32_t length, int32_t conversion, Converted& out)
{
    const char* p = nullptr;
    int32_t n = 0;
    // A negative length counts as zero, both on the way in and on the way out, so the cast to
    // size_t cannot produce a huge length. Callers must test the returned code before they use
    // `out`.
    const int32_t rc = BinaryConvert(&p, &n, data ? data : "", std::max(length, 0), &out.owned, conversion);
    out.data = reinterpret_cast<const uint8_t*>(p);
    out.length = static_cast<size_t>(std::max(n, 0));
    return rc;
}

} // namespace

// Cuts after each 0x0A and keeps that byte with its line. "A", 0x0A, "B" gives two lines, and the
// second gets its own 0x0A only with autoLF. Data that ends in 0x0A makes no extra empty line, and
// empty data makes no lines.
std::vector<std::vector<uint8_t>> SO_PrinterDevice::SplitPrintLines(const uint8_t* data, size_t length, bool autoLF)
{
    std::vector<std::vector<uint8_t>> lines;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == 0x0A) {
            lines.emplace_back(data + start, data + i + 1);
            start = i + 1;
        }
    }
    if (start < length) {
        lines.emplace_back(data + start, data + length);
        if (autoLF)
            lines.back().push_back(0x0A);
    }
    return lines;
}

// The first failing test decides, so a closed device is never reported as merely not claimed.
// Success is zero, which lets callers write the call as the condition of an if. The result is only
// returned; passing it to Answer is left to the caller.
int32_t SO_PrinterDevice::RefuseUnusable(const char* method)
{
    const char* why = nullptr;
    int32_t rc = OPOS_SUCCESS;
    if (State.load() == OPOS_S_CLOSED) {
        rc = OPOS_E_CLOSED;
        why = "already closed";
    } else if (!Claimed.load()) {
        rc = OPOS_E_NOTCLAIMED;
        why = "not claimed";
    } else if (!DeviceEnabled.load()) {
        rc = OPOS_E_DISABLED;
        why = "not enabled";
    }
    if (why)
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s:%s -\n", __LINE__, method, why);
    return rc;
}

// ---------------------------------------------------------------- station switches

void SO_PrinterDevice::SelectSlip(bool forCaller)
{
    Trace(Tr(), T_Dev_prt, 1000, "+SetMyPrtStation(%ld)\n", static_cast<long>(CommChannel));
    // A negative m_CommTimeout is raised to zero before the cast; -1 as an unsigned number would
    // be a wait of about 49 days.
    const int32_t rc =
        SendSynchron(kStationSlip, static_cast<uint32_t>(std::max(m_CommTimeout.load(), 0)), {0x1C}, forCaller);
    Trace(Tr(), T_Dev_prt, 1000, " SetMyPrtStation: send status=%ld\n", rc);
    SlipSelected();
}

// ---------------------------------------------------------------- the slip's lines

int32_t SO_PrinterDevice::PrintSlipLines(const std::vector<std::vector<uint8_t>>& lines, bool fromPrintNormal,
                                         bool& ended,
                                         const std::function<int32_t(std::vector<uint8_t>, int32_t, bool)>& send)
{
    // Collects translated lines in `pending` and hands them to `send` in jobs, so PrintNormal and
    // PrintImmediate share the slip rules but send in their own way. `ended` is set when the
    // result is final, for a bad format or a used-up slip. A failed send leaves it false, and
    // PrintNormal then goes on to ask the printer for the reason.
    COposTrace* const tr = Tr();
    const bool async = m_AsyncMode.load() != 0;
    // True only for direct synchronous printing. The stop on a used-up slip further down applies
    // to this case alone.
    const bool outsideModes = !async && !m_myPageModeControl.load() && !m_myTransControl.load();
    int32_t rc = OPOS_SUCCESS;
    // No return here: this result stands only when there are no lines. Otherwise the send at the
    // last line replaces it, or the loop returns earlier.
    if (m_iSlpLinesRemaining.load() < 1) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : PrintNormal: SlpLinesRemaining >=%ld\n", __LINE__,
              m_iSlpLinesRemaining.load());
        ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
        rc = OPOS_E_EXTENDED;
    }
    int32_t extra = 0;
    std::vector<uint8_t> pending;
    for (size_t i = 0; i < lines.size(); ++i) {
        ++m_iSlpLinesCount;
        // Remaining lines are counted down only after near end is reported and only in synchronous
        // mode, whereas the count of lines goes up for every line.
        if (!async && m_SlpNearEnd.load())
            --m_iSlpLinesRemaining;
        if (const int32_t bad = ChangeESC(kStationSlip, lines[i].data(), lines[i].size(), pending, extra);
            bad != OPOS_SUCCESS) {
            Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintNormal : PrintNormal: ChangeESC bad format \n",
                  __LINE__);
            // The lines collected in `pending` are dropped, but jobs sent earlier in the loop have
            // already gone out. A bad line on the slip can therefore follow printed ones.
            ended = true;
            return bad;
        }
        if (fromPrintNormal)
            GoFromPrintNormal = 1;
        extra = SumClamped(extra, CalcExtraTimeout(SlpLineChars.load(), View(pending), SlipModel().PrintTimeNewline));
        const bool last = i + 1 == lines.size();
        const bool nearEnd = m_SlpNearEnd.load() != 0;
        // The last line always sends. Before near end, lines gather until the count passes 26:
        // starting from 0, twenty lines make one job, and the 27th line of a longer text sends the
        // first 27 together. After near end each line goes alone while lines remain, so the
        // remaining count is tested between single lines.
        if (last || (m_iSlpLinesCount.load() > kSlipJobLines && !nearEnd) ||
            (nearEnd && m_iSlpLinesRemaining.load() > 0)) {
            rc = send(std::move(pending), extra, last);
            // A moved-from vector has no promised content, so it is emptied before the next line
            // is added.
            pending.clear();
            if (rc != OPOS_SUCCESS)
                return rc; // the first failed job is the result
        }
        // Tested after the send, so what was handed over has gone and only the following lines are
        // held back. It is also tested after the last line: using up the last remaining line gives
        // slip empty even when its send succeeded.
        if (outsideModes && (m_iSlpLinesRemaining.load() < 1 || m_SlpEmpty.load())) {
            ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
            // The event is for a slip that ran out by line count alone; when m_SlpEmpty is already
            // set, neither the event nor the pause is needed to reach the result.
            if (m_SlpNearEnd.load() && !m_SlpEmpty.load()) {
                SetFireEvent(1);
                plat::SleepMs(kBusyPollMs);
            }
            Trace(tr, T_Dev_prt, 100,
                  "-Dev_Ptr        [%9ld] PrintNormal - Slip Empty - returning OPOS_E_EXTENDED, "
                  "OPOS_EPTR_SLP_EMPTY\n",
                  __LINE__);
            ended = true;
            return OPOS_E_EXTENDED;
        }
    }
    return rc;
}

// ---------------------------------------------------------------- PrintNormal

int32_t SO_PrinterDevice::PrintNormal(int32_t station, const char* data, int32_t length, bool twoStations)
{
    // After the checks there are three ways on. Rotated printing stores the lines and sends
    // nothing, the slip goes through PrintSlipLines in jobs, and the other stations get all lines
    // in one job. The last two meet again at the synchronous error handling at the end.
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000,
          "+Dev_Ptr        [%9d] : PrintNormal: Station=%d  UserDataLen=%d TwoStations=%d CharacterSet=%ld "
          "MapCharacterSet=%ld\n",
          __LINE__, station, length, static_cast<int32_t>(twoStations), CharacterSet.load(), MapCharacterSet.load());
    if (TraceLevelWanted(tr, 2000) && data && length > 0)
        TraceHexData("PrintNormal", reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), tr);
    // All returns below go through here, so that Answer gets the result and the closing trace
    // shows it together with the extended code.
    auto finish = [&](int32_t rc) {
        Answer(rc);
        Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : PrintNormal: Station=%ld rc=%ld extended rc=%ld\n",
              __LINE__, station, rc, ResultCodeExtended.load());
        return rc;
    };
    // PrintTwoNormal has already stored the station pair, such as 6, and passes only the selected
    // station here. Storing that would lose the pair.
    if (!twoStations)
        m_myPrintStation = station;
    ResultCode = OPOS_SUCCESS;
    if (const int32_t refused = RefuseUnusable("PrintNormal"))
        return finish(refused);
    // the station switch, on this printer, once it may be used
    if (station == kStationReceipt && m_myStation.load() != kStationReceipt)
        SelectReceipt(true);
    else if (station == kStationSlip && m_myStation.load() != kStationSlip)
        SelectSlip(true);
    // Only the slip is refused while an insertion or removal is under way; receipt printing goes
    // on. PrintImmediate is stricter and refuses both.
    if (station == kStationSlip && (m_myBegInsertion.load() || m_myBegRemoval.load()))
        return finish(OPOS_E_ILLEGAL);
    const bool async = m_AsyncMode.load() != 0;
    const bool trans = m_myTransControl.load() != 0;
    const bool page = m_myPageModeControl.load() != 0;
    // A busy printer stops only direct synchronous printing. Page mode and an open transaction
    // pass without the station test; for a transaction, TransactionPrint makes that test when the
    // transaction is to be printed.
    if (State.load() == OPOS_S_BUSY && !async && !trans) {
        if (!page) {
            Trace(tr, T_Dev_prt, 100, "Dev_Ptr : PrintNormal:Printer is Busy -\n");
            return finish(OPOS_E_BUSY);
        }
    } else if (!page && !trans && CheckStation(station) != OPOS_SUCCESS) {
        return finish(OPOS_E_ILLEGAL);
    }
    const int32_t cs = CharacterSet.load();
    if (station == kStationSlip && IsSlipRefusedCharSet(cs)) {
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : PrintNormal: Error - Slip Station - Unsupported CharacterSet=%ld\n", __LINE__, cs);
        return finish(OPOS_E_ILLEGAL);
    }
    auto extendedFailure = [&](int32_t extended) {
        // Stored before `finish`, because the closing trace reads the extended code.
        ResultCodeExtended = extended;
        return finish(OPOS_E_EXTENDED);
    };
    // Only direct printing is refused on the present paper and cover state. When the slip is empty
    // and the cover is open as well, slip empty is reported, as it is tested first.
    if (!async && !page && !trans) {
        if (station == kStationSlip) {
            if (m_SlpEmpty.load())
                return extendedFailure(OPOS_EPTR_SLP_EMPTY);
            if (m_CoverOpen.load())
                return extendedFailure(OPOS_EPTR_COVER_OPEN);
        } else if (station == kStationReceipt) {
            if (m_RecEmpty.load())
                return extendedFailure(OPOS_EPTR_REC_EMPTY);
            if (m_CoverOpen.load())
                return extendedFailure(OPOS_EPTR_COVER_OPEN);
        }
    }
    Converted in;
    if (const int32_t rc = Convert(data, length, BinaryConversion, in); rc != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : PrintBarCode: BinaryConversion - Data Invalid-\n", __LINE__);
        return finish(rc);
    }
    // The split comes after the conversion, since 0x0A has to be looked for in the bytes the
    // printer will get and not in the caller's converted form.
    const std::vector<std::vector<uint8_t>> lines = SplitPrintLines(in.data, in.length, m_bAutoLF != 0);
    const int32_t type = m_myPrinter_type;
    const int32_t rotate = m_merkRotate.load();
    const StationModel& model = station == kStationSlip      ? SlipModel()
                                : station == kStationJournal ? JournalModel()
                                                             : ReceiptModel();

    // rotated printing is collecting: the lines go to the line buffer, nothing is sent
    if (rotate == 1 || rotate == 4 || (rotate == 7 && PrinterTypeHas(type, PrinterCap::kUpsideDownLines))) {
        // Held until the block is left, so the lines of one call are added to the rotated store as
        // a unit with respect to other users of this lock.
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        if (HasPageMode())
            m_Renderer.RecLCharsChanged = 1;
        for (const std::vector<uint8_t>& l : lines) {
            // A copy, because `lines` is const and BasicChangeESC takes a vector it is able to
            // change.
            std::vector<uint8_t> work = l;
            CAttributeText text;
            int32_t extra = 0;
            bool centre = false, right = false;
            if (const int32_t rc = BasicChangeESC(station, work, text, extra, centre, right); rc != OPOS_SUCCESS) {
                Trace(tr, T_Dev_prt, 100, "Dev_Ptr : PrintNormal: ChangeESC bad format -\n");
                return finish(rc);
            }
            size_t start = 0, len = 0, next = 0;
            bool complete = false;
            // The room offered is the sideways width less what the current line already holds, so
            // text can continue a line that an earlier call left open. With a width of 44 and 10
            // characters stored, the next piece gets 34. `start = next` moves past the stored
            // piece; without it the same piece would be asked for again.
            while (text.GetLine(tr, start,
                                model.SidewaysMaxChars - m_Renderer.m_myRotatePrintStore.CurrentLine().GetCharCount(), len, next,
                                complete)) {
                // Tested before each piece is added. Pieces stored before the limit was met stay
                // in the store when the call fails.
                if (static_cast<int64_t>(m_Renderer.m_myRotatePrintStore.GetLineCount()) >= model.SidewaysMaxLines) {
                    Trace(tr, T_Dev_prt, 100,
                          "-Dev_Ptr        [%9ld] PrintNormal : SidewaysMaxLines exceeded rc=OPOS_E_FAILURE\n",
                          __LINE__);
                    return finish(OPOS_E_FAILURE);
                }
                m_Renderer.m_myRotatePrintStore.AddToCurrentLine(text, start, len, complete);
                start = next;
            }
        }
        Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9ld] PrintNormal : rc=OPOS_SUCCESS\n", __LINE__);
        return finish(OPOS_SUCCESS);
    }

    if (station == kStationSlip) {
        bool ended = false;
        // In asynchronous mode only the last job passes true as the third argument of SendRouter;
        // in synchronous mode every job does.
        const int32_t rc = PrintSlipLines(lines, true, ended, [&](std::vector<uint8_t> bytes, int32_t extra, bool last) {
            return SendRouter(kStationSlip, extra, !async || last, std::move(bytes));
        });
        // A final result skips the status request below, which would otherwise ask the printer
        // about a failure already explained.
        if (ended)
            return finish(rc);
        ResultCode = rc;
    } else {
        int32_t extra = 0;
        std::vector<uint8_t> pending;
        for (const std::vector<uint8_t>& l : lines) {
            // All lines are translated before the single send, so a bad format in any line means
            // that nothing of this text is printed. The slip, which sends in jobs, does not give
            // this.
            if (const int32_t bad = ChangeESC(station, l.data(), l.size(), pending, extra); bad != OPOS_SUCCESS) {
                Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintNormal : PrintNormal: ChangeESC bad format \n",
                      __LINE__);
                return finish(bad);
            }
        }
        GoFromPrintNormal = 1;
        const int32_t unit = station == kStationReceipt ? RecLineChars.load() : SlpLineChars.load();
        extra = SumClamped(extra, CalcExtraTimeout(unit, View(pending), model.PrintTimeNewline));
        // Waits for a recoverable error to go away, looking at once and then after each second. An
        // error gone at the third look costs about two seconds. At the limit the wait simply ends
        // and the send is still tried, but the stored error is cleared only if it was seen to be
        // gone.
        if (GetCommRecoverableError(CommChannel)) {
            plat::Clock& clock = plat::GetClock();
            const uint64_t start = clock.NowMs();
            bool cleared = false;
            for (;;) {
                if (!GetCommRecoverableError(CommChannel)) {
                    cleared = true;
                    break;
                }
                if (clock.NowMs() - start >= kOverheatLimitMs)
                    break;
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : PrintNormal() overheat - check status\n", __LINE__);
                plat::SleepMs(kOverheatStepMs);
            }
            if (cleared)
                ClearCommUSMError(CommChannel);
            Trace(tr, T_Dev_prt, 500, "-overheat duration=%f\n", double(clock.NowMs() - start) / 1000.0);
        }
        ResultCode = SendRouter(station, extra, true, std::move(pending));
    }

    // (a send refused because a printer error is being cleared sent nothing: nothing to look at)
    if (ResultCode.load() != OPOS_SUCCESS && ResultCode.load() != OPOS_E_BUSY && !async && !m_bUSMEnabled.load()) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : PrintNormal: HANDLE SYNCHRONOUS ERROR\n", __LINE__);
        // Kept before the printer is asked, so the send's own failure is what is returned when the
        // status adds no extended code.
        const int32_t failed = ResultCode.load();
        int32_t extended = 0;
        bool realTime = true;
        uint8_t other = 0;
        // the printer's own status only refines the failure; it never turns it into a success
        if (GetRTStatusOmitDTR(&extended, &realTime, &other, false) == OPOS_E_EXTENDED) {
            ResultCodeExtended = extended;
            return finish(OPOS_E_EXTENDED);
        }
        return finish(failed);
    }
    return finish(ResultCode.load());
}

// ---------------------------------------------------------------- PrintTwoNormal

int32_t SO_PrinterDevice::PrintTwoNormal(int32_t stations, const char* data1, int32_t length1, const char* data2,
                                         int32_t length2)
{
    // Prints one text on two stations through PrintNormal. The station numbers are bits, journal
    // 1, receipt 2 and slip 4, so 3, 6 and 5 are the three pairs. A pair is legal only when the
    // matching capability is set and the named station of the pair is already selected, which
    // means PrintNormal has no station to switch.
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PrintTwoNormal: Stations=%ld\n", __LINE__, stations);
    m_myPrintStation = stations;
    if (const int32_t refused = RefuseUnusable("PrintTwoNormal"))
        return Answer(refused);
    if (m_myPageModeControl.load())
        return Answer(OPOS_E_ILLEGAL);
    const int32_t selected = m_myStation.load();
    bool legal = false;
    if (stations == 3)
        legal = CapConcurrentJrnRec.load() && selected == kStationReceipt;
    else if (stations == 6)
        legal = CapConcurrentRecSlp.load() && selected == kStationSlip;
    else if (stations == 5)
        legal = CapConcurrentJrnSlp.load() && selected == kStationSlip;
    if (!legal) {
        Trace(tr, T_Dev_prt, 100, "Dev_Ptr : PrintTwoNormal:Stations selection not legal -\n");
        return Answer(OPOS_E_ILLEGAL);
    }
    // A null pointer gets length zero, so neither the comparison nor the search below reads
    // through it.
    length1 = data1 ? std::max(length1, 0) : 0;
    length2 = data2 ? std::max(length2, 0) : 0;
    // An empty second text stands for the same text as the first. Otherwise both must be
    // identical: "AB" with "AC" is refused. The lengths are compared first because std::equal
    // reads length1 bytes from data2.
    if (length2 >= 1 && (length1 != length2 || !std::equal(data1, data1 + length1, data2))) {
        Trace(tr, T_Dev_prt, 100, "Dev_Ptr : PrintTwoNormal:Function not possible width non-identical strings -\n");
        return Answer(OPOS_E_ILLEGAL);
    }
    // Printing stops before the first zero byte: "AB", 0, "CD" with length 5 prints 2 bytes. With
    // no zero byte the whole length is used.
    const int32_t upToZero = static_cast<int32_t>(std::find(data1, data1 + length1, '\0') - data1);
    return PrintNormal(selected, data1, upToZero, true);
}

// ---------------------------------------------------------------- PrintImmediate

bool SO_PrinterDevice::TakeImmediate(std::vector<uint8_t>& bytes, int32_t& station, uint32_t& timeout)
{
    // The asynchronous sender's side of the slot: it takes the waiting bytes here, writes them,
    // and reports through ImmediateWritten. The SendImmediate call that placed them then finds
    // that result at its next look.
    return m_myImmediateString.Take(bytes, station, timeout);
}

void SO_PrinterDevice::ImmediateWritten(int32_t result)
{
    m_myImmediateString.Written(result);
}

namespace {

// Places the bytes in the slot and sees them written: by the asynchronous send while the printer is
// busy, else by this call. 112 when nobody wrote them within the write's own time-out.
int32_t SendImmediate(SO_PrinterDevice& p, int32_t station, std::vector<uint8_t> bytes, int32_t extra)
{
    CImmediateSlot& s = p.m_myImmediateString;
    // Nothing is placed for empty data, so there is no ticket to wait for.
    if (bytes.empty())
        return OPOS_SUCCESS;
    // One value serves as the time-out stored with the bytes, the deadline of the wait, and the
    // time-out of a send made here. A CommTimeout of 5000 with an extra of 1500 gives 6500 ms.
    const uint32_t timeout = static_cast<uint32_t>(std::max(SumClamped(p.m_CommTimeout.load(), extra), 0));
    const uint64_t ticket = s.Place(std::move(bytes), station, timeout);
    plat::Clock& clock = plat::GetClock();
    const uint64_t deadline = clock.NowMs() + timeout;
    for (;;) {
        std::vector<uint8_t> mine;
        int32_t written = 0;
        // The ticket ties each look to the bytes placed by this call. The busy state is read anew
        // every time, so a printer that becomes idle during the wait is noticed at the next look.
        // The deadline goes in as a function and is evaluated inside LookAt, not before it.
        const auto look = s.LookAt(ticket, p.State.load() != OPOS_S_BUSY,
                                   [&] { return clock.NowMs() >= deadline; }, mine, written);
        if (look == CImmediateSlot::Look::kWritten)
            return written; // the asynchronous send wrote them
        if (look == CImmediateSlot::Look::kWithdrawn) {
            Trace(p.Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : PrintImmediate: not written within %lu ms\n",
                  __LINE__, timeout);
            return OPOS_E_TIMEOUT;
        }
        if (look == CImmediateSlot::Look::kMine) {
            const int32_t rc = p.SendSynchron(station, timeout, std::move(mine));
            if (rc != OPOS_SUCCESS)
                Trace(p.Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : PrintImmediate: SendSynchron:%ld \n", __LINE__,
                      rc);
            // Reported after a failed write as well as a good one, so the slot learns the outcome
            // of this ticket either way.
            s.WrittenByPlacer(ticket, rc);
            return rc;
        }
        plat::SleepMs(kBusyPollMs);
    }
}

} // namespace

// Prints without SendRouter: the bytes go through the immediate slot and the call waits for their
// result, even in asynchronous mode. It makes most of PrintNormal's checks, but has no busy
// refusal, since SendImmediate deals with a busy printer, and it does not switch stations.
int32_t SO_PrinterDevice::PrintImmediate(int32_t station, const char* data, int32_t length)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PrintImmediate: Station=%ld len=%ld\n", __LINE__, station,
          length);
    m_myPrintStation = station;
    ResultCode = OPOS_SUCCESS;
    if (const int32_t refused = RefuseUnusable("PrintImmediate"))
        return Answer(refused);
    if (m_myPageModeControl.load()) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintImmediate: Not available in Page Mode.\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (CheckStation(station) != OPOS_SUCCESS || m_myBegInsertion.load() || m_myBegRemoval.load())
        return Answer(OPOS_E_ILLEGAL);
    // With a transaction open, an empty slip does not refuse the call here.
    if (station == kStationSlip && m_SlpEmpty.load() && !m_myTransControl.load()) {
        ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
        return Answer(OPOS_E_EXTENDED);
    }
    const int32_t cs = CharacterSet.load();
    if (station == kStationSlip && IsSlipRefusedCharSet(cs)) {
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : PrintImmediate: Error - Slip Station - Unsupported CharacterSet=%ld\n", __LINE__,
              cs);
        return Answer(OPOS_E_ILLEGAL);
    }
    Converted in;
    if (const int32_t rc = Convert(data, length, BinaryConversion, in); rc != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintImmediate: BinaryConversion - Data Invalid-\n",
              __LINE__);
        return Answer(rc);
    }
    const std::vector<std::vector<uint8_t>> lines = SplitPrintLines(in.data, in.length, m_bAutoLF != 0);

    if (station == kStationReceipt) {
        std::vector<uint8_t> bytes;
        int32_t extra = 0;
        // As in PrintNormal, the whole receipt text is translated first, so a bad format sends
        // nothing.
        for (const std::vector<uint8_t>& l : lines)
            if (const int32_t bad = ChangeESC(station, l.data(), l.size(), bytes, extra); bad != OPOS_SUCCESS)
                return Answer(bad);
        extra = SumClamped(extra, CalcExtraTimeout(RecLineChars.load(), View(bytes), ReceiptModel().PrintTimeNewline));
        return Answer(SendImmediate(*this, station, std::move(bytes), extra));
    }
    if (station != kStationSlip)
        return Answer(OPOS_SUCCESS); // the journal prints nothing at once

    // Both ways out of PrintSlipLines are answered alike here, so `ended` is not read. The job's
    // `last` flag is ignored too, because SendImmediate waits for the outcome of each job before
    // the next is built.
    bool ended = false;
    return Answer(PrintSlipLines(lines, false, ended, [&](std::vector<uint8_t> bytes, int32_t extra, bool) {
        return SendImmediate(*this, kStationSlip, std::move(bytes), extra);
    }));
}

// ---------------------------------------------------------------- CutPaper

int32_t SO_PrinterDevice::CutPaper(int32_t percentage)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : CutPaper: Percentage=%ld\n", __LINE__, percentage);
    ResultCode = OPOS_SUCCESS;
    if (const int32_t refused = RefuseUnusable("CutPaper"))
        return Answer(refused);
    if (m_myPageModeControl.load())
        return Answer(OPOS_E_ILLEGAL);
    if (!CapRecPapercut.load()) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : CutPaper: no knife: rc=%ld\n", __LINE__, OPOS_E_ILLEGAL);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (m_myBegInsertion.load() || m_myBegRemoval.load())
        return Answer(OPOS_E_ILLEGAL);
    // In rotated printing PrintNormal only stores lines, so a cut sent now would come ahead of
    // lines still waiting in the store.
    if (m_merkRotate.load() != 0) {
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : CutPaper: Cannot Cut Paper in Rotated Print Mode: Percentage=%ld, ResultCode = "
              "%ld\n",
              __LINE__, percentage, OPOS_E_ILLEGAL);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (percentage <= 0) {
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : CutPaper: Negative percentage not allowed: Percentage=%ld, ResultCode = %ld\n",
              __LINE__, percentage, OPOS_E_ILLEGAL);
        return Answer(OPOS_E_ILLEGAL);
    }
    // In asynchronous mode the cut is passed on whatever the present state. In synchronous mode an
    // open cover is named before an empty receipt when both are set.
    if (!m_AsyncMode.load() && (m_CoverOpen.load() || m_RecEmpty.load())) {
        ResultCodeExtended = m_CoverOpen.load() ? OPOS_EPTR_COVER_OPEN : OPOS_EPTR_REC_EMPTY;
        return Answer(OPOS_E_EXTENDED);
    }
    const int32_t type = m_myPrinter_type;
    // 1 to 99 is a partial cut; 100 and anything above is a full one.
    const bool partial = percentage < 100;
    std::vector<uint8_t> bytes;
    // The bytes depend on the printer type, and the first matching group wins. The first two
    // groups send one line feed and the cut; the rest also advance the paper with 1B 64 n, which
    // feeds n lines.
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
        bytes = {0x0A, 0x1B, static_cast<uint8_t>(partial ? 0x6D : 0x69)};
    } else if (PrinterTypeHas(type, PrinterCap::kOlderCommands)) {
        bytes = {0x0A, static_cast<uint8_t>(partial ? 0x1A : 0x19)};
    } else {
        // A configured line count replaces RecLinesToPaperCut itself, not just the value for this
        // cut, and only on types that support it.
        if (RecLinesBeforePaperCut > 0 && SupportsLinesToPaperCut(type)) {
            RecLinesToPaperCut = RecLinesBeforePaperCut;
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : Set RecLinesToPaperCut= %ld\n", __LINE__,
                  RecLinesToPaperCut.load());
        }
        if (m_FeedBeforeCut == 1) {
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : Do FeedBeforeCut= %ld\n", __LINE__, m_FeedBeforeCut);
            // The line feed is left out when a configured count is in use. With no configured
            // count and RecLinesToPaperCut at 6, a full cut sends 0A 1B 64 06 1B 69. The feed
            // count is a single byte, hence the mask.
            if (RecLinesBeforePaperCut < 1)
                bytes.push_back(0x0A);
            bytes.insert(bytes.end(), {0x1B, 0x64, static_cast<uint8_t>(RecLinesToPaperCut.load() & 0xFF)});
        } else {
            Trace(tr, T_Dev_prt, 500,
                  " Dev_Ptr        [%9d] : No feed before cut, but advance to after print area\n", __LINE__);
            bytes = {0x0A, 0x1B, 0x64, 0x04};
        }
        bytes.insert(bytes.end(), {0x1B, static_cast<uint8_t>(partial ? 0x6D : 0x69)});
    }
    return Answer(SendRouter(kStationReceipt, 0, true, std::move(bytes)));
}

// ---------------------------------------------------------------- TransactionPrint

int32_t SO_PrinterDevice::TransactionPrint(int32_t station, int32_t control)
{
    // Control 11 opens a transaction and 12 prints it. The flag m_myTransControl is what the other
    // print methods look at, so its value on each way out decides whether later prints still count
    // as part of the transaction.
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : TransactionPrint: Station=%ld Control=%ld\n", __LINE__,
          station, control);
    m_myPrintStation = station;
    if (const int32_t refused = RefuseUnusable("TransactionPrint"))
        return Answer(refused);
    if (m_myPageModeControl.load() || m_myBegInsertion.load() || m_myBegRemoval.load())
        return Answer(OPOS_E_ILLEGAL);
    if (m_merkRotate.load() != 0) {
        Trace(tr, T_Dev_prt, 100, "Dev_Ptr : TransactionPrint:ERROR Rotated Print Mode active -\n");
        return Answer(OPOS_E_ILLEGAL);
    }
    constexpr int32_t kTransaction = 11;
    constexpr int32_t kNormal = 12;
    if (control == kTransaction) {
        // A second start succeeds without touching the buffer, the station or the time-out, so
        // what has been collected is kept.
        if (m_myTransControl.load()) {
            Trace(tr, T_Dev_prt, 500, "Dev_Ptr : TransactionPrint: already in Transaction Print Mode -\n");
            return Answer(OPOS_SUCCESS);
        }
        // The flag, station, buffer and time-out change together under this lock, so another
        // holder never sees a new transaction with old data.
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        m_TransactionStation = station;
        m_myTransControl = 1;
        m_TransactionBuffer.clear();
        m_TransactionTimeout = 0;
        return Answer(OPOS_SUCCESS);
    }
    if (control != kNormal) {
        Trace(tr, T_Dev_prt, 100, "Dev_Ptr : TransactionPrint:illegal parameters -\n");
        return Answer(OPOS_E_ILLEGAL);
    }
    if (CheckStation(station, true) != OPOS_SUCCESS)
        return Answer(OPOS_E_ILLEGAL);
    // These tests come before the flag is dropped, so a refusal leaves both flag and buffer as
    // they were and the same call can be repeated once paper or cover is put right. For the slip,
    // empty is tested before the cover; for the receipt the cover comes first.
    if (!m_AsyncMode.load()) {
        int32_t extended = 0;
        if (station == kStationSlip && m_SlpEmpty.load())
            extended = OPOS_EPTR_SLP_EMPTY;
        else if (m_CoverOpen.load())
            extended = OPOS_EPTR_COVER_OPEN;
        else if (station == kStationReceipt && m_RecEmpty.load())
            extended = OPOS_EPTR_REC_EMPTY;
        if (extended != 0) {
            ResultCodeExtended = extended;
            return Answer(OPOS_E_EXTENDED); // the transaction stays open
        }
    }
    m_myTransControl = 0;
    // Success here means only that the transaction was handed over; its print result is not known
    // to this call.
    if (m_AsyncMode.load()) {
        m_TransactionMgr.printAsyncTransaction(*this);
        return Answer(OPOS_SUCCESS);
    }
    // printTransaction2 reports through ResultCode, so it is reset first. Otherwise an older
    // failure would be taken for this transaction's.
    ResultCode = OPOS_SUCCESS;
    m_TransactionMgr.printTransaction2(*this);
    const int32_t rc = ResultCode.load();
    if (rc != OPOS_SUCCESS) {
        m_myTransControl = 1; // the rest can be printed again
        return Answer(rc);
    }
    CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
    m_TransactionStation = 0;
    m_TransactionBuffer.clear();
    m_TransactionTimeout = 0;
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- ValidateData, ChangePrintSide, MarkFeed

int32_t SO_PrinterDevice::ValidateData(int32_t station, const char* data, int32_t length)
{
    ResultCode = OPOS_SUCCESS;
    m_myPrintStation = station;
    if (const int32_t refused = RefuseUnusable("ValidateData"))
        return Answer(refused);
    // The stations are bit sums, so 1 to 6 covers each single station and each pair. 7, all three
    // at once, is refused.
    if (station < 1 || station > 6)
        return Answer(OPOS_E_ILLEGAL);
    Converted in;
    // Converted the same way as in PrintNormal, so the verdict is about the bytes that printing
    // would use.
    if (const int32_t rc = Convert(data, length, BinaryConversion, in); rc != OPOS_SUCCESS)
        return Answer(rc);
    const int32_t rc = Validate(in.data, in.length, station);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SO_POSPrinter: ValidateData rc=%ld\n", __LINE__, rc);
    return rc;
}

// Turns the slip over and waits until the printer's replies show it. The port stays locked from
// the flip to the last reply, so each way out after LockCom has to unlock it.
int32_t SO_PrinterDevice::ChangePrintSide(int32_t side)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : ChangePrintSide: Side=%ld\n", __LINE__, side);
    ResultCode = OPOS_SUCCESS;
    if (m_myPageModeControl.load())
        return Answer(OPOS_E_ILLEGAL);
    if (!CapSlpPresent.load() || !CapSlpBothSidesPrint.load() || !CapSlpFullslip.load() || m_SlpEmpty.load() ||
        side < 1 || side > 3)
        return Answer(OPOS_E_ILLEGAL);
    if (const int32_t refused = RefuseUnusable("ChangePrintSide"))
        return Answer(refused);
    if (m_myBegInsertion.load() || m_myBegRemoval.load())
        return Answer(OPOS_E_ILLEGAL);
    if (State.load() == OPOS_S_BUSY && !m_AsyncMode.load()) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : ChangePrintSide: Printer is Busy rc=%ld\n", __LINE__,
              OPOS_E_BUSY);
        return Answer(OPOS_E_BUSY);
    }
    // Already on the wanted side: a flip sent now would turn the slip away from it.
    if (side == SlpPrintSide.load())
        return Answer(OPOS_SUCCESS);

    // the flip and its confirmation in one exchange, so that no status poll takes the replies
    if (LockCom(CommChannel, std::max(m_CommTimeout.load(), 0)) != 1) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : ChangePrintSide:  Write to Printer: failed rc=%ld\n",
              __LINE__, OPOS_E_FAILURE);
        return Answer(OPOS_E_FAILURE);
    }
    if (ClearingUnderWay()) { // began after the look at State: nothing goes between its clear and reset
        UnLockCom(CommChannel);
        return Answer(OPOS_E_BUSY);
    }
    // The flip is followed by the status request 1B 76, and each pass asks real-time requests 3
    // and 2. That makes up to three reply bytes to read in the first pass.
    static constexpr uint8_t kFlip[] = {0x1B, 0x77, 0x46, 0x1B, 0x76};
    static constexpr uint8_t kAsk[] = {0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02};
    uint32_t written = 0;
    if (WriteCom(CommChannel, kFlip, sizeof kFlip, &written, m_CommTimeouts) != 1) {
        UnLockCom(CommChannel);
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : ChangePrintSide:  Write to Printer: failed rc=%ld\n",
              __LINE__, OPOS_E_FAILURE);
        return Answer(OPOS_E_FAILURE);
    }
    bool confirmed = false;
    for (int pass = 0; pass < 10; ++pass) {
        uint8_t reply[3] = {};
        uint32_t read = 0;
        WriteCmdReadReply(CommChannel, kAsk, sizeof kAsk, &written, reply, sizeof reply, &read, m_CommTimeouts);
        bool switched = false;
        // Only bytes really read are examined. The buffer starts as zeros, and a zero byte would
        // pass the second test below as a completed flip.
        for (uint32_t k = 0; k < std::min<uint32_t>(read, 3); ++k) {
            const uint8_t b = reply[k];
            // The mask picks out a real-time reply, and bit 0x04 in it means failure: 0x16 fails
            // the flip, 0x12 does not. Since 0x12 has bit 0x10 set, it does not count as a
            // completed flip either.
            if ((b & 0x93) == 0x12 && (b & 0x04)) {
                UnLockCom(CommChannel);
                Trace(tr, T_Dev_prt, 100,
                      "-Dev_Ptr        [%9d] : ChangePrintSide: DirectIO: Flip operation faile rc=%ld\n", __LINE__,
                      OPOS_E_FAILURE);
                return Answer(OPOS_E_FAILURE);
            }
            if ((b & 0x98) == 0) {
                SlpPrintSide = SlpPrintSide.load() == 1 ? 2 : 1;
                switched = true;
            }
        }
        // One more pass is made after the flip is seen, so an error reported slightly later still
        // fails the call. If the flip is first seen in the tenth pass, the loop ends without that
        // extra look.
        if (confirmed)
            break; // the pass after the switch
        confirmed = switched;
    }
    UnLockCom(CommChannel);
    if (!confirmed) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : ChangePrintSide: the printer did not confirm the flip\n",
              __LINE__);
        return Answer(OPOS_E_FAILURE);
    }
    return Answer(OPOS_SUCCESS);
}

// Answers illegal without looking at the device state, so even a closed device gets this result.
int32_t SO_PrinterDevice::MarkFeed(int32_t /*type*/)
{
    Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : MarkFeed: Not Supported rc=%ld\n", __LINE__,
          OPOS_E_ILLEGAL);
    return Answer(OPOS_E_ILLEGAL);
}

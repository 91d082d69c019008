// The cash drawer's connections: enabling and disabling per kind, status reading and the status
// thread, OpenDrawer, WaitForDrawerClose with its beep thread, and the notifications of the base.
#include "devices/SO_DrawerDevice.h"

#include "comm/shared_port.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/deadline.h"
#include "platform/device_io.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/thread.h"
#include "platform/tone.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// The process-wide record of the open and enabling exchanges: {0, 0, 1000, 50, 1000} at load,
// {200, 500, 10000, 100, 500} after the first enabling. Every call takes a copy.
std::mutex g_TimeoutsLock;
// Members run in the Win32 COMMTIMEOUTS order: read interval, read multiplier, read constant,
// write multiplier, write constant. Before the first enabling a one-byte read may take 1000 ms in
// total. The record is shared by the drawers of the process, so go through the two functions
// below, which take g_TimeoutsLock.
plat::COMMTIMEOUTS g_DrawerTimeouts{0, 0, 1000, 50, 1000};
// With these values a one-byte read may last 500 * 1 + 10000 = 10500 ms, and writing the five-byte
// drawer pulse 100 * 5 + 500 = 1000 ms.
constexpr plat::COMMTIMEOUTS kEnabledTimeouts{200, 500, 10000, 100, 500};
// The status request: back as soon as one byte is there, at most 200 ms.
constexpr plat::COMMTIMEOUTS kStatusTimeouts{plat::MAXDWORD, plat::MAXDWORD, 200, 2, 100};

// Returns by value, so a caller such as RequestPrinterStatus can change a member of its copy
// without touching the shared record, and the lock is not held during the port operation that
// follows.
plat::COMMTIMEOUTS DrawerTimeouts()
{
    std::lock_guard g(g_TimeoutsLock);
    return g_DrawerTimeouts;
}

void SetDrawerTimeouts(const plat::COMMTIMEOUTS& t)
{
    std::lock_guard g(g_TimeoutsLock);
    g_DrawerTimeouts = t;
}

// The simulation section: one mapping per process, counted by the enabled simulated drawers.
constexpr char kSimulationName[] = "DE69DrawerShared";
// Invariant under lock: section is set exactly while users is above 0. OpenConnection maps it for
// the first user, and CloseConnection drops it with the last.
struct SimulationMapping {
    std::mutex lock;
    std::shared_ptr<plat::SharedSection> section;
    int32_t users = 0;
};
// The function-local static is built on the first call, and C++ makes that construction
// thread-safe, so two drawers being enabled at once get the same object.
SimulationMapping& Simulation()
{
    static SimulationMapping m;
    return m;
}

// The word is also used by another program, so it is read and written through an atomic view of
// the mapped memory, not as a plain integer. The section must hold at least four bytes;
// OpenConnection checks that before it stores the section.
std::atomic_ref<uint32_t> SimulationWord(const plat::SharedSection& section)
{
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(section.Data()));
}

// The exchanges below pass its length as a literal 3, and the success tests compare the written
// count with 3. A request of another length has to be changed there too.
constexpr uint8_t kStatusRequest[3] = {0x1D, 0x04, 0x01};
constexpr uint8_t kPrinterStatusRequest[2] = {0x1B, 0x76};
constexpr int kEnableStatusTries = 3;
// 51 tries have 50 pauses between them: with kOmitDtrPauseMs that is 25 seconds of waiting, plus
// the time of the writes themselves.
constexpr int kOmitDtrTries = 51;
constexpr int32_t kOmitDtrPauseMs = 500;
// A thread waiting for the port looks at its stop request after each slice, so this bounds how
// long LockPort can delay the end of the status thread.
constexpr int32_t kLockSliceMs = 50;
constexpr int32_t kReconnectPauseMs = 200;
constexpr uint32_t kDriverControlCode = 1;

// Drawer 1 gives 0x40; any other position gives 0x80. The same bit selects the drawer in the
// command of OpenDriverDrawer and its sensor in the reply of ReadDriverSensor.
uint8_t DriverMask(int32_t position)
{
    return position == 1 ? 0x40 : 0x80;
}

} // namespace

// ---- enabling and disabling

void SO_DrawerDevice::Enable()
{
    // Runs in a fixed order: connection, unsolicited status, first poll, status thread. The
    // success path does not set DeviceEnabled itself, yet the status thread's loop tests it, so it
    // must already be set when StartStatusThread is reached.
    Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber: DeviceEnabled CashDrawerType=%ld\n", __LINE__,
          m_CashDrawerTyp);
    // A failed OpenConnection has already given back what it opened, so the flag and the result
    // code are enough here and Disable is not needed.
    const int32_t rc = OpenConnection();
    if (rc != OPOS_SUCCESS) {
        DeviceEnabled = 0;
        ResultCode = rc;
        return;
    }
    if (m_CashDrawerTyp == kDrawerPrinter && (m_bUSMEnabled.load() || m_UseUSM)) {
        Trace(Tr(), T_Dev_draw, 500, " DevDraw        [%9ld] :  SetPropertyNumber: SetDeviceEnabled=TRUE: EnableUSM\n",
              __LINE__);
        if (OPOS_SharedComPort* port = GetSharedComPort(CommChannel)) {
            port->USM_Enabled = true;
            port->RegisterService(kServiceCashDrawer);
        }
        ClearCommUSMError(CommChannel);
        EnableUSM(CommChannel, true, false);
        // Remembers that this enabling switched the unsolicited status on, so that Disable
        // switches it off once, and leaves it alone when it was not switched on here.
        m_USMOn = true;
    }
    // An earlier enabling may have ended with the thread paused, which would stop the new thread
    // at the end of its first pass.
    m_hStatusWait->Set();
    // The status thread sets this event when it exits. Without the reset, OpenDrawer could take
    // that old signal for the end of a cycle of the new thread.
    m_hOpenDrawerWait->Reset();
    // One poll on the application's thread, before the status thread exists, so that DrawerOpened
    // can already be current when the enabling returns. Its result is not looked at: an unreadable
    // sensor does not fail the enabling.
    UpdateStatus();
    // Comes after OpenConnection, so the first enabling in the process still makes its status
    // request with the values set at load.
    SetDrawerTimeouts(kEnabledTimeouts);
    if (!StartStatusThread()) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :  SetPropertyNumber: SetDeviceEnabled - cannot start the status thread\n",
              __LINE__);
        DeviceEnabled = 0;
        Disable(); // gives back the unsolicited status and the connection
        ResultCode = OPOS_E_FAILURE;
        return;
    }
    Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber:  end case \n", __LINE__);
    ResultCode = OPOS_SUCCESS;
}

void SO_DrawerDevice::Disable()
{
    Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber: DeviceEnabled False\n", __LINE__);
    // Cleared first because the status thread's loop also tests it; the stop request of
    // StopStatusThread then ends the waits in which the thread would not look at the flag.
    DeviceEnabled = 0;
    // Nothing the thread uses is let go under it: the connection goes once it has ended.
    const bool hadThread = m_hStatusThread.Running();
    StopStatusThread();
    if (hadThread)
        Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber: Disable--WAIT_OBJECT_0\n", __LINE__);
    else
        Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : << SO CashDrawer : Disable--Null hStatusThread >>\n",
              __LINE__);
    if (m_USMOn) {
        EnableUSM(CommChannel, false, false);
        // The channel is shared with other services. The port's flag and registration go when the
        // use count has dropped to 0, so another service that still counts as a user keeps its
        // unsolicited status.
        if (GetUSMRefCount(CommChannel) == 0) {
            if (OPOS_SharedComPort* port = GetSharedComPort(CommChannel)) {
                port->UnRegisterService(kServiceCashDrawer);
                port->USM_Enabled = false;
            }
            ClearCommUSMError(CommChannel);
        }
        m_USMOn = false;
    }
    // Last, because the thread and the switching-off of the unsolicited status above both need the
    // open channel.
    CloseConnection();
}

int32_t SO_DrawerDevice::OpenConnection()
{
    // Either the connection's members are set and 0 is returned, or the result code is returned
    // with nothing left open. Enable relies on this.
    switch (m_CashDrawerTyp) {
    case kDrawerPrinter: {
        if (CommChannel < 0 || CommChannel >= kMaxCommChannels) {
            Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : CashDrawer.Claim: Error CommChannel=%d number out of range\n",
                  __LINE__, CommChannel);
            return OPOS_E_FAILURE;
        }
        if (!OpenCom(CommChannel)) {
            Trace(Tr(), T_Dev_draw, 100,
                  " DevDraw        [%9ld] :  SetPropertyNumber: DeviceEnabled cannot open the communication line\n", __LINE__);
            return OPOS_E_FAILURE;
        }
        // Must be set before the status request: CloseConnection closes the channel only when this
        // flag is set, so a failed request would otherwise leave the channel open.
        bComOpened = 1;
        if (const int32_t rc = RequestPrinterStatus()) {
            CloseConnection();
            return rc;
        }
        return OPOS_SUCCESS;
    }
    case kDrawerLines: {
        // Port and mutex stay in local variables until every step has succeeded. The early returns
        // then destroy them, and m_LinePort and m_LineMutex remain empty.
        auto port = std::make_unique<OPOS_SharedComPort>();
        port->SetTrace(m_pTrace);
        // The mutex name takes the port number as it is, while the open takes it less one:
        // m_PortNumber 3 gives "KRVOPOS_CommMC3" and index 2.
        auto mutex = plat::NamedMutex::Create(plat::Format("KRVOPOS_CommMC%u", static_cast<uint32_t>(m_PortNumber)));
        if (!mutex || port->CriticalOpenCom(m_PortNumber - 1, kProtocolDTR, 0, 0, "") == plat::kInvalidHandle) {
            Trace(Tr(), T_Dev_draw, 100,
                  " DevDraw        [%9ld] :  SetPropertyNumber: DeviceEnabled - cannot open the communication line for reading DCB\n",
                  __LINE__);
            return OPOS_E_FAILURE;
        }
        if (!port->CriticalSetCommState(m_LineDcb)) {
            Trace(Tr(), T_Dev_draw, 100,
                  " DevDraw        [%9ld] :  SetPropertyNumber: DeviceEnabled - setting communication parameters failed\n",
                  __LINE__);
            port->CriticalCloseCom();
            return OPOS_E_FAILURE;
        }
        // The lines at rest: the pulse line inactive, the other line dropped.
        switch (m_CmdLine) {
        // The rest state has to match the second column of kPulse in PulseLines. A plain line (1,
        // 3) rests cleared and an inverted one (2, 4) rests set; with m_CmdLine 2, DTR stays on
        // until a pulse clears it.
        case 1: port->CriticalEscapeCommFunction(plat::CLRDTR); port->CriticalEscapeCommFunction(plat::CLRRTS); break;
        case 2: port->CriticalEscapeCommFunction(plat::SETDTR); port->CriticalEscapeCommFunction(plat::CLRRTS); break;
        case 3: port->CriticalEscapeCommFunction(plat::CLRRTS); port->CriticalEscapeCommFunction(plat::CLRDTR); break;
        case 4: port->CriticalEscapeCommFunction(plat::SETRTS); port->CriticalEscapeCommFunction(plat::CLRDTR); break;
        default: break; // TxD: the settings did it
        }
        m_LinePort = std::move(port);
        m_LineMutex = std::move(mutex);
        bComOpened = 1;
        return OPOS_SUCCESS;
    }
    case kDrawerDriver: {
        int error = 0;
        m_hDriver = plat::DeviceFile::Open("\\\\.\\" + m_DriverOpenName, &error);
        if (!m_hDriver) {
            Trace(Tr(), T_Dev_draw, 100,
                  " DevDraw        [%9ld] :  SetPropertyNumber: DeviceEnabled - cannot open the cash drawer device\n", __LINE__);
            return OPOS_E_FAILURE;
        }
        // Kinds 3 and 4 leave bComOpened alone. LockPort answers true for them without looking at
        // it.
        return OPOS_SUCCESS;
    }
    default: {
        SimulationMapping& sim = Simulation();
        std::lock_guard g(sim.lock);
        // Only the first enabled drawer maps the section; later ones share that mapping. It must
        // already exist, because a drawer opens it and does not create it.
        if (sim.users == 0) {
            auto section = plat::SharedSection::OpenExisting(kSimulationName);
            if (!section) {
                Trace(Tr(), T_Dev_draw, 100,
                      " DevDraw        [%9ld] :  SetPropertyNumber: SetDeviceEnabled=TRUE: OpenFileMapping( 'DE69DrawerShared') failed.\n",
                      __LINE__);
                return OPOS_E_FAILURE;
            }
            // SimulationWord reads four bytes from the start, so a smaller section is refused
            // here, before it is stored. The count is still 0 and the next enabling tries again
            // from the beginning.
            if (section->Size() < sizeof(uint32_t)) {
                Trace(Tr(), T_Dev_draw, 100,
                      " DevDraw        [%9ld] :  SetPropertyNumber: SetDeviceEnabled=TRUE: MapViewOfFile( 'DE69DrawerShared') failed.\n",
                      __LINE__);
                return OPOS_E_FAILURE;
            }
            sim.section = std::move(section);
        }
        // Counted after the failure exits, so that each count has a matching m_Simulation, which
        // CloseConnection uses to decide whether to count down.
        ++sim.users;
        m_Simulation = sim.section;
        return OPOS_SUCCESS;
    }
    }
}

void SO_DrawerDevice::CloseConnection()
{
    // May be called with nothing open: each kind tests or resets its own member, so a second call
    // changes nothing.
    switch (m_CashDrawerTyp) {
    case kDrawerPrinter:
        if (bComOpened.load()) {
            const int32_t closed = CloseCom(CommChannel);
            // A close that returns 0 leaves the flag at 1, so the drawer still counts as holding
            // the channel and a later CloseConnection tries again.
            bComOpened = closed ? 0 : 1;
            Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber: CloseCom ret=%d DrawerType=%ld \n",
                  __LINE__, closed, m_CashDrawerTyp);
        }
        break;
    case kDrawerLines:
        if (m_LinePort) {
            const int32_t closed = m_LinePort->CriticalCloseCom();
            Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : SetPropertyNumber: CloseCom ret=%d DrawerType=%ld \n",
                  __LINE__, closed, m_CashDrawerTyp);
            m_LinePort.reset();
        }
        m_LineMutex.reset();
        bComOpened = 0;
        break;
    case kDrawerDriver:
        m_hDriver.reset();
        break;
    default:
        if (m_Simulation) {
            // The member doubles as the mark that this drawer was counted; emptying it keeps a
            // repeated call from counting down twice. With two enabled drawers, the first close
            // takes users from 2 to 1 and keeps the mapping, and the second drops it.
            m_Simulation.reset();
            SimulationMapping& sim = Simulation();
            std::lock_guard g(sim.lock);
            if (--sim.users == 0) {
                sim.section.reset();
                Trace(Tr(), T_Dev_draw, 500, " DevDraw        [%9ld] : << SO CashDrawer : CashDrawer simulation exiting >> \n",
                      __LINE__);
            }
        }
        break;
    }
}

int32_t SO_DrawerDevice::RequestPrinterStatus()
{
    plat::COMMTIMEOUTS t = DrawerTimeouts();
    // Changes the copy alone. The one-byte read may then take 2000 ms on the first enabling, and
    // 500 * 1 + 2000 = 2500 ms once the later record is in force.
    t.ReadTotalTimeoutConstant = 2000;
    for (int attempt = 1; attempt <= kEnableStatusTries; ++attempt) {
        uint8_t reply = 0;
        uint32_t written = 0, read = 0;
        // One byte of any value counts as an answer. The request proves that the printer responds;
        // the drawer's state is read afterwards by UpdateStatus.
        if (WriteAndWaitForAnswer(CommChannel, kPrinterStatusRequest, 2, &written, &reply, 1, &read, t) && read == 1)
            return OPOS_SUCCESS;
        // A first miss is left out of the trace; the second and third are recorded.
        if (attempt >= 2)
            Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :  SetPropertyNumber: DeviceEnabled - Status Request %d: failed\n",
                  __LINE__, attempt);
    }
    return OPOS_E_NOHARDWARE;
}

// ---- threads

bool SO_DrawerDevice::StartOwnedThread(plat::Worker& worker, void (SO_DrawerDevice::*body)(plat::ThreadControl&))
{
    // The thread runs on this object through a bare pointer, so it has to be joined before the
    // object or the members it uses go away. When Create fails nothing has been started and false
    // is returned.
    if (!worker.Create([this, body](plat::ThreadControl& c) { (this->*body)(c); }))
        return false;
    worker.Start();
    return true;
}

bool SO_DrawerDevice::StartStatusThread()
{
    return StartOwnedThread(m_hStatusThread, &SO_DrawerDevice::StatusThread);
}

void SO_DrawerDevice::StopStatusThread()
{
    StopWorker(m_hStatusThread);
}

void SO_DrawerDevice::StatusThread(plat::ThreadControl& control)
{
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : ~~~~~~~~~~ GetStatusThread : Enter\n", __LINE__);
    // The thread keeps its own references to the three events, so they stay alive for as long as
    // it runs, even if the members are replaced.
    const std::shared_ptr<plat::Event> statusWait = m_hStatusWait;
    const std::shared_ptr<plat::Event> cycleEnd = m_hOpenDrawerWait;
    const std::shared_ptr<plat::Event> pollNow = m_hPollNow;
    // "PollInterval" ms from the end of one poll to the next (at least kDrawerMinPollGapMs, so that
    // the channel always has room for the printer); OpenDrawer and WaitForDrawerClose cut it short.
    const int32_t interval = std::max(m_PollInterval, kDrawerMinPollGapMs);
    // One pass is poll, end-of-cycle signal, timed wait, then the pause gate. PollInterval was
    // read once above, so a changed value takes effect with the next start of the thread.
    while (DeviceEnabled.load() && !control.StopRequested()) {
        // While this flag is set the poll is left out, but the pass still signals its end, so an
        // OpenDrawer waiting for a cycle is not held up.
        if (!bMICRReading.load()) {
            Trace(Tr(), T_Dev_draw, 1100, " Dev_Draw       [%9ld] : GetStatusThread : Called UpdateStatus\n", __LINE__);
            UpdateStatus(&control);
        }
        // OpenPrinterDrawer waits for this signal before it pauses the thread. It is set when
        // UpdateStatus has returned and this thread has finished with the port.
        cycleEnd->Set();
        // Index 0 is the stop event and ends the thread. Both the poll-now event and the timeout
        // lead on to the next step.
        if (plat::WaitAny({&control.StopEvent(), pollNow.get()}, interval) == 0)
            break;
        // The gate for pauses by OpenDrawer or the printer. The thread waits here without holding
        // the port, and without a time limit, so whoever resets the event has to set it again; a
        // stop request also ends the wait.
        if (plat::WaitAny({&control.StopEvent(), statusWait.get()}, plat::kWaitForever) != 1)
            break;
    }
    // Covers the exits from the loop: an OpenDrawer already waiting for a cycle end is let go at
    // once instead of running into its 5000 ms limit.
    cycleEnd->Set();
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : ~~~~~~~~~~ GetStatusThread : Exit\n", __LINE__);
}

// ---- the port

bool SO_DrawerDevice::LockPort(int32_t timeoutMs, plat::ThreadControl* control)
{
    if (m_CashDrawerTyp == kDrawerDriver || m_CashDrawerTyp == kDrawerSimulation)
        return true; // neither has a port to share
    const auto mutex = m_LineMutex;
    // Refuses at once when no channel is open, instead of waiting out the time. OpenPrinterDrawer
    // therefore has to set bComOpened before it asks for the port.
    if (m_CashDrawerTyp == kDrawerPrinter ? !bComOpened.load() : !mutex)
        return false; // no channel open: no mutex to take
    const plat::Deadline deadline(timeoutMs);
    // The port is tried before the stop request and the deadline are tested, so even a timeout of
    // 0 gets one slice of up to 50 ms. A wait of 10000 ms is about 200 slices.
    for (;;) {
        if (m_CashDrawerTyp == kDrawerPrinter) {
            if (LockCom(CommChannel, kLockSliceMs) == 1)
                return true;
        } else {
            // An abandoned mutex counts as acquired: its owner ended without releasing it, and the
            // wait has passed the ownership to this thread, which must release it as usual.
            const plat::WaitResult r = mutex->Wait(kLockSliceMs);
            if (r == plat::WaitResult::kAcquired || r == plat::WaitResult::kAbandoned)
                return true;
            if (r == plat::WaitResult::kFailed)
                return false;
        }
        if ((control && control->StopRequested()) || deadline.Expired())
            return false;
    }
}

void SO_DrawerDevice::UnlockPort()
{
    // Call once for each LockPort that returned true, and on the same thread, because a mutex
    // belongs to the thread that acquired it.
    if (m_CashDrawerTyp == kDrawerPrinter)
        UnLockCom(CommChannel);
    else if (m_CashDrawerTyp == kDrawerLines && m_LineMutex)
        m_LineMutex->Release();
}

// ---- status

int32_t SO_DrawerDevice::xWriteAndWaitForAnswer(const uint8_t* request, uint32_t* written, uint8_t* reply, uint32_t* read,
                                                const plat::COMMTIMEOUTS& timeouts, plat::ThreadControl* control)
{
    *written = 0;
    *read = 0;
    // UpdateStatus and OpenPrinterDrawer already hold the port when they get here, so this relies
    // on the same thread being able to take the lock again, as a Win32 mutex allows. With a
    // control the wait lasts until a stop; without one it is limited to 10 seconds.
    if (!LockPort(control ? plat::kWaitForever : kDrawerPortLockMs, control))
        return 0;
    // Discards bytes left over from earlier traffic, so that the one byte read below is not an old
    // one.
    if (OPOS_SharedComPort* port = GetSharedComPort(CommChannel))
        port->CriticalPurgeComm(Tr());
    int32_t ret = 0;
    if (WriteCom(CommChannel, request, 3, written, timeouts)) {
        ret = ReadCom(CommChannel, reply, 1, read, timeouts);
        // Gives a slow device a second read: with kStatusTimeouts that is 200 ms twice. The return
        // value is the last ReadCom's and can be nonzero with no byte read, so callers have to
        // test *read as well.
        if (*read == 0)
            ret = ReadCom(CommChannel, reply, 1, read, timeouts);
    }
    UnlockPort();
    return ret;
}

int32_t SO_DrawerDevice::OmitDtrExchange(const uint8_t* request, uint32_t* written, uint8_t* reply, uint32_t* read,
                                         const plat::COMMTIMEOUTS& timeouts, plat::ThreadControl* control)
{
    *read = 0;
    int32_t ret = 0;
    // Only a failed write is tried again. Once the request is out, one read follows and the loop
    // ends, whatever the read returned.
    for (int attempt = 0; attempt < kOmitDtrTries; ++attempt) {
        if (attempt > 0) {
            // The two waits report in opposite ways: Sleep is true when the time ran out
            // undisturbed, the event's Wait is true when Close has set it. The negation makes both
            // mean "go on".
            const bool slept = control ? control->Sleep(kOmitDtrPauseMs) : !m_hCloseEvent->Wait(kOmitDtrPauseMs);
            if (!slept)
                break;
        }
        if (!LockPort(control ? plat::kWaitForever : kDrawerPortLockMs, control))
            break;
        if (OPOS_SharedComPort* port = GetSharedComPort(CommChannel))
            port->CriticalPurgeComm(Tr());
        if (!WriteComOmitDTR(CommChannel, request, 3, written, timeouts)) {
            UnlockPort();
            continue;
        }
        ret = ReadCom(CommChannel, reply, 1, read, timeouts);
        UnlockPort();
        break;
    }
    // Counts the whole exchange once, not once per try: 51 failed writes add 1 to m_CommError.
    if (ret == 0)
        ++m_CommError;
    else
        m_CommError = 0;
    return ret;
}

int32_t SO_DrawerDevice::GetPrinterStatus(bool portLocked, plat::ThreadControl* control)
{
    OPOS_SharedComPort* port = GetSharedComPort(CommChannel);
    const int32_t protocol = port ? port->Protocol() : 0;
    uint8_t reply = 0;
    uint32_t written = 0, read = 0;
    // Reconnecting starts when a network channel has counted more than four failures and its power
    // counts as gone. From a count of 0, five failed polls bring it to 5 and clear PowerDetected
    // below, and the sixth poll comes in here.
    if (protocol == kProtocolETHERNET && m_CommError.load() > 4 && !PowerDetected.load()) {
        // The connection is gone: reconnect, with the port let go meanwhile when the poll holds it.
        Trace(Tr(), T_Dev_draw, 500, " Dev_Draw       [%9ld] : GetStatus: release lock on comm channel %d\n", __LINE__,
              CommChannel);
        if (portLocked)
            UnlockPort();
        // The pause before reconnecting ends early on the thread's stop request or, on the
        // application's thread, on Close.
        const bool slept = control ? control->Sleep(kReconnectPauseMs) : !m_hCloseEvent->Wait(kReconnectPauseMs);
        const bool locked = slept && (!portLocked || LockPort(plat::kWaitForever, control));
        if (locked) {
            Trace(Tr(), T_Dev_draw, 500, " Dev_Draw       [%9ld] : GetStatus: gained lock on comm channel %d\n", __LINE__,
                  CommChannel);
            if (!port->PacedReopen(Tr())) {
                Trace(Tr(), T_Dev_draw, 100, " Dev_Draw       [%9ld] : GetStatus reconnect result: m_CommError=%ld, PowerDetected=%d\n",
                      __LINE__, m_CommError.load(), PowerDetected.load() ? 1 : 0);
                Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : GetStatus: CriticalReopenCom failed returned value=%02x\n",
                      __LINE__, 3);
                return 3;
            }
            // This exchange only confirms that the new connection works and resets the failure
            // count. The status that is returned comes from the regular exchange further down.
            if (xWriteAndWaitForAnswer(kStatusRequest, &written, &reply, &read, kStatusTimeouts, control) &&
                written == 3 && read == 1) {
                PowerDetected = true;
                m_CommError = 0;
            }
            Trace(Tr(), T_Dev_draw, 100, " Dev_Draw       [%9ld] : GetStatus reconnect result: m_CommError=%ld, PowerDetected=%d\n",
                  __LINE__, m_CommError.load(), PowerDetected.load() ? 1 : 0);
        } else if (!slept) {
            m_Error = 1;
            return 3; // stopped
        }
    }
    int32_t ok = xWriteAndWaitForAnswer(kStatusRequest, &written, &reply, &read, kStatusTimeouts, control);
    // The fall-back skips the DSR test: a network channel has none, and its 51 tries would hold the
    // reconnection below off for half a minute per poll.
    if (!ok && protocol != kProtocolETHERNET && !(control && control->StopRequested()))
        ok = OmitDtrExchange(kStatusRequest, &written, &reply, &read, kStatusTimeouts, control);
    if (protocol == kProtocolETHERNET) {
        // A failure with nothing written or nothing read adds 1; a complete exchange sets the
        // count back to 0, so scattered failures between good polls do not add up to a lost
        // connection.
        if (!ok && (written == 0 || read == 0)) {
            ++m_CommError;
            Trace(Tr(), T_Dev_draw, 500,
                  " Dev_Draw       [%9ld] : SO_Device:GetStatus: xWriteAndWaitForAnswer wrote#%ld, read#%ld  inc commError\n",
                  __LINE__, written, read);
        } else if (ok && written == 3 && read == 1) {
            m_CommError = 0;
            PowerDetected = true;
        }
        // Counts of 1 to 4 leave PowerDetected as it was; the fifth clears it, which also opens
        // the way to the reconnection at the top of the next call.
        if (m_CommError.load() > 4)
            PowerDetected = false;
    } else if (protocol == kProtocolDTR && ok && written == 3 && read == 0) {
        // The request went out whole and the read call succeeded, but no byte came. For this
        // protocol that counts as lost power at once, without waiting for five failures.
        m_CommError = 1;
        PowerDetected = false;
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9ld] : CommError=1   !!!!!!   !!!!!!\n", __LINE__);
    }
    // With m_DE69Link a reply needs at least one bit of 0x7C to count: 0x12 & 0x7C = 0x10 is
    // accepted, 0x03 & 0x7C = 0 is treated as a failed read.
    if (ok && read == 1 && (!m_DE69Link || (reply & 0x7C) != 0)) {
        m_Error = 0;
        if (!m_DE69Link)
            Trace(Tr(), T_Dev_draw, 1000,
                  "-Dev_Draw       [%9ld] : SO_Device:GetStatus: xWriteAndWaitForAnswer wrote#%ld, read#%ld, returned value=%02x\n",
                  __LINE__, written, read, reply);
        return reply;
    }
    m_Error = 1;
    // 3 has bit 0x10 clear, so DrawerOpenedFromStatus gives -1 and ReceiveStatus leaves the last
    // known state in place.
    return 3;
}

bool SO_DrawerDevice::ReadLineSensor(bool* active)
{
    uint32_t status = 0;
    if (!m_LinePort || !m_LinePort->CriticalGetCommModemStatus(Tr(), status))
        return false;
    const bool dsr = (status & plat::MS_DSR_ON) != 0;
    const bool cts = (status & plat::MS_CTS_ON) != 0;
    // The even numbers are the inverted inputs: with m_StatusLine 2 the sensor is active while DSR
    // is off. The default case is 4, /CTS.
    switch (m_StatusLine) {
    case 1: *active = dsr; break;
    case 2: *active = !dsr; break;
    case 3: *active = cts; break;
    default: *active = !cts; break;
    }
    return true;
}

bool SO_DrawerDevice::ReadDriverSensor(bool* active)
{
    const auto driver = m_hDriver;
    const uint8_t in[4] = {};
    uint8_t out = 0;
    uint32_t returned = 0;
    // The driver answers with one byte in which a cleared bit means active. For a reply of 0x40,
    // drawer 1 tests 0x40 and is inactive, while drawer 2 tests 0x80, finds it clear and is
    // active.
    if (!driver || !driver->IoControl(kDriverControlCode, in, sizeof in, &out, 1, &returned, kDrawerDriverTimeoutMs) ||
        returned != 1)
        return false;
    *active = (out & DriverMask(m_Position)) == 0;
    return true;
}

bool SO_DrawerDevice::ReadSimulationSensor(bool* active)
{
    // A word of 0 is an active sensor, any other value an inactive one. The local reference keeps
    // the mapping alive during the read.
    const auto section = m_Simulation;
    if (!section)
        return false;
    *active = SimulationWord(*section).load() == 0;
    return true;
}

int32_t SO_DrawerDevice::GetStatus(bool portLocked, plat::ThreadControl* control)
{
    bool active = false;
    bool ok = false;
    switch (m_CashDrawerTyp) {
    case kDrawerPrinter: return GetPrinterStatus(portLocked, control);
    case kDrawerLines: ok = ReadLineSensor(&active); break;
    case kDrawerDriver:
        ok = ReadDriverSensor(&active);
        if (!ok)
            Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :-Dev_Draw : SO_Device:GetStatus [%ld] m_Error=\n", __LINE__,
                  __LINE__);
        break;
    default: ok = ReadSimulationSensor(&active); break;
    }
    // Set on success as well as failure, so one good reading clears an earlier error.
    // WaitForDrawerClose watches this flag to give up when the sensor cannot be read.
    m_Error = ok ? 0 : 1;
    // An active sensor gives 0x14 and an inactive one 0x10. Without m_OpenHigh ReceiveStatus reads
    // these as open and closed, with it the other way round.
    return ok ? DrawerSensorByte(active) : 3;
}

int32_t SO_DrawerDevice::ReceiveStatus(int32_t status)
{
    // Status bytes arrive from the status thread and from the notifications of other threads.
    // Comparing, storing and firing under one lock keeps two threads from reporting the same
    // change twice.
    std::lock_guard g(m_StatusLock);
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : ReceiveStatus Status=%02x\n", __LINE__, status);
    const int32_t opened = DrawerOpenedFromStatus(static_cast<uint8_t>(status), m_OpenHigh);
    // A status that does not count changes nothing and still returns 1, so the return value does
    // not tell whether DrawerOpened was refreshed; m_StatusValid does.
    if (opened < 0)
        return 1;
    if (opened != DrawerOpened.load()) {
        DrawerOpened = opened;
        m_StatusChanged = 1;
    }
    m_StatusValid = 1;
    // The event depends on the flag, not on the comparison above. If m_StatusChanged was set
    // elsewhere, the next status that counts fires an event even though the drawer has not moved.
    if (m_StatusChanged.load()) {
        Trace(Tr(), T_Dev_draw, 500, " Dev_Draw       [%9ld] : ReceiveStatus Firing StatusUpdate\n", __LINE__);
        Fire_StatusUpdateEvent(opened ? CASH_SUE_DRAWEROPEN : CASH_SUE_DRAWERCLOSED, 0, 0);
        m_StatusUpdatesFired.fetch_add(1);
        // Called with m_StatusLock held, and a std::mutex cannot be taken twice by one thread, so
        // the hook must not lead back into ReceiveStatus.
        if (Hooks().statusUpdate)
            Hooks().statusUpdate(opened ? CASH_SUE_DRAWEROPEN : CASH_SUE_DRAWERCLOSED);
        m_StatusChanged = 0;
    }
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : ReceiveStatus Status=%02x\n", __LINE__, (status & 0x04) ? 3 : 0);
    return 1;
}

int32_t SO_DrawerDevice::UpdateStatus(plat::ThreadControl* control)
{
    int32_t ret = 0;
    int32_t status = 0;
    // The port is held across the reading and its evaluation, so m_StatusLock is taken inside the
    // port lock, as the lock order asks. The result is 0 only when the port was not had; a failed
    // reading still gives 1.
    if (LockPort(control ? plat::kWaitForever : kDrawerPortLockMs, control)) {
        status = GetStatus(true, control);
        ret = ReceiveStatus(status);
        UnlockPort();
    }
    Trace(Tr(), T_Dev_draw, 1100, "-Dev_Draw       [%9ld] : SO_Device:UpdateStatus ret=%d, CDStatus=0x%02x\n", __LINE__, ret,
          status);
    return ret;
}

// ---- notifications

void SO_DrawerDevice::OnCashDrawerOpen()
{
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : OnCashDrawerOpen Enter\n", __LINE__);
    ReceiveStatus(0x12);
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : OnCashDrawerOpen Exit\n", __LINE__);
}

void SO_DrawerDevice::OnCashDrawerClose()
{
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : OnCashDrawerClose Enter\n", __LINE__);
    ReceiveStatus(0x16);
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : OnCashDrawerClose Exit\n", __LINE__);
}

void SO_DrawerDevice::OnPowerStateChanged()
{
    if (m_CashDrawerTyp != kDrawerPrinter)
        return; // the power of a printer's channel only
    const int32_t state = PowerState.load();
    // Sets the USB accept again as long as the new state is neither of the two offline states.
    if (state != OPOS_PS_OFFLINE && state != OPOS_PS_OFF_OFFLINE && m_UseUSBAccept)
        SetUSBAccept(CommChannel);
    if (m_bUSMEnabled.load() || m_UseUSM) {
        if (OPOS_SharedComPort* port = GetSharedComPort(CommChannel))
            port->USM_Enabled = true;
        ClearCommUSMError(CommChannel);
        // Stores whether switching on worked. After a failure the next power change tries again
        // only if m_UseUSM is set, since the condition above tests both.
        m_bUSMEnabled = EnableUSM(CommChannel, true, true) ? 1 : 0;
    }
}

// ---- OpenDrawer

void SO_DrawerDevice::Pause(uint32_t ms)
{
    // Once Close has set the event, this and later pauses return at once. The limit is there
    // because Wait takes a signed number, and a larger value would turn negative.
    m_hCloseEvent->Wait(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
}

bool SO_DrawerDevice::TakeClaimForCall(bool* held)
{
    *held = false;
    if (Claimed.load())
        return true;
    const auto semaphore = m_hClaimSemaphore;
    // A semaphore that is missing or not had within 1000 ms means the same to the caller: the
    // drawer is claimed elsewhere.
    if (!semaphore || semaphore->Wait(kDrawerClaimWaitMs) != plat::WaitResult::kAcquired) {
        // Set here because the callers return OPOS_E_CLAIMED directly, without going through
        // Answer.
        ResultCode = OPOS_E_CLAIMED;
        return false;
    }
    *held = true;
    return true;
}

int32_t SO_DrawerDevice::OpenDrawer()
{
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : OpenDrawer Enter\n", __LINE__);
    if (const int32_t rc = StateAnswer())
        return rc;
    bool held = false;
    if (!TakeClaimForCall(&held))
        return OPOS_E_CLAIMED;
    const auto semaphore = m_hClaimSemaphore;
    Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : OpenDrawer passed sem\n", __LINE__);
    int32_t rc = OPOS_SUCCESS;
    switch (m_CashDrawerTyp) {
    case kDrawerPrinter:
        Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : Open Com: m_CashDrawerTyp == 1.\n", __LINE__);
        rc = OpenPrinterDrawer();
        break;
    case kDrawerLines:
        Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : Open Com: m_CashDrawerTyp == 2.\n", __LINE__);
        rc = PulseLines();
        break;
    case kDrawerDriver:
        Trace(Tr(), T_Dev_draw, 1000, " SO CashDrawer [%ld]: Open Com: m_CashDrawerTyp == 3.\n", __LINE__);
        rc = OpenDriverDrawer();
        break;
    default:
        Trace(Tr(), T_Dev_draw, 1000, " SO CashDrawer [%ld]: Open Com: m_CashDrawerTyp == 4.\n", __LINE__);
        rc = OpenSimulationDrawer();
        break;
    }
    // The claim taken for this one call is given back on success and failure alike; a drawer the
    // application has claimed keeps its claim because held is then false.
    if (held && semaphore)
        semaphore->Release();
    if (rc != OPOS_SUCCESS)
        return Answer(*this, rc);
    // DrawerOpened may still show the closed state from before the pulse. Until a new status
    // arrives, WaitForDrawerClose does not accept it as closed.
    m_StatusValid = 0;
    m_hPollNow->Set(); // the opened drawer is read at once, not after PollInterval
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : OpenDrawer Exit rc=%ld\n", __LINE__, OPOS_SUCCESS);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::OpenPrinterDrawer()
{
    const bool immediate = !m_DisableImmedPoll;
    // The thread is paused here only when it ran; a pause of the printer's stays the printer's.
    bool pausedHere = false;
    // A wait of 0 only looks at the gate, and the manual-reset event stays set. If the printer has
    // already paused the thread, this block is skipped and the thread is not resumed at the end
    // either.
    if (immediate && m_hStatusWait->Wait(0)) {
        // Consumes the signal set at the end of a status cycle, so the thread is paused between
        // polls and not in the middle of one.
        if (!m_hOpenDrawerWait->Wait(kDrawerCycleWaitMs)) {
            Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : OpenDrawer: open drawer failed >> \n", __LINE__);
            return OPOS_E_FAILURE;
        }
        Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : OpenDrawer: wait m_hOpenDrawerWait success\n", __LINE__);
        m_hStatusWait->Reset();
        pausedHere = true;
    }
    const auto resume = [&] {
        if (pausedHere)
            m_hStatusWait->Set();
    };
    // The third byte counts drawers from 0: m_Position 2 with both times at 50 gives 1B 70 01 32
    // 32.
    const uint8_t request[5] = {0x1B, 0x70, static_cast<uint8_t>(m_Position - 1), m_PulseOnTime, m_PulseOffTime};
    bool openedHere = false;
    // The printer may have taken over the channel through CloseComWithPrinter. With the
    // single-device option the drawer then opens it for this call alone; openedHere makes finish
    // close it again.
    if (!bComOpened.load() && m_ClosedByPrinter.load() && m_SingleDeviceOption) {
        if (!OpenCom(CommChannel)) {
            Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : OpenDrawer: open drawer failed >> \n", __LINE__);
            return OPOS_E_FAILURE;
        }
        bComOpened = 1;
        openedHere = true;
    }
    // Call it with the port already unlocked. It closes a channel opened for this call before it
    // resumes the thread, so the thread finds bComOpened at 0 and does not use the channel.
    const auto finish = [&](int32_t rc) {
        if (openedHere) {
            CloseCom(CommChannel);
            bComOpened = 0;
        }
        resume();
        return rc;
    };
    // The pulse and its status read go out as one exchange of the port.
    if (!LockPort(kDrawerPortLockMs, nullptr)) {
        Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : OpenDrawer: open drawer failed >> \n", __LINE__);
        return finish(OPOS_E_FAILURE);
    }
    uint32_t written = 0;
    if (!WriteCom(CommChannel, request, sizeof request, &written, DrawerTimeouts())) {
        UnlockPort();
        Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : OpenDrawer: open drawer failed >> \n", __LINE__);
        return finish(OPOS_E_FAILURE);
    }
    Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : << SO CashDrawer >> bComOpened=%ld, m_DisableImmedPoll=%ld\n",
          __LINE__, bComOpened.load(), m_DisableImmedPoll);
    if (immediate) {
        uint8_t reply = 0;
        uint32_t read = 0;
        // The byte's arrival is what counts here; its value is not evaluated, because the poll
        // that OpenDrawer requests afterwards updates DrawerOpened. With the enabled timeouts a
        // silent printer can hold this call for two reads of up to 10500 ms.
        if (!xWriteAndWaitForAnswer(kStatusRequest, &written, &reply, &read, DrawerTimeouts(), nullptr) || read != 1) {
            UnlockPort();
            Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << OpenDrawer: Get status failed >> \n", __LINE__);
            return finish(OPOS_E_FAILURE);
        }
        m_Error = 0;
    }
    UnlockPort();
    return finish(OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::PulseLines()
{
    const auto failed = [&] {
        Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] :OpenDrawer: open drawer failed >> \n", __LINE__);
        return OPOS_E_FAILURE;
    };
    OPOS_SharedComPort* port = m_LinePort.get();
    if (!port)
        return failed();
    // On TxD the transmitted byte is itself the pulse, so m_PulseOnTime and m_PulseOffTime have no
    // part in this case.
    if (m_CmdLine == 5) {
        const uint8_t pulse = 0x40;
        uint32_t written = 0;
        if (!port->CriticalWriteComOmitDTR(&pulse, 1, written, DrawerTimeouts(), Tr()) || written != 1)
            return failed();
        return OPOS_SUCCESS;
    }
    static constexpr uint32_t kPulse[5][2] = {
        {plat::SETDTR, plat::CLRDTR}, {plat::CLRDTR, plat::SETDTR}, {plat::SETRTS, plat::CLRRTS}, {plat::CLRRTS, plat::SETRTS}};
    // Each row holds the active state, then the rest state. The index needs m_CmdLine from 1 to 4,
    // since 5 has returned above: 2 picks row 1, which clears DTR for the pulse and sets it again.
    const uint32_t* f = kPulse[m_CmdLine - 1];
    if (!port->CriticalEscapeCommFunction(f[0]))
        return failed();
    // The on time is in milliseconds, 50 by default and 255 at most. Close can cut it short, but
    // the line is still put back to rest by the next step.
    Pause(m_PulseOnTime);
    if (!port->CriticalEscapeCommFunction(f[1]))
        return failed();
    // Keeps the line at rest for the off time before returning, so that a pulse requested right
    // afterwards is separated from this one.
    Pause(m_PulseOffTime);
    return OPOS_SUCCESS;
}

int32_t SO_DrawerDevice::OpenDriverDrawer()
{
    const auto driver = m_hDriver;
    const uint8_t mask = DriverMask(m_Position);
    // Uses the same control code as the sensor reading but eight bytes instead of four, with the
    // drawer's bit in bytes 4 and 5: 0x40 twice for drawer 1, 0x80 twice for drawer 2.
    const uint8_t in[8] = {0, 0, 0, 0, mask, mask, 0, 0};
    uint8_t out = 0;
    uint32_t returned = 0;
    if (!driver || !driver->IoControl(kDriverControlCode, in, sizeof in, &out, 1, &returned, kDrawerDriverTimeoutMs) ||
        returned != 1) {
        Trace(Tr(), T_Dev_draw, 100,
              "-DevDraw        [%9ld] :<< SO CashDrawer::OpenDrawer: open drawer failed >> ResultCode=%ld\n", __LINE__,
              OPOS_E_FAILURE);
        return OPOS_E_FAILURE;
    }
    Pause(m_PulseOffTime);
    return OPOS_SUCCESS;
}

int32_t SO_DrawerDevice::OpenSimulationDrawer()
{
    const auto section = m_Simulation;
    if (!section)
        return OPOS_E_FAILURE;
    // 0 is the value ReadSimulationSensor takes for an active sensor, so the next poll reports the
    // drawer as open unless m_OpenHigh inverts it.
    SimulationWord(*section).store(0);
    return OPOS_SUCCESS;
}

// ---- WaitForDrawerClose

bool SO_DrawerDevice::DrawerClosedForWait() const
{
    // Needs a status received since the last OpenDrawer, not just a DrawerOpened of 0, which is
    // also its initial value.
    return m_StatusValid.load() && DeviceEnabled.load() && DrawerOpened.load() == 0;
}

int32_t SO_DrawerDevice::WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration,
                                            int32_t beepDelay)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    bool held = false;
    if (!TakeClaimForCall(&held))
        return OPOS_E_CLAIMED;
    const auto semaphore = m_hClaimSemaphore;
    // The exits from here on go through this lambda, so a claim taken for the call is held during
    // the whole wait and given back once.
    const auto answer = [&](int32_t rc) {
        if (held && semaphore)
            semaphore->Release();
        return Answer(*this, rc);
    };
    // Forgets an error from before the call, so that only a reading that fails from now on ends
    // the wait.
    m_Error = 0;
    m_hPollNow->Set(); // the wait starts from a fresh reading
    // The silent part of the wait, in steps of 50 ms: a beepTimeout of 120 makes passes at 120, 70
    // and 20, so it lasts about 150 ms. With 0 or less the beeping starts at once.
    for (; beepTimeout > 0; beepTimeout -= 50) {
        if (m_Error.load())
            return answer(OPOS_E_FAILURE);
        if (DrawerClosedForWait())
            return answer(OPOS_SUCCESS);
        if (!m_KeepRunning.load())
            return answer(OPOS_E_CLOSED);
        Pause(50);
    }
    m_BeepFrequency = beepFrequency;
    // Negative times become 0 before the conversion to unsigned, where they would otherwise turn
    // into very long ones.
    m_BeepDuration = static_cast<uint32_t>(std::max(beepDuration, 0));
    m_BeepDelay = static_cast<uint32_t>(std::max(beepDelay, 0));
    // Left at 1 by the previous wait; it has to be cleared before the thread starts, or the thread
    // would end without a tone.
    m_StopBeep = 0;
    if (!StartBeepThread()) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer: error:cannot start BEEP thread >> \n", __LINE__);
        return answer(OPOS_E_FAILURE);
    }
    int32_t rc = OPOS_E_CLOSED; // Close ended the wait
    // This part has no time limit. It ends when the drawer is closed, a reading fails or
    // m_KeepRunning is cleared.
    while (m_KeepRunning.load()) {
        if (m_Error.load()) {
            rc = OPOS_E_FAILURE;
            break;
        }
        if (DrawerClosedForWait()) {
            rc = OPOS_SUCCESS;
            break;
        }
        Pause(kDrawerToneMs);
    }
    m_StopBeep = 1;
    // Waits for the thread to end before the method answers, so the tones have stopped when the
    // application gets its result.
    StopBeepThread();
    return answer(rc);
}

bool SO_DrawerDevice::StartBeepThread()
{
    // Ends a beep thread that may still be there, because the same worker object is used again for
    // the new one.
    StopBeepThread();
    return StartOwnedThread(m_hBeepThread, &SO_DrawerDevice::BeepThread);
}

void SO_DrawerDevice::StopBeepThread()
{
    StopWorker(m_hBeepThread);
}

void SO_DrawerDevice::BeepThread(plat::ThreadControl& control)
{
    Trace(Tr(), T_Dev_draw, 1000, "+Dev_Draw       [%9ld] : ~~~~~~~~~~ BeepThread : Enter\n", __LINE__);
    const auto stopped = [&] { return m_StopBeep.load() || control.StopRequested(); };
    while (m_KeepRunning.load() && !stopped()) {
        // Held in 64 bits so that t, which grows by 300, cannot wrap around when the duration is
        // close to the 32-bit maximum.
        const uint64_t duration = m_BeepDuration.load();
        bool sounded = false;
        // One tone for each started 300 ms of the duration: 1000 gives t = 0, 300, 600 and 900, so
        // four tones, each followed by a pause of the same length.
        for (uint64_t t = 0; t < duration; t += kDrawerToneMs) {
            if (stopped())
                goto done;
            if (!m_KeepRunning.load())
                break;
            plat::SoundTone(static_cast<uint32_t>(m_BeepFrequency.load()), kDrawerToneMs);
            sounded = true;
            if (!control.Sleep(kDrawerToneMs))
                goto done;
        }
        if (stopped())
            break;
        // A pass without tone and pause would spin: it waits one tone's time instead.
        const uint32_t delay = m_BeepDelay.load();
        // A duration and delay of 0 give a pause of 300 ms. A delay of 0 after at least one tone
        // gives 0, because the tone loop has already slept.
        const int32_t pause = delay == 0 && !sounded ? kDrawerToneMs : static_cast<int32_t>(std::min<uint32_t>(delay, INT32_MAX));
        if (!control.Sleep(pause))
            break;
    }
done:
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : ~~~~~~~~~~ BeepThread : Exit\n", __LINE__);
}

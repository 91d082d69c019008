/*
 * Opens, records and closes the channels to the devices, so that processes sharing a machine agree
 * on who holds what. SyswideHandleManager::Get opens USB pipes, a TCP connection or a serial port
 * and appends a slot to the shared section; Release finds the slot again by process and first
 * handle, drops it and closes what it held. Work on the section runs inside a SectionLock, which
 * attaches to the section on demand and takes the named mutex, and Get, Release and Snapshot run
 * Tidy before they rely on the slots. CUsbComm does the USB search beneath Get and remembers the
 * write pipe so that the read pipe can share its connection.
 */
#include "comm/handle_manager.h"

#include "platform/deadline.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/winsock.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/usb_pipe.h"

// 1 makes OpenPipe search the printing class, another value the maker's class. It is read afresh
// at each open, so a change affects later opens and leaves open pipes as they are.
std::atomic<int32_t> g_UsbType{1};

const plat::GUID kUsbPrintInterfaceClass = {
    0x6b7e1c20, 0x41d5, 0x4b0e, {0x9a, 0x31, 0x52, 0x0c, 0x7d, 0x4e, 0x18, 0x01}};
const plat::GUID kMakerUsbInterfaceClass = {
    0x6b7e1c20, 0x41d5, 0x4b0e, {0x9a, 0x31, 0x52, 0x0c, 0x7d, 0x4e, 0x18, 0x02}};

const char* MatchUsbDeviceId(std::string_view path)
{
    // The table's order decides, not the position in the path: when a path contains two of the
    // texts, the one listed earlier is returned.
    for (const char* id : g_UsbDeviceIds) {
        if (path.find(id) != std::string_view::npos)
            return id;
    }
    return nullptr;
}

namespace {

constexpr const char* kMutexName = "Mutex_KRVOPOS_HandleMgr";
// Sizes in 32-bit words: 2 + 5 * 32 = 162 words, which are the 648 bytes of kSectionSize. Slot 3
// starts at word 2 + 5 * 3 = 17, byte 68. A change to either constant or to kMaxSlots must go
// along with the section size, and processes sharing the section must agree on it.
constexpr uint32_t kHeaderWords = 2;
constexpr uint32_t kSlotWords = 5;

// Filters the values that stand for no open handle. Release depends on it, because the second
// handle of a serial or TCP slot holds the invalid value.
bool Closable(uint32_t h)
{
    return h != plat::kNoHandle && h != plat::kInvalidHandle && h != STATUS_INVALID_HANDLE;
}

void CopyPath(const std::string& from, CUsbComm::PathBuffer& to)
{
    // callers pass only paths that fit
    const size_t n = std::min(from.size(), to.size() - 1);
    // At most 255 characters are copied, so the terminator below always has its place in the
    // buffer.
    std::memcpy(to.data(), from.data(), n);
    to[n] = '\0';
}

// The interface paths of the class's present devices that carry an identification text and fit
// `maxLength` characters, in enumeration order.
std::vector<std::string> Candidates(const plat::GUID& interfaceClass, size_t maxLength, bool& classKnown)
{
    std::vector<std::string> out;
    // Reported apart from the list, so that FindDevice can tell an unknown class (invalid handle)
    // from a known class without a usable device (0).
    classKnown = interfaceClass == kUsbPrintInterfaceClass || interfaceClass == kMakerUsbInterfaceClass;
    if (!classKnown)
        return out;
    // The search itself takes no class: both known classes run through the same enumeration and
    // the same filter by identification text.
    for (auto& u : plat::FindUsbPrinters(maxLength)) {
        if (MatchUsbDeviceId(u.path))
            out.push_back(std::move(u.path));
    }
    return out;
}

} // namespace

// ---- CUsbComm

CUsbComm::CUsbComm() = default;
CUsbComm::~CUsbComm() = default;

plat::Handle CUsbComm::FindDevice(const plat::GUID& interfaceClass, PathBuffer& path)
{
    // Emptied first and filled only on success, so a path in the buffer belongs to the handle
    // returned.
    path[0] = '\0';
    bool known = false;
    const auto candidates = Candidates(interfaceClass, kPathSize - 1, known);
    if (!known)
        return plat::kInvalidHandle;
    for (const auto& candidate : candidates) {
        // Opened by the bare interface path, without a pipe name. The handle gets no slot in the
        // section, so the caller has to close it.
        const auto port = plat::UsbPipePort::Open(candidate);
        if (!port)
            continue; // try the next interface
        const plat::Handle h = AddCommPortHandle(port);
        if (h == plat::kInvalidHandle)
            continue;
        CopyPath(candidate, path);
        return h;
    }
    // Reached as well when matching devices are present but none could be opened or given a
    // handle.
    return plat::kNoHandle;
}

bool CUsbComm::IsDevicePresent(const plat::GUID& interfaceClass, PathBuffer& path)
{
    const plat::Handle h = FindDevice(interfaceClass, path);
    if (h == plat::kNoHandle || h == plat::kInvalidHandle)
        return false;
    // Only the handle is given up; `path` keeps the interface that answered.
    plat::CloseHandle(h);
    return true;
}

plat::Handle CUsbComm::OpenPipe(const char* pipeName, bool /*overlapped: every read can be waited on*/)
{
    const plat::GUID& interfaceClass =
        g_UsbType.load() == 1 ? kUsbPrintInterfaceClass : kMakerUsbInterfaceClass;
    // "PIPE01" gives a suffix of 7 characters, which leaves 256 - 1 - 7 = 248 for the interface
    // path; the longest accepted path plus suffix is then 255 characters and its terminator fills
    // the buffer.
    const std::string suffix = std::string("\\") + (pipeName ? pipeName : "");
    m_path[0] = '\0';
    // Must come before the subtraction in the search below: sizes are unsigned, and a longer
    // suffix would wrap the limit to a huge number.
    if (suffix.size() >= kPathSize - 1)
        return plat::kInvalidHandle;
    bool known = false;
    // an interface whose path would not leave room for the pipe name is skipped
    // Only the read pipe shares: the write pipe is the first of a channel's open, and an open after a
    // loss must not take up the gone device's connection, which a reader may still hold.
    const bool share = suffix == "\\PIPE00";
    for (const auto& candidate : Candidates(interfaceClass, kPathSize - 1 - suffix.size(), known)) {
        // The lock yields null once the write pipe's port is gone, and the device is then opened
        // anew. The path comparison keeps the read pipe from being attached to a different
        // interface than the one being tried.
        std::shared_ptr<plat::UsbPipePort> port = share ? m_lastPipe.lock() : nullptr;
        if (!port || port->InterfacePath() != candidate)
            port = plat::UsbPipePort::Open(candidate + suffix);
        if (!port)
            continue;
        const plat::Handle h = AddCommPortHandle(port);
        // Ends the search, unlike in FindDevice: the device did open, and only the handle for it
        // could not be had.
        if (h == plat::kInvalidHandle)
            return h;
        CopyPath(candidate + suffix, m_path);
        // Held weakly, so remembering the port does not keep the device open after its handles are
        // closed.
        m_lastPipe = port;
        return h;
    }
    return plat::kInvalidHandle;
}

// ---- SyswideHandleManager

// How long a process waits for the section's mutex.
constexpr int32_t kSectionLockMs = 10000;

// Holds the section's mutex for its lifetime; false when the mutex could not be taken (traced).
class SyswideHandleManager::SectionLock
{
  public:
    // Test the object after construction: on false the section must not be touched, and may not
    // even be mapped.
    SectionLock(SyswideHandleManager& m, COposTrace* trace)
    {
        if (!m.Attach())
            return;
        {
            // The mutex pointer is copied under m_attachLock but waited on outside it, so a wait
            // of up to 10 seconds does not block other threads in Attach. The copy also keeps the
            // mutex object alive until the destructor has released it.
            std::lock_guard g(m.m_attachLock);
            m_mutex = m.m_mutex;
        }
        // Every holder keeps the section for a table update and one open of a device; a process
        // that keeps it longer is hung, and nobody waits for it without end.
        const plat::WaitResult r = m_mutex->Wait(plat::CallDeadline::Bound(kSectionLockMs));
        // An abandoned mutex is owned by the waiter like a normally acquired one, so it counts as
        // locked and has to be released.
        m_locked = r == plat::WaitResult::kAcquired || r == plat::WaitResult::kAbandoned;
        if (r == plat::WaitResult::kTimeout)
            Trace(trace, T_SysWide, 100, " Syswide        [%9ld] : mutex held by another process, gave up\n", __LINE__);
        if (r == plat::WaitResult::kAbandoned) // its owner ended inside; the tidy-up checks the section
            Trace(trace, T_SysWide, 300, " Syswide        [%9ld] : mutex abandoned by its owner\n", __LINE__);
    }
    ~SectionLock()
    {
        if (m_locked)
            m_mutex->Release();
    }
    // A copy would release the mutex a second time.
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
    explicit operator bool() const { return m_locked; }

  private:
    std::shared_ptr<plat::NamedMutex> m_mutex;
    bool m_locked = false;
};

SyswideHandleManager::SyswideHandleManager() = default;

SyswideHandleManager::~SyswideHandleManager()
{
    {
        std::lock_guard g(m_attachLock);
        // After a fork the slots still carry the parent's process id and the parent goes on using
        // them, so the child leaves them alone.
        if (!m_section || m_pid != plat::CurrentProcessId())
            return; // never attached, or a copy inherited through fork
    }
    // give back what this process still holds; each round frees one slot
    for (uint32_t round = 0; round <= kMaxSlots; ++round) {
        plat::Handle h = plat::kNoHandle;
        {
            SectionLock lock(*this, nullptr);
            if (!lock)
                break;
            const uint32_t* w = Words();
            // Tidy has not run here, so the count is clamped before it is used as an index.
            const uint32_t used = std::min(w[1], kMaxSlots);
            for (uint32_t i = 0; i < used && h == plat::kNoHandle; ++i) {
                const uint32_t* s = w + kHeaderWords + kSlotWords * i;
                if (s[0] == plat::CurrentProcessId() && s[2] != plat::kNoHandle &&
                    s[2] != STATUS_INVALID_HANDLE)
                    h = s[2];
            }
        }
        if (h == plat::kNoHandle)
            break;
        // Called after the inner block has dropped the section lock, because Release takes the
        // same lock itself.
        Release(h);
    }
}

bool SyswideHandleManager::Attach()
{
    std::lock_guard g(m_attachLock);
    // A forked child inherits the pointers but has another process id, so it opens its own section
    // and mutex.
    if (m_section && m_mutex && m_pid == plat::CurrentProcessId())
        return true;
    bool existed = false;
    auto section = plat::SharedSection::Create(kSectionName, kSectionSize, &existed);
    auto mutex = plat::NamedMutex::Create(kMutexName);
    // The members are set only when both objects exist; after a failure the next call simply tries
    // again.
    if (!section || !mutex)
        return false;
    m_section = std::move(section);
    m_mutex = std::move(mutex);
    m_pid = plat::CurrentProcessId();
    m_createdHere = !existed; // the header is written under the mutex (Tidy)
    return true;
}

bool SyswideHandleManager::CreatedHere()
{
    // Attaching comes first, since whether the section already existed is learned only by opening
    // it.
    Attach();
    std::lock_guard g(m_attachLock);
    return m_createdHere;
}

uint32_t* SyswideHandleManager::Words() const
{
    // Needs a successful Attach, and a held SectionLock for as long as the words are used.
    return static_cast<uint32_t*>(m_section->Data());
}

std::shared_ptr<COposTrace> SyswideHandleManager::TraceObject()
{
    // The caller gets its own reference, so it can trace without this lock while SetTrace puts
    // another trace in place.
    std::lock_guard g(m_traceLock);
    return m_trace;
}

void SyswideHandleManager::SetTrace(std::shared_ptr<COposTrace> trace)
{
    std::lock_guard g(m_traceLock);
    m_trace = std::move(trace);
}

// Needs the mutex and index < used. Closing the gap keeps the slots contiguous and in the order
// they were taken: with 4 used and index 1, slot 2 moves to 1 and 3 to 2, slot 3 is zeroed and the
// count becomes 3.
void SyswideHandleManager::RemoveSlot(uint32_t index, COposTrace* trace)
{
    uint32_t* w = Words();
    const uint32_t used = w[1];
    for (uint32_t i = index; i + 1 < used; ++i) {
        Trace(trace, T_SysWide, 700, " Syswide        [%9ld] : Release : cp3 slot1=%ld, slot2=%ld\n",
              __LINE__, i, i + 1);
        std::memcpy(w + kHeaderWords + kSlotWords * i, w + kHeaderWords + kSlotWords * (i + 1),
                    kSlotWords * sizeof(uint32_t));
    }
    std::memset(w + kHeaderWords + kSlotWords * (used - 1), 0, kSlotWords * sizeof(uint32_t));
    w[1] = used - 1;
}

void SyswideHandleManager::Tidy(COposTrace* trace)
{
    uint32_t* w = Words();
    if (w[0] != kMaxSlots) // a fresh section (or one written by something else)
        w[0] = kMaxSlots;
    // Done before the loop, which indexes by this count: a larger one would lead past the end of
    // the section.
    if (w[1] > kMaxSlots)
        w[1] = kMaxSlots;
    // The index stays put after a removal, because the next slot has moved into its place. The
    // handles of the dropped slot are not closed: they are numbers of the ended process and mean
    // nothing in this one.
    for (uint32_t i = 0; i < w[1];) {
        const uint32_t pid = w[kHeaderWords + kSlotWords * i];
        if (plat::ProcessAlive(pid)) {
            ++i;
            continue;
        }
        Trace(trace, T_SysWide, 300, " Syswide        [%9ld] : Get : slot#=%ld of ended process %ld freed\n",
              __LINE__, i, pid);
        RemoveSlot(i, trace);
    }
}

// The protocol goes only to the trace; the port number alone decides what is opened.
plat::Handle SyswideHandleManager::OpenSerial(uint32_t portNumber, int32_t protocol, COposTrace* trace)
{
    Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Get : RS232 protocol=%ld\n", __LINE__, protocol);
    if (portNumber == 0 || portNumber > 256)
        return plat::kInvalidHandle;
    // Windows-style names: 9 gives "COM9", 12 gives "\\.\COM12", the form Windows requires from 10
    // upwards.
    const std::string name = plat::Format(portNumber < 10 ? "COM%u" : "\\\\.\\COM%u", portNumber);
    Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Get : RS232 portname=%s\n", __LINE__, name);
    std::string whyNot;
    std::string fallback;
    const plat::Handle h = AddCommPortHandle(plat::OpenSerialPort(name, &whyNot, &fallback));
    // A port that does not open is an error whatever the level of detail asked for. A COM name that
    // went to its default device for want of a link says so (at 100 when that device serves); when
    // the device does not open, the failure's line says both.
    const int level = h == plat::kInvalidHandle ? 1 : 100;
    if (!fallback.empty() && (h != plat::kInvalidHandle || whyNot.empty()))
        Trace(trace, T_SysWide, level, " Syswide        [%9ld] : Get : RS232 %s\n", __LINE__, fallback);
    // An empty whyNot here means that the port itself opened and only the handle was refused.
    if (h == plat::kInvalidHandle)
        Trace(trace, T_SysWide, 1, " Syswide        [%9ld] : Get : RS232 open failed: %s\n", __LINE__,
              whyNot.empty() ? name + ": no room for the handle" : whyNot);
    return h;
}

// Serial and USB channels are opened and recorded under a single hold of the mutex. TCP takes it
// twice: once to see whether a slot is free, then, after connecting without it, to record the
// socket.
plat::Handle SyswideHandleManager::Get(uint32_t portNumber, int32_t protocol, const char* address)
{
    const auto traceObject = TraceObject();
    COposTrace* trace = traceObject.get();
    const char* addr = address ? address : "";
    Trace(trace, T_SysWide, 1000, "+Syswide        [%9ld] : Get : PortNumber=%ld, protocol=%ld, address=%s\n",
          __LINE__, portNumber, protocol, addr);
    // The USB port number wins over the protocol, so port 10 with the Ethernet protocol still
    // opens the pipes. Release makes the same distinction when it closes.
    const bool usb = portNumber == static_cast<uint32_t>(kUsbPortNumber);
    const bool ethernet = !usb && protocol == kProtocolETHERNET;

    auto outOfSlots = [&] {
        Trace(trace, T_SysWide, 1000, "-Syswide        [%9ld] : Get : out of slots port=%016x\n", __LINE__,
              portNumber);
    };

    // A connection may take up to its bound: it is made before the mutex is taken, so that no
    // other process waits for it.
    AxSocket socket = kInvalidAxSocket;
    if (ethernet) {
        {
            SectionLock lock(*this, trace);
            if (!lock)
                return plat::kInvalidHandle;
            Tidy(trace);
            // Spares a connection attempt when the table is full. It reserves nothing, so the
            // count is checked again below.
            if (Words()[1] >= Words()[0]) {
                outOfSlots();
                return plat::kInvalidHandle;
            }
        }
        Trace(trace, T_SysWide, 300, " Syswide        [%9ld] : Get :  Ethernet protocol=%ld\n", __LINE__,
              protocol);
        // Both pauses run without the mutex: an Ethernet open takes at least 400 ms, but no other
        // process waits for it.
        plat::SleepMs(200);
        socket = AxWinsockCreate();
        plat::SleepMs(200);
        if (socket == kInvalidAxSocket)
            return plat::kInvalidHandle;
        if (!AxWinsockConnect(socket, addr, portNumber)) {
            // No slot knows the socket yet, so until one is written each failure path here has to
            // close it.
            AxWinsockClose(socket);
            return plat::kInvalidHandle;
        }
    }

    plat::Handle first = plat::kInvalidHandle;
    {
        SectionLock lock(*this, trace);
        if (!lock) {
            if (ethernet)
                AxWinsockClose(socket);
            return plat::kInvalidHandle;
        }
        Tidy(trace);
        const uint32_t pid = plat::CurrentProcessId();
        Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Get :  ProcessId=%016x", __LINE__, pid);
        uint32_t* w = Words();
        // Another process may have taken the last slot while this one was connecting.
        if (w[1] >= w[0]) {
            outOfSlots();
            if (ethernet)
                AxWinsockClose(socket);
            return plat::kInvalidHandle;
        }

        // Stays invalid for serial and TCP channels, and for USB when only the read pipe fails;
        // that does not fail the open.
        plat::Handle second = plat::kInvalidHandle;
        if (usb) {
            Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Get :  USB_INDEX=%ld\n", __LINE__,
                  portNumber);
            // The write pipe has to come first: it sets the port that the read pipe then shares.
            first = m_usb.OpenPipe("PIPE01", false);
            if (first != plat::kInvalidHandle)
                second = m_usb.OpenPipe("PIPE00", g_UsbType.load() == 1);
        } else if (ethernet) {
            first = socket;
        } else {
            first = OpenSerial(portNumber, protocol, trace);
        }

        if (first != plat::kInvalidHandle) {
            const uint32_t used = w[1];
            Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Get : RS232 hPort=%016x, slotsUsed=%ld\n",
                  __LINE__, first, used);
            // The words are filled before the count is raised, so a process that ends in between
            // leaves no half-written slot among the valid ones.
            uint32_t* s = w + kHeaderWords + kSlotWords * used;
            s[0] = pid;
            s[1] = portNumber;
            s[2] = first;
            s[3] = second;
            s[4] = static_cast<uint32_t>(protocol);
            w[1] = used + 1;
        }
    }
    Trace(trace, T_SysWide, 300, "-Syswide        [%9ld] : Get : port=%016x\n", __LINE__, first);
    return first;
}

void SyswideHandleManager::Release(plat::Handle handle)
{
    const auto traceObject = TraceObject();
    COposTrace* trace = traceObject.get();
    Trace(trace, T_SysWide, 300, "+Syswide        [%9ld] : Release : port=%016x\n", __LINE__, handle);
    bool found = false;
    {
        SectionLock lock(*this, trace);
        if (lock) {
            Tidy(trace);
            uint32_t* w = Words();
            const uint32_t pid = plat::CurrentProcessId();
            SyswideSlot slot;
            for (uint32_t i = 0; i < w[1] && !found; ++i) {
                const uint32_t* s = w + kHeaderWords + kSlotWords * i;
                // Both must match: handle numbers are per process, and another process may hold
                // the same number for a different channel.
                if (s[0] != pid || s[2] != handle)
                    continue;
                found = true;
                // Copied before RemoveSlot, which overwrites these words with the following slot.
                slot = {s[0], s[1], s[2], s[3], s[4]};
                Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Release : found slot#=%ld\n",
                      __LINE__, i);
                if (i == 0)
                    Trace(trace, T_SysWide, 1000, " Syswide        [%9ld] : Release : cp1 slot#=%ld\n",
                          __LINE__, i);
                RemoveSlot(i, trace);
                Trace(trace, T_SysWide, 1000,
                      " Syswide        [%9ld] : Release : cp2 slot#=%ld, slotsUsed=%ld\n", __LINE__, i, w[1]);
            }
            if (found) {
                // the slot of a USB channel holds its pipes whatever its protocol says
                if (slot.protocol == static_cast<uint32_t>(kProtocolETHERNET) &&
                    slot.portNumber != static_cast<uint32_t>(kUsbPortNumber)) {
                    // A TCP slot has no second handle, so the socket is all there is to close.
                    AxWinsockClose(Closable(slot.handle) ? slot.handle : kInvalidAxSocket);
                } else {
                    if (Closable(slot.handle)) {
                        Trace(trace, T_SysWide, 700,
                              " Syswide        [%9ld] : Release : call CloseHandle hPort=%016x\n", __LINE__,
                              slot.handle);
                        // Still under the mutex, so another process opening the same serial port
                        // waits until this handle is closed.
                        const bool rc = plat::CloseHandle(slot.handle);
                        Trace(trace, T_SysWide, 700,
                              " Syswide        [%9ld] : Release : CloseHandle rc=%ld, hPort=%016x\n",
                              __LINE__, rc ? 1 : 0, slot.handle);
                    }
                    if (Closable(slot.secondHandle))
                        plat::CloseHandle(slot.secondHandle);
                }
                // Changes only the closing trace line, which shows the invalid value for a
                // released channel and the given handle for an unknown one.
                handle = plat::kInvalidHandle;
            }
        }
    }
    Trace(trace, T_SysWide, 300, "-Syswide        [%9ld] : Release : port=%016x bFound=%ld\n", __LINE__,
          handle, found ? 1 : 0);
}

plat::Handle SyswideHandleManager::GetSecondHandle(uint32_t portNumber)
{
    const auto traceObject = TraceObject();
    SectionLock lock(*this, traceObject.get());
    if (!lock)
        return plat::kNoHandle;
    const uint32_t* w = Words();
    const uint32_t pid = plat::CurrentProcessId();
    // No Tidy here, hence the clamp. If this process has several slots with the port number, the
    // oldest one answers; a slot without a second handle yields the invalid value, not 0.
    for (uint32_t i = 0; i < std::min(w[1], kMaxSlots); ++i) {
        const uint32_t* s = w + kHeaderWords + kSlotWords * i;
        if (s[0] == pid && s[1] == portNumber)
            return s[3];
    }
    return plat::kNoHandle;
}

bool SyswideHandleManager::Snapshot(uint32_t& maximum, std::vector<SyswideSlot>& slots)
{
    slots.clear();
    SectionLock lock(*this, nullptr);
    if (!lock)
        return false;
    // Even this diagnostic call changes the section: slots of ended processes are dropped before
    // the copy is made.
    Tidy(nullptr);
    const uint32_t* w = Words();
    maximum = w[0];
    for (uint32_t i = 0; i < w[1]; ++i) {
        const uint32_t* s = w + kHeaderWords + kSlotWords * i;
        slots.push_back({s[0], s[1], s[2], s[3], s[4]});
    }
    return true;
}

SyswideHandleManager& GetSyswideHandleManager()
{
    static SyswideHandleManager manager;
    return manager;
}

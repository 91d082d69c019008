// Channel handles: the system-wide record of which process holds which channel, and the USB device
// search.
//
// The record is the 648-byte shared section "KRVOPOS_HandleMgr" (all fields unsigned 32-bit):
//   0 maximum (32), 4 used (slots 0 .. used-1 are valid, in the order they were taken),
//   then slot i at 8 + 20*i: process id, port number, handle, second handle, protocol.
// Handles are handles of the process named in the slot (platform/handle.h: never 0, never all
// ones). Every read-modify-write of the section holds the mutex "Mutex_KRVOPOS_HandleMgr", which is
// last in the lock order: nothing else is taken while it is held, and no TCP connect runs under it.
// A slot whose process no longer exists counts as free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "comm/channel_kinds.h"
#include "core/trace.h"
#include "platform/com.h"
#include "platform/handle.h"

namespace plat {
class NamedMutex;
class SharedSection;
class SerialPort;
class UsbPipePort;
} // namespace plat

// A handle value the library never closes (the system's status code for a bad handle).
constexpr uint32_t STATUS_INVALID_HANDLE = 0xC0000008u;

// Device interface classes: the USB printing class, and the interface of the maker's own USB
// driver. On this system both find the printing-class devices (the maker's driver is not present).
extern const plat::GUID kUsbPrintInterfaceClass;
extern const plat::GUID kMakerUsbInterfaceClass;

// The identification texts ("vid_xxxx&pid_xxxx") of the devices the library accepts (usb_device_ids.cpp).
constexpr size_t kUsbDeviceIdCount = 26;
extern const char* const g_UsbDeviceIds[kUsbDeviceIdCount];
// The first entry, in table order, that `path` contains (case-sensitive); null when none does.
const char* MatchUsbDeviceId(std::string_view path);

// Finds the printer among the present USB device interfaces and opens its pipes.
class CUsbComm
{
  public:
    static constexpr size_t kPathSize = 256;
    using PathBuffer = std::array<char, kPathSize>;

    CUsbComm();
    virtual ~CUsbComm();
    CUsbComm(const CUsbComm&) = delete;
    CUsbComm& operator=(const CUsbComm&) = delete;

    // An open handle of the first present interface of the class whose path contains an
    // identification text; its path goes to `path`. 0 when none matches (path empty), the invalid
    // handle value when the class is unknown. An interface whose path would not fit the buffer is
    // skipped.
    plat::Handle FindDevice(const plat::GUID& interfaceClass, PathBuffer& path);
    // Opens a pipe ("PIPE01" write, "PIPE00" read) of the device of the current USB type; the
    // device path with "\" and the pipe name stays in the path buffer. The read pipe of the device
    // whose write pipe this object opened last shares its descriptor (one descriptor serves both
    // ways); the write pipe always opens the device afresh.
    // The invalid handle value on failure.
    plat::Handle OpenPipe(const char* pipeName, bool overlapped);
    // True when FindDevice finds a device (the handle is closed again).
    bool IsDevicePresent(const plat::GUID& interfaceClass, PathBuffer& path);

    const char* DevicePath() const { return m_path.data(); }

  private:
    // The path of the first matching interface that fits `maxLength` characters; false when none.
    bool FindPath(const plat::GUID& interfaceClass, size_t maxLength, PathBuffer& path, bool& classKnown);

    PathBuffer m_path{};
    std::weak_ptr<plat::UsbPipePort> m_lastPipe;
};

// One slot of the section.
struct SyswideSlot
{
    uint32_t processId = 0;
    uint32_t portNumber = 0;
    uint32_t handle = 0;
    uint32_t secondHandle = 0;
    uint32_t protocol = 0;
};

class SyswideHandleManager
{
  public:
    static constexpr uint32_t kMaxSlots = 32;
    static constexpr size_t kSectionSize = 648;
    static constexpr const char* kSectionName = "KRVOPOS_HandleMgr";

    SyswideHandleManager();
    // Gives back every slot this process still holds.
    ~SyswideHandleManager();
    SyswideHandleManager(const SyswideHandleManager&) = delete;
    SyswideHandleManager& operator=(const SyswideHandleManager&) = delete;

    // Opens the channel: port number 10 the USB pipes, else protocol 5 a TCP connection to
    // address:port, else the serial port COMn. The first handle, or the invalid handle value when
    // nothing was opened (no free slot, the device cannot be opened, the connection failed).
    plat::Handle Get(uint32_t portNumber, int32_t protocol, const char* address);
    // Closes the handles of this process's slot whose first handle is `handle` and frees the slot;
    // a handle no slot of this process holds is ignored.
    void Release(plat::Handle handle);
    // The second handle of this process's slot with that port number (the USB read pipe), or 0.
    plat::Handle GetSecondHandle(uint32_t portNumber);
    // The trace of the service that opened a port last; shared, so it stays valid however long the
    // manager keeps it.
    void SetTrace(std::shared_ptr<COposTrace> trace);

    // True when this process created the section.
    bool CreatedHere();
    // The header's maximum and the valid slots as they stand (diagnostics); false when the section
    // is not available.
    bool Snapshot(uint32_t& maximum, std::vector<SyswideSlot>& slots);

    CUsbComm& UsbComm() { return m_usb; }

  private:
    class SectionLock;

    // Opens the section and the mutex for the calling process (again in a child made by fork);
    // false when they are not available.
    bool Attach();
    std::shared_ptr<COposTrace> TraceObject();
    uint32_t* Words() const;
    // Under the mutex: repairs a header that is not ours and drops the slots of ended processes.
    void Tidy(COposTrace* trace);
    void RemoveSlot(uint32_t index, COposTrace* trace);
    plat::Handle OpenSerial(uint32_t portNumber, int32_t protocol, COposTrace* trace);

    std::mutex m_attachLock; // the fields below
    uint32_t m_pid = 0;
    bool m_createdHere = false;
    std::shared_ptr<plat::SharedSection> m_section;
    std::shared_ptr<plat::NamedMutex> m_mutex;

    std::mutex m_traceLock;
    std::shared_ptr<COposTrace> m_trace;

    CUsbComm m_usb; // used under the section's mutex
};

// The process's handle manager (built at first use, destroyed at unload).
SyswideHandleManager& GetSyswideHandleManager();

/*
 * Prepares and removes the process-wide state of the library, and decides when class objects can
 * be handed out and when the library may be unloaded. ProcessAttach builds a complete ProcessState
 * and then publishes it under g_stateLock; ProcessDetach takes it out under the same lock and
 * dismantles it outside. The counts are separate atomics, changed by the class objects and
 * controlling unknowns and read by DllCanUnloadNow.
 */
#include "com/com_server.h"

#include "comm/shared_port.h"
#include "com/class_factory.h"
#include "core/event_queue.h"
#include "core/trace.h"
#include "com/type_library.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/inproc.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr char kServiceInfoKey[] = "SOFTWARE\\OLEforRetail\\ServiceInfo\\KRV";
constexpr uint32_t kMinSharedComPorts = 32;
constexpr uint32_t kSharedComPortsTextMax = 120;

// What the entry routine builds and removes.
struct ProcessState
{
    const void* module = nullptr;
    std::string modulePath;
    std::string windowName;
    std::string windowClassName;
    struct WindowRecord
    {
        const void* module = nullptr;
        plat::Hwnd hwnd = 0;
        bool created = false; // the window was created in this process
    };
    std::unique_ptr<WindowRecord> window;
    std::unique_ptr<OPOS_SharedComPort> sparePort;
    uint32_t portCount = 0;
};

std::mutex g_stateLock; // the process state's texts (attach, detach and the readers)
ProcessState* g_state = nullptr;

std::atomic<int32_t> g_objectCount{0};
std::atomic<int32_t> g_lockCount{0};
std::atomic<int> g_creationFault{0};

} // namespace

// ---- the entry routine

uint32_t ReadSharedComPorts()
{
    namespace reg = plat::reg;
    reg::HKey key = 0;
    if (reg::OpenKey(reg::kLocalMachine, kServiceInfoKey, &key) != reg::kOk)
        return kMinSharedComPorts;
    // One byte longer than the size offered to the query, so a terminator fits even after a value
    // of full length.
    char text[kSharedComPortsTextMax + 1] = {};
    uint32_t type = 0;
    uint32_t size = kSharedComPortsTextMax;
    const int32_t rc = reg::QueryValue(key, "SharedComPorts", &type, text, &size);
    reg::CloseKey(key);
    if (rc != reg::kOk || type != reg::kTypeString)
        return kMinSharedComPorts;
    // The stored value need not end in a zero byte. A reported size of 5 ends the text at index 5;
    // anything above 120 is held to index 120, the last byte of the buffer.
    text[std::min(size, kSharedComPortsTextMax)] = 0;
    plat::OutputDebugText(plat::PrintableFormat("SharedComPorts=%s", text));
    // strtoll sets errno only on failure, so an old ERANGE would otherwise make a good number look
    // out of range.
    errno = 0;
    char* end = nullptr;
    const long long n = strtoll(text, &end, 10);
    // "abc", "-5" and "32" all give 32, while "33" gives 33. Text after the digits is ignored, so
    // "40x" gives 40. A number too large for long long also falls back to 32.
    if (end == text || errno == ERANGE || n <= kMinSharedComPorts)
        return kMinSharedComPorts;
    // A number that fits long long but not 32 bits is capped: 5000000000 becomes 4294967295.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

int CreateHiddenWindow()
{
    if (!CreateEventWindow())
        return 0;
    return 1;
}

void ProcessAttach(const void* module)
{
    // Built in a local object without holding the lock, so readers see either the previous state
    // or the finished one.
    auto state = std::make_unique<ProcessState>();
    state->module = module;
    state->modulePath = plat::ModulePath(module);
    state->sparePort = std::make_unique<OPOS_SharedComPort>();
    state->portCount = CreateSharedComPorts(ReadSharedComPorts());
    EventLock();
    // The names are kept whole, however long the path.
    state->windowName = "App_" + state->modulePath;
    // The process id keeps the names of two processes that load the same module apart; id 255 adds
    // ":ff".
    state->windowClassName = plat::Format("%s:%x", state->windowName, plat::CurrentProcessId());
    state->window = std::make_unique<ProcessState::WindowRecord>();
    state->window->module = module;
    // Attach goes on without a window. The created flag then stays false, and detach leaves the
    // event window alone.
    if (CreateHiddenWindow()) {
        state->window->hwnd = GetEventWindow();
        state->window->created = true;
    }
    std::lock_guard lock(g_stateLock);
    SetModulePath(state->modulePath);
    delete g_state;
    g_state = state.release();
}

void ProcessDetach()
{
    ProcessState* state = nullptr;
    {
        std::lock_guard lock(g_stateLock);
        // Taking the pointer out under the lock lets only one caller do the teardown. A second
        // detach, or one without an attach, finds null and returns below.
        state = std::exchange(g_state, nullptr);
        SetModulePath(std::string());
    }
    if (!state)
        return;
    state->sparePort.reset();
    // The window goes before the event lock, the reverse of the order in which attach made them.
    if (state->window && state->window->created)
        DestroyEventWindow();
    state->window.reset();
    DeleteEventLock();
    delete state;
    SetProcessTrace(nullptr);
}

bool IsProcessAttached()
{
    std::lock_guard lock(g_stateLock);
    return g_state != nullptr;
}

std::string GetWindowName()
{
    std::lock_guard lock(g_stateLock);
    return g_state ? g_state->windowName : std::string();
}

std::string GetWindowClassName()
{
    std::lock_guard lock(g_stateLock);
    return g_state ? g_state->windowClassName : std::string();
}

// ---- counts

int32_t GetObjectCount()
{
    return g_objectCount.load();
}

int32_t GetLockCount()
{
    return g_lockCount.load();
}

void ObjectCreated()
{
    g_objectCount.fetch_add(1);
}

void ObjectReleased()
{
    g_objectCount.fetch_sub(1);
}

void LockServerCount(bool lock)
{
    g_lockCount.fetch_add(lock ? 1 : -1);
}

void SetCreationFault(CreationStep step)
{
    g_creationFault.store(static_cast<int>(step));
}

bool CreationFails(CreationStep step)
{
    int expected = static_cast<int>(step);
    // The exchange clears the fault as it matches, so a step fails once and the next attempt
    // succeeds. None is excluded because its value 0 also means that no fault is set, and it would
    // otherwise always match.
    return step != CreationStep::None && g_creationFault.compare_exchange_strong(expected, 0);
}

// ---- exports

plat::HRESULT DllGetClassObject(const plat::CLSID& rclsid, const plat::IID&, void** ppv)
{
    if (!ppv)
        return plat::E_POINTER;
    *ppv = nullptr;
    // The index serves both as table row and as SoClass value, so the rows of kSoClasses must stay
    // in the order of the enumeration.
    for (int i = 0; i < kSoClassCount; ++i) {
        if (rclsid != kSoClasses[i].clsid)
            continue;
        SO_Device_ClassFactory_Common* factory =
            CreationFails(CreationStep::ClassObject) ? nullptr : NewClassFactory(static_cast<SoClass>(i));
        if (!factory)
            return plat::E_OUTOFMEMORY;
        // The factory starts at 0; this reference belongs to the caller.
        factory->AddRef();
        *ppv = static_cast<plat::IClassFactory*>(factory);
        return plat::S_OK;
    }
    return plat::E_FAIL;
}

// Class objects are not part of the object count; a client that holds only one of them keeps the
// library loaded through LockServer.
plat::HRESULT DllCanUnloadNow()
{
    // A thread of the library that outlived its owner's bounded join still runs its code.
    return g_objectCount.load() == 0 && g_lockCount.load() == 0 && plat::DetachedThreadsRunning() == 0
               ? plat::S_OK
               : plat::S_FALSE;
}

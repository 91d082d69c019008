// The COM server frame of the service object library: the entry routine that prepares the
// process-wide state when the library is loaded and removes it when it is unloaded, the four
// exported entry points, the object and lock counts, and the module's own path.
//
// Process attach (ProcessAttach, on the thread that loads the library):
//   1. the module and its path;
//   2. the spare port object;
//   3. the port table of ReadSharedComPorts() ports;
//   4. the event lock;
//   5. the window names and the hidden window, which belongs to the loading thread: event delivery
//      runs there (its host loop pumps the thread's message queue).
// Process detach undoes them in reverse order and lets go of the process trace.
//
// Threads: the host calls the class objects and the service objects from one thread (the single
// apartment of the process); only the two counts are changed with atomic operations.
#pragma once

#include "core/service_info.h" // GetModulePath
#include "platform/com.h"

#include <cstdint>
#include <string>

#define KRV_EXPORT __attribute__((visibility("default")))

extern "C" {
// For each of the four classes: its ProgID keys, versioned ProgID keys and class id keys under
// HKEY_CLASSES_ROOT, and the stamps of the device entries that name the versioned ProgID. S_OK, or
// SELFREG_E_CLASS when a key or value of a class could not be written (the other classes are still
// registered).
KRV_EXPORT plat::HRESULT DllRegisterServer();
// Deletes the keys of the four classes and empties the stamps. S_OK, or SELFREG_E_CLASS when a key
// that exists could not be deleted or a stamp could not be written.
KRV_EXPORT plat::HRESULT DllUnregisterServer();
// A new class object of the class `rclsid` as IClassFactory (whatever `riid` asks for); E_FAIL for
// a class id of none of the four classes; E_OUTOFMEMORY.
KRV_EXPORT plat::HRESULT DllGetClassObject(const plat::CLSID& rclsid, const plat::IID& riid, void** ppv);
// S_FALSE while a service object lives or the server is locked, else S_OK.
KRV_EXPORT plat::HRESULT DllCanUnloadNow();
}

// The entry routine. `module` is an address inside the library (its module handle).
void ProcessAttach(const void* module);
void ProcessDetach();
bool IsProcessAttached();

// The port table size from HKEY_LOCAL_MACHINE "SOFTWARE\OLEforRetail\ServiceInfo\KRV"
// "SharedComPorts" (decimal text of at most 120 bytes): 32 when the key or value is missing, is no
// number, or is 32 or less; else the number. The text read goes to the debugger output.
uint32_t ReadSharedComPorts();

// "App_<module path>" and "<window name>:<process id in lower-case hex>" (empty before attach).
std::string GetWindowName();
std::string GetWindowClassName();

// Creates the hidden window on the calling thread: 1, or 0 when it cannot be made.
int CreateHiddenWindow();

// The counts (service objects alive; LockServer TRUE minus FALSE).
int32_t GetObjectCount();
int32_t GetLockCount();
void ObjectCreated();
// The release callback of every controlling unknown: object count - 1.
void ObjectReleased();
void LockServerCount(bool lock);

// ---- fault injection for tests: the creation of a service object fails at one step
enum class CreationStep : int {
    None,
    ClassObject,       // DllGetClassObject: no memory for the class object
    ControllingUnknown, // CreateObject: no memory for the controlling unknown
    Trace,
    Device,
    Interface,
    Common,
    LoadTypeLib,
    GetTypeInfo,
    CreateDispatch,
};
void SetCreationFault(CreationStep step);
// True (once per call) when `step` is the step set to fail.
bool CreationFails(CreationStep step);

// The class objects of the four device classes and the controlling unknowns of their service
// objects.
//
// SO_Device_ClassFactory_Common (QueryInterface, AddRef, Release, CreateInstance, LockServer,
// CreateObject) with the four subclasses SO_PrinterDevice_ClassFactory, SO_DrawerDevice_ClassFactory,
// SO_MICRDevice_ClassFactory and SO_ScannerDevice_ClassFactory, which assemble one service object of
// their class in CreateObject: the controlling unknown (UnkSO_PrinterDevice and its twins), the
// trace object (the first one of the process becomes the process trace), the device object, the
// interface object and the common object.
//
// CreateInstance:
//   1. an outer unknown with another riid than IUnknown: CLASS_E_NOAGGREGATION (with IUnknown the
//      object is made without aggregation);
//   2. CreateObject; none: E_OUTOFMEMORY, the counts unchanged;
//   3. object count + 1;
//   4. the type library from the module's file, the type information of the class's custom
//      interface, and the standard dispatch over the interface object with the controlling unknown
//      as its outer unknown;
//   6. the controlling unknown's interface riid.
//   Any failure in 4-6 destroys the whole object again (object count - 1) and answers that failure;
//   *ppv is null after every failure.
#pragma once

#include "com/UnkSO_DeviceCommon.h"
#include "com/type_library.h"
#include "platform/com.h"

#include <atomic>
#include <cstdint>

class SO_Device_ClassFactory_Common : public plat::IClassFactory
{
public:
    // IUnknown and IClassFactory give the object itself; any other id E_NOINTERFACE.
    plat::HRESULT QueryInterface(const plat::IID& riid, void** ppv) override;
    uint32_t AddRef() override;
    // Deletes the class object at 0.
    uint32_t Release() override;
    plat::HRESULT CreateInstance(plat::IUnknown* outer, const plat::IID& riid, void** ppv) override;
    // Lock count + 1 or - 1; S_OK.
    plat::HRESULT LockServer(bool lock) override;
    // Assembles one service object (reference count 0) and records the class's custom interface id;
    // null when a part cannot be made (nothing of it is left then).
    virtual UnkSO_DeviceCommon* CreateObject() = 0;

    int32_t RefCount() const { return m_cRef.load(); }

protected:
    SO_Device_ClassFactory_Common() = default;
    virtual ~SO_Device_ClassFactory_Common() = default;

    std::atomic<int32_t> m_cRef{0};
    const plat::IID* m_pCustomIid = nullptr;
};

// A new class object of `soClass` (reference count 0), or null when no memory is left.
SO_Device_ClassFactory_Common* NewClassFactory(SoClass soClass);

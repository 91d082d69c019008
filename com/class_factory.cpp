/*
 * Builds service objects and hands them out through class objects. NewClassFactory picks the class
 * object; its CreateInstance has CreateObject assemble and link the parts, then adds the standard
 * dispatch and asks the controlling unknown for the requested interface. Until that last request
 * succeeds the new object has a reference count of 0, so each failure path must destroy it
 * explicitly. CreationFails is asked before the individual steps, so that a test can make a chosen
 * one fail.
 */
#include "com/class_factory.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "com/OleSO_DeviceCommon.h"
#include "com/OleSO_DrawerDevice.h"
#include "com/OleSO_MICRDevice.h"
#include "com/OleSO_PrinterDevice.h"
#include "com/OleSO_ScannerDevice.h"
#include "com/com_server.h"
#include "core/trace.h"

#include <memory>
#include <new>

// ---- controlling unknowns

namespace {

// The parts of one device class, owned through their own types.
template <class Device, class Interface>
class UnkSO_Device : public UnkSO_DeviceCommon
{
public:
    // Deletes through the concrete types, so the base pointers need no knowledge of them. Null
    // parts are harmless to delete, which lets Discard use this on an object that is only half
    // assembled.
    void DestroyMembers() override
    {
        // The device goes first: closing it may still raise events through the common object.
        delete static_cast<Device*>(m_pDevice);
        m_pDevice = nullptr;
        delete static_cast<Interface*>(m_pInterface);
        m_pInterface = nullptr;
        DestroyCommonMembers(); // the common object, the standard dispatch, the trace
    }

    plat::HRESULT CreateDispatch(const plat::InterfaceInfo& typeInfo) override
    {
        if (CreationFails(CreationStep::CreateDispatch))
            return plat::E_OUTOFMEMORY;
        plat::IUnknown* inner = nullptr;
        // The result goes to a local first, so m_pStdDispatch is set only after success and stays
        // null otherwise. The interface object must already exist, because the dispatch is built
        // over it.
        const plat::HRESULT hr =
            plat::CreateStdDispatch(this, static_cast<Interface*>(m_pInterface), typeInfo, &inner);
        if (plat::Failed(hr))
            return hr;
        m_pStdDispatch = inner;
        return plat::S_OK;
    }

    // An object nobody holds a reference to goes at once (a creation that failed half-way).
    void Discard()
    {
        // Release is bypassed on purpose: its callback would lower the object count, but an object
        // discarded here has not been counted yet.
        DestroyMembers();
        delete this;
    }

    Device* TypedDevice() const { return static_cast<Device*>(m_pDevice); }
    Interface* TypedInterface() const { return static_cast<Interface*>(m_pInterface); }

protected:
    ~UnkSO_Device() override = default;
};

} // namespace

class UnkSO_PrinterDevice final : public UnkSO_Device<SO_PrinterDevice, OleSO_PrinterDevice>
{
};
class UnkSO_DrawerDevice final : public UnkSO_Device<SO_DrawerDevice, OleSO_DrawerDevice>
{
};
class UnkSO_MICRDevice final : public UnkSO_Device<SO_MICRDevice, OleSO_MICRDevice>
{
};
class UnkSO_ScannerDevice final : public UnkSO_Device<SO_ScannerDevice, OleSO_ScannerDevice>
{
};

// ---- the common class object

plat::HRESULT SO_Device_ClassFactory_Common::QueryInterface(const plat::IID& riid, void** ppv)
{
    if (!ppv)
        return plat::E_POINTER;
    *ppv = nullptr;
    if (riid != plat::IID_IUnknown && riid != plat::IID_IClassFactory)
        return plat::E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<plat::IClassFactory*>(this);
    return plat::S_OK;
}

uint32_t SO_Device_ClassFactory_Common::AddRef()
{
    return static_cast<uint32_t>(m_cRef.fetch_add(1) + 1);
}

uint32_t SO_Device_ClassFactory_Common::Release()
{
    const int32_t left = m_cRef.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return static_cast<uint32_t>(left);
}

// The lock count belongs to the whole library, not to this class object, and is separate from
// m_cRef.
plat::HRESULT SO_Device_ClassFactory_Common::LockServer(bool lock)
{
    LockServerCount(lock);
    return plat::S_OK;
}

plat::HRESULT SO_Device_ClassFactory_Common::CreateInstance(plat::IUnknown* outer, const plat::IID& riid, void** ppv)
{
    if (!ppv)
        return plat::E_POINTER;
    *ppv = nullptr;
    if (outer && riid != plat::IID_IUnknown)
        return plat::CLASS_E_NOAGGREGATION;

    // CreateObject also sets m_pCustomIid, which the type information lookup below dereferences,
    // so it has to run first.
    UnkSO_DeviceCommon* unknown = CreateObject();
    if (!unknown)
        return plat::E_OUTOFMEMORY;
    // Counted before the steps that can still fail, because the failure path below ends in
    // Release, whose callback subtracts one. A failed creation thus goes from n to n + 1 and back
    // to n.
    ObjectCreated();

    const std::string modulePath = GetModulePath();
    const ITypeLib* typeLib = nullptr;
    const plat::InterfaceInfo* typeInfo = nullptr;
    // From here hr carries the outcome from step to step: each one runs only if all before it
    // succeeded, and the first failure is the one answered.
    plat::HRESULT hr = CreationFails(CreationStep::LoadTypeLib) ? TYPE_E_CANTLOADLIBRARY
                                                                : LoadTypeLib(modulePath.c_str(), &typeLib);
    if (plat::Succeeded(hr))
        hr = CreationFails(CreationStep::GetTypeInfo) ? TYPE_E_ELEMENTNOTFOUND
                                                      : typeLib->GetTypeInfoOfGuid(*m_pCustomIid, &typeInfo);
    if (plat::Succeeded(hr))
        hr = unknown->CreateDispatch(*typeInfo);
    // Reached on success and failure alike, so a library that was loaded is released exactly once.
    if (typeLib)
        typeLib->Release();
    // This request takes the first lasting reference. For IUnknown the count goes from 0 to 1, and
    // that reference belongs to the caller.
    if (plat::Succeeded(hr))
        hr = unknown->QueryInterface(riid, ppv);
    if (plat::Failed(hr)) {
        *ppv = nullptr;
        // One reference taken and given back: the release callback counts the object out and the
        // controlling unknown destroys every part.
        unknown->AddRef();
        // The count goes 0, 1, 0, which triggers the full teardown; unknown must not be touched
        // afterwards.
        unknown->Release();
        return hr;
    }
    return plat::S_OK;
}

// ---- the four class objects

namespace {

// C selects the row of kSoClasses that supplies the class's interface ids; the other parameters
// are the concrete types to build.
template <class Unk, class Device, class Interface, SoClass C>
class SO_DeviceClassFactory : public SO_Device_ClassFactory_Common
{
public:
    UnkSO_DeviceCommon* CreateObject() override
    {
        const SoClassInfo& info = kSoClasses[C];
        m_pCustomIid = &info.customIid;
        Unk* unknown = CreationFails(CreationStep::ControllingUnknown) ? nullptr : new (std::nothrow) Unk;
        if (!unknown)
            return nullptr;
        Device* device = nullptr;
        Interface* iface = nullptr;
        OleSO_DeviceCommon* common = nullptr;
        try {
            // Each part is stored in the controlling unknown as soon as it is made. If a later
            // allocation throws, the parts made so far are already owned and Discard can delete
            // them.
            if (!CreationFails(CreationStep::Trace))
                unknown->m_pTrace = std::make_shared<COposTrace>();
            // The device takes the trace in its constructor, so without a trace no device is
            // attempted.
            if (unknown->m_pTrace) {
                SetProcessTraceIfNone(unknown->m_pTrace);
                if (!CreationFails(CreationStep::Device))
                    unknown->m_pDevice = device = new Device(unknown->m_pTrace);
            }
            if (!CreationFails(CreationStep::Interface))
                unknown->m_pInterface = iface = new Interface;
            if (!CreationFails(CreationStep::Common))
                unknown->m_pCommon = common = new OleSO_DeviceCommon;
        } catch (const std::bad_alloc&) {
        }
        // Injected faults and exhausted memory meet here: either one leaves at least one of these
        // pointers null.
        if (!unknown->m_pTrace || !device || !iface || !common) {
            unknown->Discard();
            return nullptr;
        }
        // The parts are linked only once all of them exist. The common object learns the device,
        // the trace and the controlling unknown, and the interface object and the device then both
        // get the common object.
        common->Init(device, unknown->m_pTrace, unknown);
        // The controlling unknown keeps pointers to these ids, not copies, so they must come from
        // the lasting class table.
        unknown->SetIdentity(&ObjectReleased, &info.dispatchIid, &info.customIid);
        iface->SetCommon(common);
        device->m_pOleDevice = common;
        return unknown;
    }
};

} // namespace

class SO_PrinterDevice_ClassFactory final
    : public SO_DeviceClassFactory<UnkSO_PrinterDevice, SO_PrinterDevice, OleSO_PrinterDevice, kSoPrinter>
{
};
class SO_DrawerDevice_ClassFactory final
    : public SO_DeviceClassFactory<UnkSO_DrawerDevice, SO_DrawerDevice, OleSO_DrawerDevice, kSoDrawer>
{
};
class SO_MICRDevice_ClassFactory final
    : public SO_DeviceClassFactory<UnkSO_MICRDevice, SO_MICRDevice, OleSO_MICRDevice, kSoMICR>
{
};
class SO_ScannerDevice_ClassFactory final
    : public SO_DeviceClassFactory<UnkSO_ScannerDevice, SO_ScannerDevice, OleSO_ScannerDevice, kSoScanner>
{
};

// The caller must take the first reference, since the new object starts at 0. A value outside the
// four classes gives null, just as exhausted memory does.
SO_Device_ClassFactory_Common* NewClassFactory(SoClass soClass)
{
    switch (soClass) {
    case kSoPrinter:
        return new (std::nothrow) SO_PrinterDevice_ClassFactory;
    case kSoDrawer:
        return new (std::nothrow) SO_DrawerDevice_ClassFactory;
    case kSoMICR:
        return new (std::nothrow) SO_MICRDevice_ClassFactory;
    case kSoScanner:
        return new (std::nothrow) SO_ScannerDevice_ClassFactory;
    default:
        return nullptr;
    }
}

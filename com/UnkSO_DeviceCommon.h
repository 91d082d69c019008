// UnkSO_DeviceCommon: the controlling unknown of one service object, the identity COM hands out.
// It owns the parts of the service object (the common object, the standard dispatch built over the
// interface object, the device object, the interface object and the trace) and destroys them when
// its last reference goes. The subclasses of the four device classes (UnkSO_PrinterDevice and its
// twins) know the concrete types and supply DestroyMembers and CreateDispatch.
//
// QueryInterface: IUnknown gives the controlling unknown; IDispatch and the device's dispatch
// interface id give the standard dispatch's IDispatch (E_NOINTERFACE while there is none); the
// device's custom interface id gives the interface object (a reference is taken on the controlling
// unknown); any other id answers E_NOINTERFACE with a null pointer.
#pragma once

#include "platform/com.h"
#include "platform/dispatch.h"

#include <atomic>
#include <cstdint>
#include <memory>

class COposTrace;
class OleSO_DeviceCommon;
class SO_DeviceCommon;

class UnkSO_DeviceCommon : public plat::IUnknown
{
  public:
    // Called when the reference count falls to 0 (the library's object counter).
    using ReleaseCallback = void (*)();

    UnkSO_DeviceCommon() = default;
    UnkSO_DeviceCommon(const UnkSO_DeviceCommon&) = delete;
    UnkSO_DeviceCommon& operator=(const UnkSO_DeviceCommon&) = delete;

    // ---- virtual operations, in slot order
    plat::HRESULT QueryInterface(const plat::IID& riid, void** ppv) override;
    uint32_t AddRef() override;
    // At 0: the release callback, DestroyMembers, then the controlling unknown deletes itself.
    uint32_t Release() override;
    // Deletes the members (trace, device, interface object, common object) and releases the
    // standard dispatch; every pointer becomes null. Subclasses delete the device and the interface
    // object through their own types, then call DestroyCommonMembers.
    virtual void DestroyMembers() = 0;
    // Builds the standard dispatch over the interface object from `typeInfo`, aggregated with this
    // controlling unknown as its outer unknown (plat::CreateStdDispatch); on failure m_pStdDispatch
    // stays null and the failure is answered.
    virtual plat::HRESULT CreateDispatch(const plat::InterfaceInfo& typeInfo) = 0;
    virtual void SetIdentity(ReleaseCallback release, const plat::IID* dispatchIid,
                             const plat::IID* customIid);

    // Takes a reference only while the object is alive (count above 0); the delivery loop keeps the
    // service object alive this way while a callback may release it.
    bool TryAddRef();
    int32_t RefCount() const { return m_cRef.load(); }

    // ---- parts (set by the assembly of the COM frame)
    std::atomic<int32_t> m_cRef{0};
    ReleaseCallback m_pfnRelease = nullptr;
    const plat::IID* m_pDispatchIid = nullptr;
    const plat::IID* m_pCustomIid = nullptr;
    OleSO_DeviceCommon* m_pCommon = nullptr;  // owned
    plat::IUnknown* m_pStdDispatch = nullptr; // the dispatch's inner unknown, one reference held
    SO_DeviceCommon* m_pDevice = nullptr;     // owned (deleted by the subclass)
    plat::IUnknown* m_pInterface = nullptr;   // the interface object, owned (deleted by the subclass)
    std::shared_ptr<COposTrace> m_pTrace;

  protected:
    virtual ~UnkSO_DeviceCommon();
    // Deletes the common object, releases the standard dispatch and lets go of the trace.
    void DestroyCommonMembers();
};

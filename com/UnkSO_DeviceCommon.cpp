/*
 * Counts references, answers interface requests and tears down the parts of one service object.
 * The count starts at 0, so whoever creates the object must obtain a first reference before anyone
 * calls Release. QueryInterface and Release lead to parts that the subclass and the class factory
 * have set.
 */
#include "com/UnkSO_DeviceCommon.h"

#include "com/OleSO_DeviceCommon.h"
#include "core/trace.h"

UnkSO_DeviceCommon::~UnkSO_DeviceCommon() = default;

plat::HRESULT UnkSO_DeviceCommon::QueryInterface(const plat::IID& riid, void** ppv)
{
    if (!ppv)
        return plat::E_POINTER;
    *ppv = nullptr;
    if (riid == plat::IID_IUnknown) {
        AddRef();
        *ppv = static_cast<plat::IUnknown*>(this);
        return plat::S_OK;
    }
    if (riid == plat::IID_IDispatch || (m_pDispatchIid && riid == *m_pDispatchIid)) {
        if (!m_pStdDispatch)
            return plat::E_NOINTERFACE;
        // No AddRef here: the inner unknown's own QueryInterface takes the reference for the
        // pointer it hands out.
        return m_pStdDispatch->QueryInterface(plat::IID_IDispatch, ppv);
    }
    if (m_pCustomIid && riid == *m_pCustomIid && m_pInterface) {
        AddRef();
        *ppv = m_pInterface;
        return plat::S_OK;
    }
    return plat::E_NOINTERFACE;
}

uint32_t UnkSO_DeviceCommon::AddRef()
{
    return static_cast<uint32_t>(m_cRef.fetch_add(1) + 1);
}

uint32_t UnkSO_DeviceCommon::Release()
{
    const int32_t left = m_cRef.fetch_sub(1) - 1;
    if (left != 0)
        return static_cast<uint32_t>(left);
    if (m_pfnRelease)
        m_pfnRelease();
    DestroyMembers();
    delete this;
    return 0;
}

void UnkSO_DeviceCommon::SetIdentity(ReleaseCallback release, const plat::IID* dispatchIid,
                                     const plat::IID* customIid)
{
    m_pfnRelease = release;
    m_pDispatchIid = dispatchIid;
    m_pCustomIid = customIid;
}

bool UnkSO_DeviceCommon::TryAddRef()
{
    int32_t count = m_cRef.load();
    // A failed exchange reloads count, so the test runs again on the fresh value and a count of 0
    // is never raised back to 1.
    while (count > 0) {
        if (m_cRef.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

void UnkSO_DeviceCommon::DestroyCommonMembers()
{
    delete m_pCommon;
    m_pCommon = nullptr;
    if (plat::IUnknown* dispatch = m_pStdDispatch) {
        // Cleared before Release, so code re-entered from that call finds no dispatch.
        m_pStdDispatch = nullptr;
        dispatch->Release();
    }
    m_pTrace.reset();
}

/*
 * Forwards each common call of the control object to the shared m_pCommon object and wraps it in
 * the rules for queued events. Waiting producers are let go before a call that ends or clears
 * something, delivery requests go out around the others, and queued events are discarded only
 * after the call has answered 0. Reference counting goes to the controlling unknown that m_pCommon
 * names. SetCommon therefore has to run first: until then the methods with a result code answer
 * OPOS_E_NOSERVICE and the identity methods find no unknown. The protected helpers give the device
 * methods of the subclasses the same state checks, tracing and text conversion.
 */
#include "com/OleSO_DeviceInterface.h"

#include "comm/SO_DeviceCommon.h"
#include "com/UnkSO_DeviceCommon.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- slots 0-2

plat::HRESULT OleSO_DeviceInterface::QueryInterface(const plat::IID& riid, void** ppv)
{
    // Both links can be absent: m_pCommon before SetCommon, and its unknown when Init stored none.
    // In either case *ppv is nulled, so the caller is not left with a stale pointer, and a null
    // ppv answers E_POINTER.
    UnkSO_DeviceCommon* unknown = m_pCommon ? m_pCommon->Unknown() : nullptr;
    if (!unknown) {
        if (ppv)
            *ppv = nullptr;
        return ppv ? plat::E_NOINTERFACE : plat::E_POINTER;
    }
    return unknown->QueryInterface(riid, ppv);
}

uint32_t OleSO_DeviceInterface::AddRef()
{
    // No count is kept here. The object shares the lifetime of the controlling unknown, so a 0
    // from this method means there is no unknown, not that the object is gone.
    UnkSO_DeviceCommon* unknown = m_pCommon ? m_pCommon->Unknown() : nullptr;
    return unknown ? unknown->AddRef() : 0;
}

uint32_t OleSO_DeviceInterface::Release()
{
    UnkSO_DeviceCommon* unknown = m_pCommon ? m_pCommon->Unknown() : nullptr;
    return unknown ? unknown->Release() : 0;
}

// ---- helpers

SO_DeviceCommon* OleSO_DeviceInterface::Device() const
{
    return m_pCommon ? m_pCommon->Device() : nullptr;
}

int32_t OleSO_DeviceInterface::StateRule() const
{
    if (!Device())
        return OPOS_E_NOSERVICE;
    // Device() is non-null only when m_pCommon is set, so the test above must stay first for this
    // dereference to hold.
    if (!m_pCommon->IsOpen())
        return OPOS_E_CLOSED;
    return OPOS_SUCCESS;
}

void OleSO_DeviceInterface::Ask() const
{
    if (SO_DeviceCommon* device = Device())
        device->ConditionalFire_Event(0);
}

void OleSO_DeviceInterface::ReleaseProducers(EventClass which) const
{
    if (SO_DeviceCommon* device = Device())
        device->ReleaseWaiters(which);
}

int32_t OleSO_DeviceInterface::Flush(EventClass which, int32_t result) const
{
    // Callers pass the service call itself as the argument, so it has finished before this test
    // runs. A refusal such as 106 from Close during a delivery leaves the queue as it was.
    if (result == OPOS_SUCCESS) {
        if (SO_DeviceCommon* device = Device())
            device->FlushEvents(which);
    }
    return result;
}

int32_t OleSO_DeviceInterface::CharacterSet() const
{
    SO_DeviceCommon* device = Device();
    return device ? device->CharacterSet.load() : 0;
}

void OleSO_DeviceInterface::TraceEnter(const char* method) const
{
    Trace(Tr(), T_Olesodev, 100, "+Olesodev       [%9ld] : %s ^%s\n", __LINE__, method, m_InstanceTag);
}

// Hands the result back unchanged so that a method can trace and return in one statement.
int32_t OleSO_DeviceInterface::TraceExit(const char* method, int32_t result) const
{
    Trace(Tr(), T_Olesodev, 100, "-Olesodev       [%9ld] : %s ret=%ld ^%s\n", __LINE__, method, result, m_InstanceTag);
    return result;
}

void OleSO_DeviceInterface::TraceResult(int32_t result, const char* method) const
{
    if (COposTrace* t = Tr())
        t->TraceResult(result, method);
}

int32_t OleSO_DeviceInterface::NotSupported(const char* method) const
{
    Trace(Tr(), T_Olesodev, 100, " Olesodev       [%9ld] : %s: not supported, ret=%ld ^%s\n", __LINE__, method,
          OPOS_E_ILLEGAL, m_InstanceTag);
    return OPOS_E_ILLEGAL;
}

int32_t OleSO_DeviceInterface::CompareFirmwareNotSupported(int32_t* pResult) const
{
    if (pResult)
        *pResult = OPOS_E_ILLEGAL;
    return NotSupported("CompareFirmwareVersion");
}

int32_t OleSO_DeviceInterface::RetrieveStatisticsText(
    plat::BSTR* pString, const std::function<int32_t(SO_DeviceCommon*, char**)>& retrieve)
{
    TraceEnter("RetrieveStatistics");
    SO_DeviceCommon* device = Device();
    // Built before the device test, so CharacterSet() may answer 0 here; the check below then
    // returns before the text is used.
    CNarrowText wanted(pString ? *pString : nullptr, CharacterSet(), Tr());
    wanted.SetTag(m_InstanceTag);
    if (wanted.IsError() || !device)
        return TraceExit("RetrieveStatistics", OPOS_E_NOSERVICE);
    // The text travels as one malloc'd block that the device may replace by another.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(wanted.Length()) + 1));
    if (!text)
        return TraceExit("RetrieveStatistics", OPOS_E_NOSERVICE);
    // The extra byte carries the terminator: a text of 3 bytes takes a block of 4.
    memcpy(text, wanted.Text(), static_cast<size_t>(wanted.Length()) + 1);
    const int32_t result = retrieve(device, &text);
    // The text is copied back whatever the result is, so a failing call can still change *pString.
    // A device that sets the pointer to null leaves *pString alone.
    if (text) {
        plat::OutputDebugText(plat::Printable(text) + "\n"); // one line: the device's bytes are in it
        if (pString) {
            // The new string is made before the old one is freed, so a failed conversion leaves
            // the caller's string intact.
            if (plat::BSTR answer = BytesToBstr(plat::AnsiCodePage(), text)) {
                plat::BstrFree(*pString);
                *pString = answer;
            }
        }
        free(text);
    }
    return TraceExit("RetrieveStatistics", result);
}

// ---- slots 3-15

int32_t OleSO_DeviceInterface::OpenService(plat::BSTR deviceClass, plat::BSTR deviceName, plat::IDispatch* disp)
{
    // The low 32 bits of the control object's address name this service object in the trace.
    snprintf(m_InstanceTag, sizeof m_InstanceTag, "%08lx",
             static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(disp))));
    // The tag is already set at this point, even when the open is refused. An address ending in
    // 12ab34c0 gives the tag "12ab34c0", whatever its upper half is.
    if (!m_pCommon)
        return OPOS_E_NOSERVICE;
    const int32_t result = m_pCommon->OpenService(deviceClass, deviceName, disp);
    return TraceExit("OpenService", result);
}

int32_t OleSO_DeviceInterface::Close()
{
    if (SO_DeviceCommon* device = Device())
        device->ReleaseOneWaiter(false);
    if (!m_pCommon)
        return OPOS_E_NOSERVICE;
    // The flush looks the device up again after Close, so m_pCommon must still hold the device
    // pointer then.
    return Flush(EventClass::All, m_pCommon->Close());
}

int32_t OleSO_DeviceInterface::Claim(int32_t timeoutMs)
{
    Ask();
    return m_pCommon ? m_pCommon->Claim(timeoutMs) : OPOS_E_NOSERVICE;
}

int32_t OleSO_DeviceInterface::ReleaseDevice()
{
    if (SO_DeviceCommon* device = Device())
        device->ReleaseOneWaiter(false);
    if (!m_pCommon)
        return OPOS_E_NOSERVICE;
    // This Release is the device operation of OleSO_DeviceCommon, not a reference count.
    return Flush(EventClass::All, m_pCommon->Release());
}

int32_t OleSO_DeviceInterface::CheckHealth(int32_t level)
{
    Ask();
    return m_pCommon ? m_pCommon->CheckHealth(level) : OPOS_E_NOSERVICE;
}

int32_t OleSO_DeviceInterface::COFreezeEvents(plat::VARIANT_BOOL freeze)
{
    const int32_t result = m_pCommon ? m_pCommon->COFreezeEvents(freeze) : OPOS_E_NOSERVICE;
    // Asked after the call so that the request meets the new freeze state; events held back until
    // an unfreeze can then go out. It is made even when the call was refused.
    Ask();
    return result;
}

int32_t OleSO_DeviceInterface::ClearInput()
{
    // Runs before the state is known, so producers are let go even if the clear is then refused;
    // in that case their events stay queued.
    ReleaseProducers(EventClass::Input);
    return Flush(EventClass::Input, m_pCommon ? m_pCommon->ClearInput() : OPOS_E_NOSERVICE);
}

int32_t OleSO_DeviceInterface::ClearOutput()
{
    // a producer waiting for the answer to its output error goes on, so that the clear can stop it
    ReleaseProducers(EventClass::Output);
    return Flush(EventClass::Output, m_pCommon ? m_pCommon->ClearOutput() : OPOS_E_NOSERVICE);
}

int32_t OleSO_DeviceInterface::DirectIO(int32_t command, int32_t* pData, plat::BSTR* pString)
{
    Ask();
    return m_pCommon ? m_pCommon->DirectIO(command, pData, pString) : OPOS_E_NOSERVICE;
}

int32_t OleSO_DeviceInterface::GetPropertyNumber(int32_t propIndex)
{
    // The error code comes back as the property's value, so a caller cannot tell it from a
    // property that holds 104.
    return m_pCommon ? m_pCommon->GetPropertyNumber(propIndex) : OPOS_E_NOSERVICE;
}

plat::BSTR OleSO_DeviceInterface::GetPropertyString(int32_t propIndex)
{
    if (!m_pCommon)
        return plat::BstrAlloc(u"[Error]");
    return m_pCommon->GetPropertyString(propIndex);
}

void OleSO_DeviceInterface::SetPropertyNumber(int32_t propIndex, int32_t number)
{
    // Only a disable lets a waiter go, and it must come before the device sees the new value.
    // Setting the property to 1, or setting any other property, goes straight to the forward.
    if (propIndex == PIDX_DeviceEnabled && number == 0) {
        if (SO_DeviceCommon* device = Device())
            device->ReleaseOneWaiter(false);
    }
    if (m_pCommon)
        m_pCommon->SetPropertyNumber(propIndex, number);
    Ask();
}

void OleSO_DeviceInterface::SetPropertyString(int32_t propIndex, plat::BSTR text)
{
    Ask();
    if (m_pCommon)
        m_pCommon->SetPropertyString(propIndex, text);
    Ask();
}

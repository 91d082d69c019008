// The scheme the four device interface objects share (OleSO_PrinterDevice, OleSO_DrawerDevice,
// OleSO_MICRDevice, OleSO_ScannerDevice): the control object reaches a service object through the
// standard dispatch built over one of them, by dispatch id.
//
//   slots 0-2   QueryInterface, AddRef, Release: passed to the controlling unknown
//   slots 3-15  the common methods below, handed to OleSO_DeviceCommon with the delivery rules of
//               the table ("ask": a delivery request that only posts the delivery message)
//   slots 16-   the device methods of the class (in the subclass)
//   last        SetCommon (used by the assembly, not part of the COM interface)
//
//   method            before                              after
//   OpenService       set the instance tag                trace
//   Close, Release    ReleaseOneWaiter                    accepted: FlushEvents (every event)
//   Claim             ask
//   CheckHealth       ask
//   COFreezeEvents                                        ask
//   ClearInput        release input producers             accepted: discard data and input errors
//   ClearOutput       release output producers            accepted: discard output complete and
//                                                         output errors
//   DirectIO          ask
//   SetPropertyNumber DeviceEnabled (3) set to 0: ReleaseOneWaiter   ask
//   SetPropertyString ask                                 ask
//
// A refused call discards nothing, and status updates survive both clears. The release before Close,
// Release and the disable lets go of one producer that is not on a worker thread: a worker's wait
// (the send thread's wait for the answer to its error) ends by its own stop, which the service's
// close, release or disable makes, so that it never goes on as if the application had answered.
//
// No event is ever delivered inside a method. Every string argument is converted with the device's
// CharacterSet as it stands at that call (nothing process-wide), and the bytes go on with their
// length in bytes.
//
// Threads: the methods run on the control object's thread; the delivery requests post to the
// hidden window's thread.
#pragma once

#include "com/OleSO_DeviceCommon.h"
#include "core/event_queue.h"
#include "core/narrow_text.h"
#include "core/opos.h"
#include "platform/com.h"
#include "platform/dispatch.h"

#include <cstdint>
#include <functional>

class SO_DeviceCommon;

// Dispatch id of the method at `position`, counted from OpenService at 0.
constexpr plat::DISPID SoDispId(int position)
{
    return static_cast<plat::DISPID>(0x60010000 + position);
}

// Position of the first device method (slot 16).
constexpr int kFirstDevicePosition = 13;

class OleSO_DeviceInterface : public plat::IUnknown
{
public:
    OleSO_DeviceInterface() = default;
    virtual ~OleSO_DeviceInterface() = default;
    OleSO_DeviceInterface(const OleSO_DeviceInterface&) = delete;
    OleSO_DeviceInterface& operator=(const OleSO_DeviceInterface&) = delete;

    // ---- slots 0-2: the controlling unknown's (E_NOINTERFACE and 0 before SetCommon)
    plat::HRESULT QueryInterface(const plat::IID& riid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // ---- slots 3-15
    int32_t OpenService(plat::BSTR deviceClass, plat::BSTR deviceName, plat::IDispatch* disp);
    int32_t Close();
    int32_t Claim(int32_t timeoutMs);
    int32_t ReleaseDevice(); // "Release" on the interface (the name of slot 2 is IUnknown's)
    int32_t CheckHealth(int32_t level);
    int32_t COFreezeEvents(plat::VARIANT_BOOL freeze);
    int32_t ClearInput();
    int32_t ClearOutput();
    int32_t DirectIO(int32_t command, int32_t* pData, plat::BSTR* pString);
    int32_t GetPropertyNumber(int32_t propIndex);
    plat::BSTR GetPropertyString(int32_t propIndex);
    void SetPropertyNumber(int32_t propIndex, int32_t number);
    void SetPropertyString(int32_t propIndex, plat::BSTR text);

    // ---- last slot
    void SetCommon(OleSO_DeviceCommon* common) { m_pCommon = common; }

    OleSO_DeviceCommon* Common() const { return m_pCommon; }
    const char* InstanceTag() const { return m_InstanceTag; }

protected:
    // The device object, or null.
    SO_DeviceCommon* Device() const;
    // The 104/101 rule of the device methods: 104 without a device, 101 while the service object is
    // closed, else 0.
    int32_t StateRule() const;
    // A delivery request (posts the delivery message when events wait; delivers nothing here).
    void Ask() const;
    // Releases the producers waiting for queued events of the class (the events stay queued).
    void ReleaseProducers(EventClass which) const;
    // After a call that answered `result`: when the service accepted it (0), discards the queued
    // events of the class. Answers `result`.
    int32_t Flush(EventClass which, int32_t result) const;
    COposTrace* Tr() const { return m_pCommon ? m_pCommon->GetTrace() : nullptr; }
    int32_t CharacterSet() const;
    // Entry and exit lines of the device methods (topic Olesodev).
    void TraceEnter(const char* method) const;
    int32_t TraceExit(const char* method, int32_t result) const;
    // TraceResult of the trace object.
    void TraceResult(int32_t result, const char* method) const;
    // The answer of the methods the library does not support: 106 in every state, the device left
    // alone.
    int32_t NotSupported(const char* method) const;
    // CompareFirmwareVersion: *pResult = 106, answers 106 in every state.
    int32_t CompareFirmwareNotSupported(int32_t* pResult) const;

    // RetrieveStatistics with a text in and out (printer and MICR): *pString converted under the
    // device's CharacterSet is handed to `retrieve` as a malloc'd narrow text; the device may
    // replace it by the statistics document (freeing the old text with free() and handing back a
    // malloc'd one). The text goes to the debugger output and replaces *pString (ANSI code page).
    // 104 when the string cannot be converted or there is no device; else what `retrieve` answers.
    // `retrieve` is called with the device object.
    int32_t RetrieveStatisticsText(plat::BSTR* pString,
                                   const std::function<int32_t(SO_DeviceCommon*, char**)>& retrieve);

    // A device method with the 104/101 rule: entry trace, the rule, ask, `call`, ask again when
    // `askAfter`, exit trace.
    template <class Call>
    int32_t RuledCall(const char* method, bool askAfter, Call&& call)
    {
        TraceEnter(method);
        if (const int32_t rc = StateRule())
            return TraceExit(method, rc);
        Ask();
        const int32_t result = call();
        if (askAfter)
            Ask();
        return TraceExit(method, result);
    }
    // A device method without state test or ask: 104 without a device, else what `call` answers.
    template <class Call>
    int32_t PlainCall(const char* method, Call&& call)
    {
        TraceEnter(method);
        return TraceExit(method, Device() ? call() : OPOS_E_NOSERVICE);
    }

    // A device method with a text argument, without state test or ask: the text converted under the
    // device's CharacterSet (104 when that fails or there is no device), then `call` with it.
    template <class Call>
    int32_t NarrowCall(const char* method, plat::BSTR text, Call&& call)
    {
        TraceEnter(method);
        if (!Device())
            return TraceExit(method, OPOS_E_NOSERVICE);
        CNarrowText narrow(text, CharacterSet(), Tr());
        narrow.SetTag(m_InstanceTag);
        if (narrow.IsError())
            return TraceExit(method, OPOS_E_NOSERVICE);
        return TraceExit(method, call(narrow));
    }

    OleSO_DeviceCommon* m_pCommon = nullptr;
    char m_InstanceTag[256] = {}; // "%08lx" of the control object's dispatch pointer
};

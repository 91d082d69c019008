// OleSO_DeviceCommon: the common methods of the service object interface, shared by the four
// device interface objects (OleSO_PrinterDevice and its twins). It checks the open state, converts
// the BSTR arguments to the device's bytes and back, configures the trace and binds the control
// object's callbacks at OpenService, and calls the device through the virtual operations of
// SO_DeviceCommon. It is also the device's interface object for events: the delivery loop calls the
// control object's callbacks through Fire, Fire_Error and Fire_DirectIOEvent.
//
// Result rules (no device: Init gave none; closed: OpenService has not succeeded, or Close ran;
// delivering: an event of the device is being delivered):
//   OpenService        104 | see OpenService             | 0 or the device's open result
//   Close              104 (after an error box) | delivering 106 (ResultCode 106) | closed 101 | device
//   Release            104 | closed 101 | delivering 106 (ResultCode 106) | device
//   Claim, CheckHealth, COFreezeEvents, ClearInput, ClearOutput, DirectIO: 104 | closed 101 | device
//   SetPropertyNumber, SetPropertyString: nothing | reach the device in every state
//   GetPropertyNumber  104 as the value | closed: State 1, ResultCode 101, any other 0 | device
//   GetPropertyString  "[Error]" | closed "[Error]" | device
//
// Threads: the methods run on the control object's thread. The callbacks are called on the thread
// that delivers events (the hidden window's); the connection they use is guarded, so Close on
// another thread never pulls the control object from under a callback.
#pragma once

#include "core/event_sink.h"
#include "core/narrow_text.h"
#include "platform/dispatch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class COposTrace;
class SO_DeviceCommon;
class UnkSO_DeviceCommon;

// Their names ("SOData", "SOOutputComplete", "SOStatusUpdate", "SOError", "SODirectIO").
extern const char* const kCallbackNames[kCallbackCount];

// The locale of every callback lookup and call.
constexpr plat::LCID kCallbackLocale = 1033;

class OleSO_DeviceCommon : public IEventSink
{
  public:
    OleSO_DeviceCommon() = default;
    virtual ~OleSO_DeviceCommon();
    OleSO_DeviceCommon(const OleSO_DeviceCommon&) = delete;
    OleSO_DeviceCommon& operator=(const OleSO_DeviceCommon&) = delete;

    // ---- virtual operations, in slot order

    // Stores the device, the trace and the controlling unknown (none of them owned).
    virtual void Init(SO_DeviceCommon* device, std::shared_ptr<COposTrace> trace,
                      UnkSO_DeviceCommon* unknown);
    virtual int32_t OpenService(plat::BSTR deviceClass, plat::BSTR deviceName, plat::IDispatch* control);
    virtual int32_t Close();
    virtual int32_t Claim(int32_t timeoutMs);
    virtual int32_t Release();
    virtual int32_t CheckHealth(int32_t level);
    virtual int32_t COFreezeEvents(plat::VARIANT_BOOL freeze);
    virtual int32_t ClearInput();
    virtual int32_t ClearOutput();
    // *pString in and out: the device's answer replaces it (a new BSTR; the old one is freed).
    virtual int32_t DirectIO(int32_t command, int32_t* pData, plat::BSTR* pString);
    virtual void SetPropertyNumber(int32_t index, int32_t number);
    virtual void SetPropertyString(int32_t index, plat::BSTR text);
    virtual int32_t GetPropertyNumber(int32_t index);
    // A new BSTR owned by the caller (null only when none could be allocated).
    virtual plat::BSTR GetPropertyString(int32_t index);

    // ---- callbacks (the delivery loop calls these)

    // Calls one of the one-argument callbacks ("SOData", "SOOutputComplete", "SOStatusUpdate"):
    // `word` is "Data", "OutputComplete" or "StatusUpdate". Nothing when `valid` is 0.
    void Fire(int32_t value, plat::DISPID id, int32_t valid, const char* word);
    // Fire for callback `index` with its dispatch id and valid flag.
    void FireCallback(int index, int32_t value) override;
    // Calls "SOError"; the control object's answer lands in *pErrorResponse (left as it was when the
    // control object has no "SOError" or the call fails). While the handler runs, the device's
    // ResultCode and ResultCodeExtended read the event's codes (SO_DeviceCommon::ErrorHandlerEntered
    // and ErrorHandlerAnswered).
    void Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                    int32_t* pErrorResponse) override;
    // Calls "SODirectIO" with the text of `text` (its first *pSize bytes at most, up to a 0); the
    // answer goes back into `text` (cut to *pSize bytes, terminated) and *pSize becomes its length
    // plus 1; *pData takes the control object's number.
    void Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize) override;
    // A reference on the controlling unknown while it is alive (nothing to hold without one).
    bool KeepAlive() override;
    void LetGo() override;

    // Keeps a reference on `control` and looks up the five callbacks by name. 0, or -1 without a
    // control object. Missing names do not fail; their callbacks are never called.
    int32_t Connect(plat::IDispatch* control);
    // Releases the control object; every callback becomes invalid.
    void Disconnect();
    void TraceGetIDSError(plat::HRESULT hr, plat::LCID lcid, const char* name);
    void TraceInvokeError(plat::HRESULT hr, uint32_t argErr);

    // ---- state

    SO_DeviceCommon* Device() const { return m_pDevice; }
    COposTrace* GetTrace() const { return m_pTrace.get(); }
    UnkSO_DeviceCommon* Unknown() const { return m_pUnknown; }
    bool IsOpen() const { return m_bOpen.load() != 0; }
    const char* InstanceTag() const { return m_InstanceTag; }
    plat::DISPID CallbackId(int index) const { return m_CallbackIds[index].load(); }
    int32_t CallbackValid(int index) const { return m_CallbackValid[index].load(); }
    // The connected control object, or null. The holder keeps one reference; the last holder to let
    // go releases it (never under a lock of this object).
    std::shared_ptr<plat::IDispatch> Control() const;

    CNarrowText m_DeviceClass;    // narrow copy of OpenService's DeviceClass
    CNarrowText m_DeviceName;     // narrow copy of OpenService's DeviceName
    char m_InstanceTag[256] = {}; // "%08lx" of the control object's dispatch pointer

  protected:
    // Entry and exit lines of the simple forwarding methods.
    int32_t Forward(const char* name, int32_t (SO_DeviceCommon::*op)());
    int32_t CharacterSet() const;
    // Calls a callback as a method with `count` arguments (the last first); a failure is traced.
    plat::HRESULT CallControl(plat::IDispatch& control, plat::DISPID id, plat::VARIANT* args, uint32_t count);

    mutable std::mutex m_ConnectLock;             // guards m_pDispatch
    std::shared_ptr<plat::IDispatch> m_pDispatch; // the control object while connected
    plat::LCID m_lcid = kCallbackLocale;
    std::atomic<plat::DISPID> m_CallbackIds[kCallbackCount] = {-1, -1, -1, -1, -1};
    std::atomic<int32_t> m_CallbackValid[kCallbackCount] = {0, 0, 0, 0, 0};
    std::atomic<int32_t> m_bOpen{0};
    SO_DeviceCommon* m_pDevice = nullptr;
    std::shared_ptr<COposTrace> m_pTrace;
    UnkSO_DeviceCommon* m_pUnknown = nullptr;
};

// The error box of Close without a device (text, title); tests may capture it. By default it goes
// to the debugger output.
using ErrorBoxSink = void (*)(const char* text, const char* title);
void SetErrorBoxSink(ErrorBoxSink sink);
void ShowErrorBox(const char* text, const char* title);

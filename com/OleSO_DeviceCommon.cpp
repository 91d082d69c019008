/*
 * Stands between an application's control object, reached through IDispatch, and the device class
 * that does the work. Incoming calls have their BSTR arguments converted to narrow text, are
 * traced, are mostly refused until OpenService has succeeded, and then go to the device; text
 * answers go back as BSTRs. Events take the other direction: Connect looks up the control's
 * callback ids, and the Fire methods invoke them while holding a reference to the control. Init
 * has to come first, since without a device the calls fail or do nothing. The control pointer is
 * guarded by m_ConnectLock; the callback ids, their valid flags and the open flag are atomics.
 */
#include "com/OleSO_DeviceCommon.h"

#include "com/UnkSO_DeviceCommon.h"
#include "comm/SO_DeviceCommon.h"
#include "core/event_queue.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// The build's date and time for the trace: SOURCE_DATE_EPOCH's, given by the build (CMakeLists.txt),
// else the compile's own.
#ifndef KRV_BUILD_DATE
#define KRV_BUILD_DATE __DATE__ " / " __TIME__
#endif

// The position is the callback's index: Connect stores the id found for a name at the same place
// in m_CallbackIds, so the order here must agree with the kCallback constants. The spelling must
// match what the control answers to in GetIDsOfNames.
const char* const kCallbackNames[kCallbackCount] = {"SOData", "SOOutputComplete", "SOStatusUpdate", "SOError",
                                                    "SODirectIO"};

namespace {

// Callback names are looked up with at most this many characters.
constexpr size_t kCallbackNameMax = 40;

// Largest property text a device may ask for (bytes).
constexpr int32_t kPropertyStringMax = 1 << 24;

// What GetPropertyString answers when there is no device or the object is not open.
constexpr const char* kErrorText = "[Error]";

// Atomic, so that the sink can be changed while another thread reports an error; null means the
// debugger output is used.
std::atomic<ErrorBoxSink> g_errorBoxSink{nullptr};

// Frees what a callee may have put into the exception record.
void ClearExcepInfo(plat::EXCEPINFO& info)
{
    // After Invoke these strings belong to the caller. The pointers are cleared so that no freed
    // string stays in the record.
    plat::BstrFree(info.bstrSource);
    plat::BstrFree(info.bstrDescription);
    info.bstrSource = nullptr;
    info.bstrDescription = nullptr;
}

// A new BSTR of narrow text in the ANSI code page (null when none could be allocated).
plat::BSTR AnsiToBstr(std::string_view text)
{
    // The caller owns the result and has to free it or hand it on, as GetPropertyString does with
    // its return value.
    return BytesToBstr(plat::AnsiCodePage(), text);
}

} // namespace

void SetErrorBoxSink(ErrorBoxSink sink)
{
    g_errorBoxSink.store(sink);
}

// The sink is loaded once into a local, so a SetErrorBoxSink(nullptr) on another thread between
// the test and the call cannot lead to a call through null.
void ShowErrorBox(const char* text, const char* title)
{
    if (ErrorBoxSink sink = g_errorBoxSink.load()) {
        sink(text, title);
        return;
    }
    plat::OutputDebugText(plat::Format("%s: %s\n", title, text));
}

OleSO_DeviceCommon::~OleSO_DeviceCommon()
{
    // Disconnect uses neither the device nor the trace, so this works even when Init was never
    // called.
    Disconnect();
}

// The device and the unknown are kept as plain pointers that nothing here deletes, so they must
// stay valid as long as this object uses them. The trace is shared and is kept alive by m_pTrace.
void OleSO_DeviceCommon::Init(SO_DeviceCommon* device, std::shared_ptr<COposTrace> trace,
                              UnkSO_DeviceCommon* unknown)
{
    m_pDevice = device;
    m_pTrace = std::move(trace);
    m_pUnknown = unknown;
    // Taken from the member because the parameter has been moved from and is null by now.
    m_DeviceClass.SetTrace(m_pTrace.get());
    m_DeviceName.SetTrace(m_pTrace.get());
}

int32_t OleSO_DeviceCommon::CharacterSet() const
{
    return m_pDevice ? m_pDevice->CharacterSet.load() : 0;
}

std::shared_ptr<plat::IDispatch> OleSO_DeviceCommon::Control() const
{
    // The copy is made under the lock and used outside it. It keeps the control alive for the
    // caller even when Disconnect drops the member's reference in the middle of an event.
    std::lock_guard lock(m_ConnectLock);
    return m_pDispatch;
}

// ---- the common methods

int32_t OleSO_DeviceCommon::OpenService(plat::BSTR deviceClass, plat::BSTR deviceName,
                                        plat::IDispatch* control)
{
    // The names are converted ahead of the checks because the trace lines print them, including
    // the one that refuses a second open.
    const int32_t characterSet = CharacterSet();
    m_DeviceClass.Convert(deviceClass, characterSet);
    m_DeviceName.Convert(deviceName, characterSet);
    SetDeviceNameAbbreviation(m_DeviceName.View());
    // The low 32 bits of the control object's address identify this service object in the trace.
    snprintf(m_InstanceTag, sizeof m_InstanceTag, "%08lx",
             static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control))));
    // The tag has to be written before it is handed on. A control at address 7F12A4B3C2D0
    // (hexadecimal) gives a4b3c2d0: eight digits, padded with zeros on the left.
    m_DeviceClass.SetTag(m_InstanceTag);
    m_DeviceName.SetTag(m_InstanceTag);
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;

    COposTrace* t = GetTrace();
    // A second open is refused before the trace is configured and the control connected again, so
    // the running session keeps both.
    if (IsOpen()) {
        Trace(t, T_Oledevco, 100,
              " OleDevco       [%9ld] : OpenService('%s', '%s', ppv=%08lx): already open!\n", __LINE__,
              m_DeviceClass.Text(), m_DeviceName.Text(), m_InstanceTag);
        if (t)
            t->TraceResult(OPOS_E_ILLEGAL, "OpenService");
        return OPOS_E_ILLEGAL;
    }

    // Copies the terminator too; the device's array must be at least as large as this one.
    memcpy(m_pDevice->m_InstanceTag, m_InstanceTag, sizeof m_InstanceTag);
    // From here on a failing return has to close the trace file itself. The open flag is still 0,
    // so a later Close would answer OPOS_E_CLOSED before it reached its own CloseTraceFile.
    if (t)
        t->Configure(m_DeviceClass.Text(), m_DeviceName.Text());
    Trace(t, T_Oledevco, 50, " OleDevco       [%9ld] : Log now open/active starting in xOpenService call\n",
          __LINE__);
    Trace(t, T_Oledevco, 50, " OleDevco       [%9ld] : Driver Build Date/Time was [%s]\n", __LINE__,
          KRV_BUILD_DATE);
    Trace(t, T_Oledevco, 50, "+OleDevco       [%9ld] : xOpenService('%s', '%s', ppv=%s) ^%s\n", __LINE__,
          m_DeviceClass.Text(), m_DeviceName.Text(), m_InstanceTag, m_InstanceTag);
    Trace(t, T_Oledevco, 300, " OleDevco       [%9ld] : DeviceClass=%s\n", __LINE__, m_DeviceClass.Text());
    Trace(t, T_Oledevco, 300, " OleDevco       [%9ld] : DeviceName=%s\n", __LINE__, m_DeviceName.Text());
    Trace(t, T_Oledevco, 300, " OleDevco       [%9ld] : Abbreviation=%s\n", __LINE__,
          GetDeviceNameAbbreviation());

    // Conversion errors are acted on only now, when the trace is configured and can record them.
    if (m_DeviceClass.IsError() || m_DeviceName.IsError()) {
        TraceRaw(t, "malloc error!!");
        if (t) {
            t->TraceResult(OPOS_E_NOSERVICE, "OpenService");
            t->CloseTraceFile();
        }
        return OPOS_E_NOSERVICE;
    }
    // Connecting comes before the device's own open, so an event fired during that open already
    // finds its callback. Only a null control fails here; a control that lacks some or all of the
    // callbacks is accepted.
    if (Connect(control) != 0) {
        TraceRaw(t, "ERROR: cannot get DispatchID of Control Object Events");
        if (t) {
            t->TraceResult(OPOS_E_NOSERVICE, "OpenService");
            t->CloseTraceFile();
        }
        return OPOS_E_NOSERVICE;
    }
    (void)plat::reg::TakeThreadWriteFailures(); // the open's own writes are the ones that count
    const int32_t result = m_pDevice->OpenService(m_DeviceClass.Text(), m_DeviceName.Text());
    // Lost registry writes do not fail the open. They are reported in one line with their count,
    // and the device's result is judged on its own below.
    if (const plat::reg::WriteFailures lost = plat::reg::TakeThreadWriteFailures(); lost.count > 0)
        Trace(t, T_Oledevco, 1,
              " OleDevco       [%9ld] : OpenService: the registry store %s cannot be written (%s): the "
              "entry's missing defaults are not written back (%lu writes failed); the device works without "
              "them ^%s\n",
              __LINE__, plat::reg::StorePath(), lost.reason, static_cast<unsigned long>(lost.count),
              m_InstanceTag);
    if (result != OPOS_SUCCESS) {
        if (t) {
            t->TraceResult(result, "OpenService");
            t->CloseTraceFile();
        }
        // Undoes Connect: the callbacks become invalid and the reference to the control is given
        // back, as after a Close.
        Disconnect();
        return result;
    }
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : xOpenService : ret=%ld\n", __LINE__, 0);
    // Set last, so the methods that test IsOpen answer as closed until the device is completely
    // open.
    m_bOpen.store(1);
    return OPOS_SUCCESS;
}

// Shuts down in a fixed order: the device, the delivery requests, the control, the trace file and
// at last the open flag. A handler that calls Close from inside an event is turned away before any
// of it.
int32_t OleSO_DeviceCommon::Close()
{
    if (!m_pDevice) {
        ShowErrorBox("ERROR:no worker class instanciated!", "KRV OPOS Service Object");
        return OPOS_E_NOSERVICE;
    }
    COposTrace* t = GetTrace();
    Trace(t, T_Oledevco, 100, "+OleDevco       [%9ld] : Close ^%s\n", __LINE__, m_InstanceTag);
    // Going on would close the device and drop the control while a delivery is still running
    // further up the stack. The device's Close is not called, so ResultCode is set here.
    if (m_pDevice->IsInsideDelivery()) {
        m_pDevice->ResultCode = OPOS_E_ILLEGAL;
        Trace(t, T_Oledevco, 100,
              "-OleDevco       [%9ld] : Close: an event is being delivered, ret=%ld ^%s\n", __LINE__,
              OPOS_E_ILLEGAL, m_InstanceTag);
        return OPOS_E_ILLEGAL;
    }
    if (!IsOpen())
        return OPOS_E_CLOSED;
    // Whatever the device answers, the steps below still run and the object ends up closed; the
    // result is only passed on to the caller.
    const int32_t result = m_pDevice->Close();
    // Pending delivery requests go, whatever device they name; every other device whose events
    // still wait is asked for again, so that none waits for a request that may never come.
    RemoveDeliveryMessages();
    RepostDeliveries(m_pDevice->EventQueueId());
    // Comes after the device's Close, so that an event fired while the device closes still has a
    // control to go to.
    Disconnect();
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : Close ret=%ld ^%s\n", __LINE__, result,
          m_InstanceTag);
    if (t)
        t->CloseTraceFile();
    // Until this store, property reads still go to the device instead of getting the fixed answers
    // for a closed object.
    m_bOpen.store(0);
    return result;
}

// The common path of the methods without arguments; op selects the device's method. The entry line
// is traced before the open test, so a call refused as closed leaves a line with + and no matching
// line with - in the trace. The methods written out below follow the same pattern.
int32_t OleSO_DeviceCommon::Forward(const char* name, int32_t (SO_DeviceCommon::*op)())
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    COposTrace* t = GetTrace();
    Trace(t, T_Oledevco, 100, "+OleDevco       [%9ld] : %s ^%s\n", __LINE__, name, m_InstanceTag);
    if (!IsOpen())
        return OPOS_E_CLOSED;
    const int32_t result = (m_pDevice->*op)();
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : %s ret=%ld ^%s\n", __LINE__, name, result,
          m_InstanceTag);
    return result;
}

int32_t OleSO_DeviceCommon::Claim(int32_t timeoutMs)
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : Claim(%ld) ^%s\n", __LINE__, timeoutMs,
          m_InstanceTag);
    if (!IsOpen())
        return OPOS_E_CLOSED;
    const int32_t result = m_pDevice->Claim(timeoutMs);
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : Claim ret=%ld ^%s\n", __LINE__, result,
          m_InstanceTag);
    return result;
}

int32_t OleSO_DeviceCommon::Release()
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : Release ^%s\n", __LINE__, m_InstanceTag);
    if (!IsOpen())
        return OPOS_E_CLOSED;
    // Releasing from inside an event handler is refused, as in Close, and ResultCode is set by
    // hand because the device's Release is not reached.
    if (m_pDevice->IsInsideDelivery()) {
        m_pDevice->ResultCode = OPOS_E_ILLEGAL;
        return OPOS_E_ILLEGAL;
    }
    const int32_t result = m_pDevice->Release();
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : Release ret=%ld ^%s\n", __LINE__, result,
          m_InstanceTag);
    return result;
}

int32_t OleSO_DeviceCommon::CheckHealth(int32_t level)
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : CheckHealth(%ld) ^%s\n", __LINE__, level,
          m_InstanceTag);
    if (!IsOpen())
        return OPOS_E_CLOSED;
    const int32_t result = m_pDevice->CheckHealth(level);
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : CheckHealth ret=%ld ^%s\n", __LINE__, result,
          m_InstanceTag);
    return result;
}

int32_t OleSO_DeviceCommon::COFreezeEvents(plat::VARIANT_BOOL freeze)
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : COFreezeEvents(%d) ^%s\n", __LINE__, freeze,
          m_InstanceTag);
    if (!IsOpen())
        return OPOS_E_CLOSED;
    // VARIANT_BOOL's true is -1; the device gets 1 for any value other than 0.
    const int32_t result = m_pDevice->COFreezeEvents(freeze != 0 ? 1 : 0);
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : COFreezeEvents ret=%ld ^%s\n", __LINE__,
          result, m_InstanceTag);
    return result;
}

int32_t OleSO_DeviceCommon::ClearInput()
{
    const int32_t result = Forward("ClearInput", &SO_DeviceCommon::ClearInput);
    // The result is recorded even when the call was refused, for instance as OPOS_E_CLOSED.
    if (COposTrace* t = GetTrace())
        t->TraceResult(result, "ClearInput");
    return result;
}

int32_t OleSO_DeviceCommon::ClearOutput()
{
    return Forward("ClearOutput", &SO_DeviceCommon::ClearOutput);
}

// Both arguments go in and out and both may be null. The device works on local copies, which are
// written back after the call whether or not it succeeded.
int32_t OleSO_DeviceCommon::DirectIO(int32_t command, int32_t* pData, plat::BSTR* pString)
{
    COposTrace* t = GetTrace();
    Trace(t, T_Oledevco, 100, "+OleDevco       [%9ld] : DirectIO(%ld) ^%s\n", __LINE__, command,
          m_InstanceTag);
    CNarrowText text(pString ? *pString : nullptr, CharacterSet(), t);
    text.SetTag(m_InstanceTag);
    // Holds the length of the text on the way in and the length of the answer on the way out; a
    // refused call leaves it unchanged.
    int32_t length = text.Length();
    // The device gets the address of this local, so it never sees a null pData.
    int32_t data = pData ? *pData : 0;
    int32_t result = OPOS_SUCCESS;
    if (text.IsError() || !m_pDevice)
        result = OPOS_E_NOSERVICE;
    else if (!IsOpen())
        result = OPOS_E_CLOSED;
    else
        result = m_pDevice->DirectIO(command, &data, text.Data(), &length);
    if (pData)
        *pData = data;
    // The answer is as long as the device says, within what it was given; the whole conversion
    // becomes the new string.
    text.SetLength(length);
    // The new string is made before the old one is freed: if it cannot be allocated, the caller
    // keeps its valid old string.
    if (pString) {
        if (plat::BSTR answer = AnsiToBstr(text.View())) {
            plat::BstrFree(*pString);
            *pString = answer;
        }
    }
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : DirectIO ret=%ld pData=%ld ^%s\n", __LINE__, result,
          data, m_InstanceTag);
    if (t)
        t->TraceResult(result, "DirectIO");
    return result;
}

// There is no open test here: the number is passed on in the closed state too, while
// GetPropertyNumber answers for a closed object by itself.
void OleSO_DeviceCommon::SetPropertyNumber(int32_t index, int32_t number)
{
    if (!m_pDevice)
        return;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : SetPropertyNumber(%ld, %ld) ^%s\n", __LINE__,
          index, number, m_InstanceTag);
    m_pDevice->SetPropertyNumber_Common(index, number);
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : SetPropertyNumber ^%s\n", __LINE__,
          m_InstanceTag);
}

void OleSO_DeviceCommon::SetPropertyString(int32_t index, plat::BSTR value)
{
    if (!m_pDevice)
        return;
    Trace(GetTrace(), T_Oledevco, 100, "+OleDevco       [%9ld] : SetPropertyString(%ld) ^%s\n", __LINE__,
          index, m_InstanceTag);
    CNarrowText text(value, CharacterSet(), GetTrace());
    // The method has no result, so when the text cannot be converted the property is left as it is
    // and the device is not called.
    if (!text.IsError())
        m_pDevice->SetPropertyString(index, text.Text(), text.Length());
    Trace(GetTrace(), T_Oledevco, 100, "-OleDevco       [%9ld] : SetPropertyString ^%s\n", __LINE__,
          m_InstanceTag);
}

int32_t OleSO_DeviceCommon::GetPropertyNumber(int32_t index)
{
    if (!m_pDevice)
        return OPOS_E_NOSERVICE;
    // A closed object answers without asking the device: the closed state, the closed result code,
    // and 0 for the other indexes.
    if (!IsOpen()) {
        if (index == PIDX_State)
            return OPOS_S_CLOSED;
        if (index == PIDX_ResultCode)
            return OPOS_E_CLOSED;
        return 0;
    }
    // Preset, so that an index for which the device writes nothing reads as 0.
    int32_t value = 0;
    m_pDevice->GetPropertyNumber_Common(index, &value);
    Trace(GetTrace(), T_Oledevco, 1000, " OleDevco       [%9ld] : GetPropertyNumber(%ld)=%ld ^%s\n", __LINE__,
          index, value, m_InstanceTag);
    return value;
}

// The device names the size it needs, fills a buffer of that size and reports the length used. The
// caller owns the returned BSTR, which is null when memory runs out.
plat::BSTR OleSO_DeviceCommon::GetPropertyString(int32_t index)
{
    if (!m_pDevice)
        return AnsiToBstr(kErrorText);
    // The size comes from the device and is forced into 0 to 16777216 before it is used for an
    // allocation: -1 becomes 0 and leaves a buffer of just the spare byte.
    const int32_t size = std::clamp(m_pDevice->GetPropertyDataLength(index, 400), 0, kPropertyStringMax);
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<size_t>(size) + 1,
                      0); // one spare byte for a terminator written past the end
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Tells the device how much room there is; the device replaces it with the length it wrote.
    int32_t length = size;
    if (IsOpen()) {
        m_pDevice->GetPropertyString(index, buffer.data(), &length);
    } else {
        // "[Error]" with its terminator, cut to the buffer
        const int32_t n = std::min<int32_t>(static_cast<int32_t>(strlen(kErrorText)) + 1, size);
        // With a size of 400, n is 8 and a text property reads as the seven characters of the
        // error text. With a size of 4, four bytes are copied, the last counts as the terminator,
        // and "[Er" is returned.
        memcpy(buffer.data(), kErrorText, static_cast<size_t>(n));
        length = n;
    }
    // The reported length is limited again because it decides how much of the buffer is read.
    length = std::clamp(length, 0, size);
    size_t count = 0;
    // A text's length includes its terminator, which is dropped: "ABC" is reported as 4 and gives
    // 3. Binary data keeps all its bytes. A length of 0 is left alone, since 0 - 1 would turn into
    // a huge size_t.
    if (length > 0)
        count = static_cast<size_t>(m_pDevice->IsBinaryProperty(index) ? length : length - 1);
    Trace(GetTrace(), T_Oledevco, 1000, " OleDevco       [%9ld] : GetPropertyString(%ld) length=%ld ^%s\n",
          __LINE__, index, length, m_InstanceTag);
    return AnsiToBstr(std::string_view(buffer.data(), count));
}

// ---- callbacks

int32_t OleSO_DeviceCommon::Connect(plat::IDispatch* control)
{
    if (!control)
        return -1;
    // Pairs with the Release in the deleter below, so the last shared_ptr copy gives back exactly
    // this one reference.
    control->AddRef();
    std::shared_ptr<plat::IDispatch> holder(control, [](plat::IDispatch* d) { d->Release(); });
    std::shared_ptr<plat::IDispatch> previous;
    {
        std::lock_guard lock(m_ConnectLock);
        previous = std::exchange(m_pDispatch, holder);
    }
    // Released outside the lock, because Release can run the control's own code, which must not
    // find m_ConnectLock held.
    previous.reset();
    for (int i = 0; i < kCallbackCount; ++i) {
        const std::string_view name(kCallbackNames[i]);
        const std::u16string wide(
            name.begin(), name.begin() + static_cast<ptrdiff_t>(std::min(name.size(), kCallbackNameMax)));
        const plat::OLECHAR* names[1] = {wide.c_str()};
        plat::DISPID id = plat::DISPID_UNKNOWN;
        const plat::HRESULT hr = control->GetIDsOfNames(plat::IID_NULL, names, 1, m_lcid, &id);
        // A missing callback is no failure: it is marked invalid, and the Fire methods then trace
        // the event and drop it. The id is stored before the flag that makes it usable.
        if (plat::Succeeded(hr)) {
            m_CallbackIds[i].store(id);
            m_CallbackValid[i].store(1);
        } else {
            m_CallbackValid[i].store(0);
            TraceGetIDSError(hr, m_lcid, kCallbackNames[i]);
        }
    }
    return 0;
}

// Can be called repeatedly; with nothing connected it changes nothing. A failed open, Close and
// the destructor all come through here.
void OleSO_DeviceCommon::Disconnect()
{
    for (int i = 0; i < kCallbackCount; ++i) {
        // The flag falls before the id is wiped, the reverse of Connect, so that new events stop
        // first. A call already under way goes on with its own reference to the control.
        m_CallbackValid[i].store(0);
        m_CallbackIds[i].store(plat::DISPID_UNKNOWN);
    }
    std::shared_ptr<plat::IDispatch> previous;
    {
        std::lock_guard lock(m_ConnectLock);
        previous = std::move(m_pDispatch);
        m_pDispatch = nullptr;
    }
    // the control object is released here, outside the lock
}

// Invokes one callback. COM expects the arguments in reverse, the last parameter at args[0]. A
// failure is traced and returned but not thrown, and the Fire methods carry on after it.
plat::HRESULT OleSO_DeviceCommon::CallControl(plat::IDispatch& control, plat::DISPID id, plat::VARIANT* args,
                                              uint32_t count)
{
    plat::DISPPARAMS params;
    params.rgvarg = args;
    params.cArgs = count;
    plat::EXCEPINFO info;
    uint32_t argErr = 0;
    const plat::HRESULT hr =
        control.Invoke(id, plat::IID_NULL, m_lcid, plat::DISPATCH_METHOD, &params, nullptr, &info, &argErr);
    // Done before the result is looked at, so the strings are freed on success and failure alike.
    ClearExcepInfo(info);
    if (plat::Failed(hr))
        TraceInvokeError(hr, argErr);
    return hr;
}

void OleSO_DeviceCommon::FireCallback(int index, int32_t value)
{
    static const char* const kWords[] = {"Data", "OutputComplete", "StatusUpdate"};
    // Keeps the index inside kWords. The error and DirectIO events take more arguments and have
    // Fire methods of their own.
    if (index < kCallbackData || index > kCallbackStatusUpdate)
        return;
    Fire(value, CallbackId(index), CallbackValid(index), kWords[index]);
}

void OleSO_DeviceCommon::Fire(int32_t value, plat::DISPID id, int32_t valid, const char* word)
{
    COposTrace* t = GetTrace();
    // The local copy holds the control until the method returns, so a Disconnect on another thread
    // cannot destroy it during the call.
    std::shared_ptr<plat::IDispatch> control = valid ? Control() : nullptr;
    if (!control) {
        Trace(t, T_Oledevco, 100, " Fire: sorry, Fire_%sEvent(%ld) not valid.", word, value);
        return;
    }
    Trace(t, T_Oledevco, 1150, "+OleDevco       [%9ld] : Fire: Fire_%sEvent(%ld) ^%s\n", __LINE__, word,
          value, m_InstanceTag);
    plat::VARIANT arg;
    plat::VariantSetI4(&arg, value);
    const plat::HRESULT hr = CallControl(*control, id, &arg, 1);
    Trace(t, T_Oledevco, 1150, "-OleDevco       [%9ld] : Fire: Fire_%sEvent(%ld) returned. hr=%ld} \n",
          __LINE__, word, value, hr);
}

void OleSO_DeviceCommon::Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                    int32_t* pErrorResponse)
{
    COposTrace* t = GetTrace();
    std::shared_ptr<plat::IDispatch> control = CallbackValid(kCallbackError) ? Control() : nullptr;
    // The response pointer is needed as well, because the handler writes its answer through it.
    if (!control || !pErrorResponse) {
        Trace(t, T_Oledevco, 100,
              "+OleDevco       [%9ld] : OleSO_DeviceCommon::Fire_Error - Sorry, Fire_ErrorEvent not valid.",
              __LINE__);
        return;
    }
    Trace(t, T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_ErrorEvent(%ld, %ld, %ld, %ld) ^%s\n", __LINE__,
          resultCode, resultCodeExtended, errorLocus, *pErrorResponse, m_InstanceTag);
    plat::VARIANT args[4]; // the last argument first
    plat::VariantSetRefI4(&args[0], pErrorResponse);
    plat::VariantSetI4(&args[1], errorLocus);
    plat::VariantSetI4(&args[2], resultCodeExtended);
    plat::VariantSetI4(&args[3], resultCode);
    // The handler reads the event's codes in the device's ResultCode and ResultCodeExtended; they
    // are written here, on the application's thread, and the answer ends them with the error.
    if (m_pDevice)
        m_pDevice->ErrorHandlerEntered(resultCode, resultCodeExtended);
    // The call's result is not used. If the call fails, the response is still what the caller put
    // there unless the handler changed it, and ErrorHandlerAnswered runs all the same, so it
    // follows each ErrorHandlerEntered.
    CallControl(*control, CallbackId(kCallbackError), args, 4);
    if (m_pDevice)
        m_pDevice->ErrorHandlerAnswered(resultCode, resultCodeExtended, errorLocus, *pErrorResponse);
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] :pResponse_is_%ld_} ", __LINE__, *pErrorResponse);
}

// Takes a reference on the outer object so that it outlasts a piece of work. False means that none
// was obtained and the object must not be used; LetGo belongs only after true. Without an outer
// object both do nothing.
bool OleSO_DeviceCommon::KeepAlive()
{
    return !m_pUnknown || m_pUnknown->TryAddRef();
}

// This may give back the last reference, so the caller should not touch the object afterwards.
void OleSO_DeviceCommon::LetGo()
{
    if (m_pUnknown)
        m_pUnknown->Release();
}

void OleSO_DeviceCommon::Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize)
{
    COposTrace* t = GetTrace();
    std::shared_ptr<plat::IDispatch> control = CallbackValid(kCallbackDirectIO) ? Control() : nullptr;
    if (!control || !pData) {
        Trace(t, T_Oledevco, 100,
              "+OleDevco       [%9ld] : OleSO_DeviceCommon::Fire_DirectIOEvent - Sorry, Fire_DirectIOEvent "
              "not valid.",
              __LINE__);
        return;
    }
    Trace(t, T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_DirectIOEvent(%ld, %ld) ^%s\n", __LINE__,
          eventNumber, *pData, m_InstanceTag);
    // A missing text, a missing size or a negative size all count as 0: the handler then gets an
    // empty string and nothing is copied back.
    const int32_t size = (text && pSize) ? std::max(*pSize, 0) : 0;
    // Stops at the first zero byte or at the given size, so a buffer without a terminator is not
    // read past its end.
    const std::string_view in(text ? text : "", size > 0 ? strnlen(text, static_cast<size_t>(size)) : 0);
    plat::BSTR string = AnsiToBstr(in);
    if (!string) {
        Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : ERROR in converting pString }", __LINE__);
        return;
    }
    plat::VARIANT args[3]; // the last argument first
    // Passed by reference: the handler may free this string and put another in its place, so the
    // variable is read again after the call.
    plat::VariantSetRefBstr(&args[0], &string);
    plat::VariantSetRefI4(&args[1], pData);
    plat::VariantSetI4(&args[2], eventNumber);
    CallControl(*control, CallbackId(kCallbackDirectIO), args, 3);
    if (size > 0) {
        std::string out;
        WideToBytes(plat::AnsiCodePage(), plat::BstrView(string), &out);
        // One byte is kept for the terminator. With a size of 10, a 20-byte answer is cut to 9 and
        // the size becomes 10; an answer of 2 bytes gives 3.
        const size_t n = std::min(out.size(), static_cast<size_t>(size - 1));
        memcpy(text, out.data(), n);
        text[n] = 0;
        *pSize = static_cast<int32_t>(n) + 1;
    }
    // Frees whatever string the variable holds now, the one made here or the handler's
    // replacement.
    plat::BstrFree(string);
    Trace(t, T_Oledevco, 100, "-OleDevco       [%9ld] : Fire_DirectIO pData_is_%ld_} ", __LINE__, *pData);
}

void OleSO_DeviceCommon::TraceGetIDSError(plat::HRESULT hr, plat::LCID lcid, const char* name)
{
    // A control without this callback is passed over silently; the other names are traced at level
    // 1000.
    if (strcmp(name, "SOData") == 0)
        return;
    COposTrace* t = GetTrace();
    switch (hr) {
    case plat::DISP_E_UNKNOWNNAME:
        Trace(t, T_Oledevco, 1000,
              " OleDevco       [%9ld] : ERROR: GetIDsOfNames(name='%s') name is unknown\n", __LINE__, name);
        break;
    case plat::DISP_E_UNKNOWNLCID:
        Trace(t, T_Oledevco, 1000,
              " OleDevco       [%9ld] : ERROR:GetIDsOfNames(name='%s') LCID %lx is unknown\n", __LINE__, name,
              lcid);
        break;
    case plat::E_OUTOFMEMORY:
        Trace(t, T_Oledevco, 1000, " OleDevco       [%9ld] : ERROR: GetIDsOfNames(name='%s') out of memory\n",
              __LINE__, name);
        break;
    default:
        Trace(t, T_Oledevco, 1000,
              " OleDevco       [%9ld] : ERROR: GetIDsOfNames(name='%s') unknown error hresult=%ld=%lx\n",
              __LINE__, name, hr, static_cast<uint32_t>(hr));
        break;
    }
}

// Only writes to the trace; CallControl still returns the code. The argument index is used for a
// wrong parameter count alone.
void OleSO_DeviceCommon::TraceInvokeError(plat::HRESULT hr, uint32_t argErr)
{
    COposTrace* t = GetTrace();
    Trace(t, T_Oledevco, 100, "ERROR: Invoke: ^%s\n", m_InstanceTag);
    // The same 32 bits without a sign, for the hexadecimal form: DISP_E_EXCEPTION is -2147352567
    // as a signed number and 80020009 in hexadecimal.
    const auto bits = static_cast<uint32_t>(hr);
    switch (hr) {
    case plat::DISP_E_UNKNOWNINTERFACE:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_UNKNOWNINTERFACE");
        break;
    case plat::DISP_E_MEMBERNOTFOUND:
        Trace(t, T_Oledevco, 100, "DISP_E_MEMBERNOTFOUND:the requested member '%s' not found\n", "??");
        break;
    case plat::DISP_E_PARAMNOTFOUND:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_PARAMNOTFOUND");
        break;
    case plat::DISP_E_TYPEMISMATCH:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_TYPEMISMATCH");
        break;
    case plat::DISP_E_NONAMEDARGS:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_NONAMEDARGS");
        break;
    case plat::DISP_E_BADVARTYPE:
        Trace(t, T_Oledevco, 100, "DISP_E_BADVARTYPE:argument #%d is a false type.\n", 1);
        break;
    case plat::DISP_E_EXCEPTION:
        Trace(t, T_Oledevco, 100, "DISP_E_EXCEPTION:OLE Exception hr=%ld=%08lx\n", hr, bits);
        break;
    case plat::DISP_E_OVERFLOW:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_OVERFLOW");
        break;
    case plat::DISP_E_UNKNOWNLCID:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_UNKNOWNLCID");
        break;
    case plat::DISP_E_BADPARAMCOUNT:
        Trace(t, T_Oledevco, 100, "DISP_E_BADPARAMCOUNT:number (=%d) of parameters don't match.\n", argErr);
        break;
    case plat::DISP_E_PARAMNOTOPTIONAL:
        Trace(t, T_Oledevco, 100, "hr=DISP_E_PARAMNOTOPTIONAL");
        break;
    default:
        Trace(t, T_Oledevco, 100, "unknown error OLE Exception hr=%ld=%08lx\n", hr, bits);
        break;
    }
}

/*
 * Control-side calls are turned into late-bound IDispatch calls: arguments are gathered as
 * VARIANTs, reversed, sent to the service by a dispatch id looked up at Open, and the answer is
 * converted to a result code. Events travel the other way: the service calls the sink, the sink
 * puts a record into the shared channel, and the application's thread takes it out, runs the
 * handler and stores the answers for the waiting service thread. The channel's mutex guards the
 * queue, the window handle, the accepting flag and the stored answers. Open has to succeed before
 * a call reaches the service, and Close or destruction shuts the channel before the service is
 * released.
 */
#include "opos/control.h"

#include "platform/activation.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "platform/system_log.h"

#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace opos {

using namespace plat;

namespace {

// Used for both the name lookup in Open and the calls in Invoke, so that ids are found and used
// under one locale.
constexpr LCID kLocale = 1033;

// The message that wakes the application's thread for queued events.
constexpr uint32_t kEventMessage = WM_USER + 0x0E0E;

// The common properties every class has.
constexpr const char* kCommonNumbers[] = {
    "Claimed",          "DataEventEnabled",   "DeviceEnabled",        "FreezeEvents", "OutputID",
    "ResultCode",       "ResultCodeExtended", "ServiceObjectVersion", "State",        "AutoDisable",
    "BinaryConversion", "DataCount",          "PowerNotify",          "PowerState",
};
// The position in the table is part of the meaning: FindIndex adds it to the block's first index,
// so "CapStatisticsReporting" becomes PIDX_CapPowerReporting + 1. Inserting or reordering a name
// shifts the indexes after it.
constexpr const char* kCommonCaps[] = {
    "CapPowerReporting",         "CapStatisticsReporting", "CapUpdateStatistics",
    "CapCompareFirmwareVersion", "CapUpdateFirmware",
};
constexpr const char* kCommonStrings[] = {
    "CheckHealthText",
    "DeviceDescription",
    "DeviceName",
    "ServiceObjectDescription",
};
// Pairs each run of names with the index of its first name; a property whose index does not follow
// on from its neighbour needs a block of its own.
constexpr PropertyBlock kCommonProperties[] = {
    {PIDX_Claimed, kCommonNumbers},
    {PIDX_CapPowerReporting, kCommonCaps},
    {PIDX_CheckHealthText, kCommonStrings},
};

// The common members of the service interface, in the order of ControlObject::Common.
constexpr const char16_t* kCommonMembers[] = {
    u"OpenService",
    u"Close",
    u"Claim",
    u"Release",
    u"CheckHealth",
    u"ClearInput",
    u"ClearOutput",
    u"DirectIO",
    u"GetPropertyNumber",
    u"GetPropertyString",
    u"SetPropertyNumber",
    u"SetPropertyString",
    u"ResetStatistics",
    u"RetrieveStatistics",
    u"UpdateStatistics",
    u"CompareFirmwareVersion",
    u"UpdateFirmware",
    u"ClearInputProperties",
};

// Folds only the letters A to Z, independent of the process locale; other bytes have to match
// exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A linear search that adds the position within the block to the block's first index:
// "DeviceEnabled", third in its table, gives PIDX_Claimed + 2. The first match wins, and -1 means
// no block has the name.
int32_t FindIndex(std::span<const PropertyBlock> blocks, std::string_view name)
{
    for (const PropertyBlock& block : blocks)
        for (size_t i = 0; i < block.names.size(); ++i)
            if (SameName(block.names[i], name))
                return block.first + static_cast<int32_t>(i);
    return -1;
}

// One event a service raised, with its arguments and the answers of the application's handler.
struct EventRecord
{
    enum Kind {
        kData,
        kOutputComplete,
        kStatusUpdate,
        kError,
        kDirectIO,
    };

    // An error event fills a1 to a3 with result code, extended code and locus, and `value` with
    // the proposed response. The other kinds use a1 alone, and DirectIO adds `value` and `text`.
    EventRecord(Kind k, int32_t arg1, int32_t arg2 = 0, int32_t arg3 = 0, int32_t inout = 0)
        : kind(k), a1(arg1), a2(arg2), a3(arg3), value(inout)
    {
    }

    const Kind kind;
    const int32_t a1, a2, a3;
    int32_t value;        // ErrorResponse, DirectIO data: in and, once handled, out
    std::u16string text;  // DirectIO text: in and out
    bool handled = false; // under the channel's lock
    // Manual reset keeps the event set once it is signalled, so a handler that finishes before the
    // service's thread begins to wait is not missed, and a second Set does no harm.
    Event done{Event::kManualReset};
};

} // namespace

// The way from a service's callbacks to the application's thread. The sink holds it, so a late
// callback finds it even when the control object is gone; the control object is reached only on
// the application's thread, where it is destroyed.
class EventChannel
{
  public:
    // Records the creating thread as the application's thread; Raise compares against it to choose
    // between delivering directly and waiting.
    EventChannel(ControlObject* owner) : m_owner(owner), m_appThread(std::this_thread::get_id()) {}

    void SetWindow(Hwnd window)
    {
        std::lock_guard lock(m_mu);
        m_window = window;
    }

    // Raises `rec` and answers whether the application's handler ran for it (its answers are then
    // in `rec`). Any thread.
    bool Raise(const std::shared_ptr<EventRecord>& rec)
    {
        Hwnd window = 0;
        {
            // The lock covers only the queue and the window handle. It must be free again before
            // delivery, because Next and Finish take the same non-recursive mutex and would
            // deadlock.
            std::lock_guard lock(m_mu);
            if (!m_accepting)
                return false;
            // Queued before the wake-up message is posted, so that the application's thread finds
            // the record when it reacts.
            m_queue.push_back(rec);
            window = m_window;
        }
        // Waiting here would block the very thread that has to run the handler, so the queue is
        // drained directly, older events first. If a handler is already running, DeliverEvents
        // returns at once, `handled` is still false, and the outer delivery loop picks the record
        // up later.
        if (std::this_thread::get_id() == m_appThread) {
            m_owner->DeliverEvents(); // the control lives while it accepts, on this thread
        } else {
            PostMessage(window, kEventMessage, 0, 0);
            // A timeout does not withdraw the event: the record stays queued and its handler may
            // still run, but this call has by then answered false.
            rec->done.Wait(kEventWaitMs);
        }
        std::lock_guard lock(m_mu);
        return rec->handled;
    }

    // The oldest queued event, taken off the queue; null when none. Application's thread.
    std::shared_ptr<EventRecord> Next()
    {
        std::lock_guard lock(m_mu);
        if (m_queue.empty())
            return nullptr;
        // The shared pointer keeps the record alive while its handler runs, even if the service's
        // thread has stopped waiting and dropped its own reference.
        std::shared_ptr<EventRecord> rec = std::move(m_queue.front());
        m_queue.pop_front();
        return rec;
    }

    // Stores the handler's answers and releases the service's thread that waits for them.
    void Finish(EventRecord& rec, int32_t value, std::u16string text)
    {
        {
            // The answers and `handled` are stored before the event is set; in the other order the
            // service's thread could wake, read false and discard the answers.
            std::lock_guard lock(m_mu);
            rec.value = value;
            rec.text = std::move(text);
            rec.handled = true;
        }
        rec.done.Set();
    }

    // Takes callbacks (open) or ignores them (closing, closed).
    void Accept(bool on)
    {
        std::lock_guard lock(m_mu);
        m_accepting = on;
    }

    // Releases every service thread that waits; the events stay queued unless `drop`.
    void ReleaseWaiters(bool drop)
    {
        // Works on a copy of the queue so that the waiting threads are woken without the lock
        // held; each of them needs that lock to read `handled`. An event whose handler is running
        // has already left the queue, so its thread waits on until Finish or the timeout.
        std::deque<std::shared_ptr<EventRecord>> queued;
        {
            std::lock_guard lock(m_mu);
            queued = m_queue;
            if (drop)
                m_queue.clear();
        }
        for (const auto& rec : queued)
            rec->done.Set();
    }

  private:
    ControlObject* const m_owner;
    const std::thread::id m_appThread;
    std::mutex m_mu;
    std::deque<std::shared_ptr<EventRecord>> m_queue;
    // False until Open turns it on, so a callback made before then is not queued.
    bool m_accepting = false;
    Hwnd m_window = 0;
};

namespace {

// The control object's callbacks, called by the service through IDispatch by name.
class EventSink
{
  public:
    explicit EventSink(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}

    // These three events carry no answers, so the outcome of Raise is ignored. A service thread
    // that calls them still waits until the handler has run, it is released or the time runs out.
    void SOData(int32_t status) { Raise(EventRecord::kData, status); }
    void SOOutputComplete(int32_t outputID) { Raise(EventRecord::kOutputComplete, outputID); }
    void SOStatusUpdate(int32_t data) { Raise(EventRecord::kStatusUpdate, data); }

    void SOError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus, int32_t* errorResponse)
    {
        // The response is copied into the record instead of passing the service's pointer on. A
        // handler that runs after the timeout then writes to the record, not to a variable the
        // service may have given up.
        auto rec = std::make_shared<EventRecord>(EventRecord::kError, resultCode, resultCodeExtended,
                                                 errorLocus, *errorResponse);
        if (m_channel->Raise(rec))
            *errorResponse = rec->value;
    }

    void SODirectIO(int32_t eventNumber, int32_t* data, BSTR* text)
    {
        auto rec = std::make_shared<EventRecord>(EventRecord::kDirectIO, eventNumber, 0, 0, *data);
        rec->text = BstrView(*text);
        if (m_channel->Raise(rec)) {
            *data = rec->value;
            BstrReplace(text, rec->text); // on a failed allocation the service keeps its text
        }
    }

  private:
    void Raise(EventRecord::Kind kind, int32_t value)
    {
        m_channel->Raise(std::make_shared<EventRecord>(kind, value));
    }

    std::shared_ptr<EventChannel> m_channel;
};

using SinkBuilder = DispBuilder<EventSink>;
constexpr MemberInfo kSinkMembers[] = {
    SinkBuilder::Method<&EventSink::SOData>("SOData", 1, "Status"),
    SinkBuilder::Method<&EventSink::SOOutputComplete>("SOOutputComplete", 2, "OutputID"),
    SinkBuilder::Method<&EventSink::SOStatusUpdate>("SOStatusUpdate", 3, "Data"),
    SinkBuilder::Method<&EventSink::SOError>("SOError", 4,
                                             "ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse"),
    SinkBuilder::Method<&EventSink::SODirectIO>("SODirectIO", 5, "EventNumber, pData, pString"),
};
constexpr InterfaceInfo kSinkInfo = SinkBuilder::Interface("_D_ControlObjectEvents", IID_NULL, kSinkMembers);

} // namespace

// The arguments of one call, in call order. Texts are BSTRs owned here; a text passed by reference
// is copied back to its string after the call (the service may have replaced it).
class ControlObject::CallArgs
{
  public:
    CallArgs() = default;
    // The variants hold addresses inside m_refTexts and the destructor frees what they own, so a
    // copy would point into the original and free its texts a second time.
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;
    ~CallArgs()
    {
        for (uint32_t i = 0; i < m_count; ++i) {
            // Clearing a by-reference variant leaves the string it refers to alone, so the
            // by-reference texts are freed separately.
            VariantClear(&m_args[i]);
            BstrFree(m_refTexts[i]);
        }
    }

    // A fresh variant for the next argument.
    VARIANT* Add()
    {
        // No capacity check is made here: the caller has to leave room. Open uses it for the third
        // of its three arguments.
        m_refTexts[m_count] = nullptr;
        m_targets[m_count] = nullptr;
        return &m_args[m_count++];
    }
    // False when a text cannot be allocated.
    bool Add(const Arg& a)
    {
        // The limit of 8 equals the size of the reversed array in Invoke; the two have to change
        // together.
        if (m_count == kMaxArgs)
            return false;
        const uint32_t i = m_count;
        VARIANT* v = Add();
        switch (a.kind) {
        case Arg::kNumber:
            VariantSetI4(v, a.number);
            return true;
        case Arg::kNumberRef:
            VariantSetRefI4(v, a.numberRef);
            return true;
        case Arg::kText:
            VariantSetBstr(v, BstrAlloc(a.text));
            // A null BSTR counts as a failed allocation only when there was text to copy; for an
            // empty text it is accepted.
            return v->bstrVal || a.text.empty();
        case Arg::kTextRef:
            m_refTexts[i] = BstrAlloc(*a.textRef);
            // Remembers the caller's string, which CopyBack overwrites after the call; it has to
            // outlive this object's use.
            m_targets[i] = a.textRef;
            VariantSetRefBstr(v, &m_refTexts[i]);
            return m_refTexts[i] || a.textRef->empty();
        }
        return false;
    }
    void CopyBack()
    {
        // Has to run before the destructor frees the texts. Numbers passed by reference need no
        // step here, because their variants point straight at the caller's variables.
        for (uint32_t i = 0; i < m_count; ++i)
            if (m_targets[i])
                *m_targets[i] = BstrView(m_refTexts[i]);
    }

    VARIANT* Data() { return m_args; }
    uint32_t Count() const { return m_count; }

  private:
    static constexpr uint32_t kMaxArgs = 8;
    VARIANT m_args[kMaxArgs];
    BSTR m_refTexts[kMaxArgs] = {};
    std::u16string* m_targets[kMaxArgs] = {};
    uint32_t m_count = 0;
};

ControlObject::ControlObject(std::string deviceClass, std::string description,
                             std::span<const char16_t* const> methods,
                             std::span<const PropertyBlock> properties)
    : m_deviceClass(std::move(deviceClass)), m_description(std::move(description)), m_properties(properties),
      m_alive(std::make_shared<bool>(true))
{
    // The common names come first and the device's follow, so device method i sits at kCommonCount
    // + i. Only the pointers are stored, so the tables have to outlive the control.
    m_memberNames.assign(std::begin(kCommonMembers), std::end(kCommonMembers));
    // Catches a missing or extra name, but not two names swapped; the order still has to be kept
    // in step by hand.
    static_assert(std::size(kCommonMembers) == kCommonCount);
    m_memberNames.insert(m_memberNames.end(), methods.begin(), methods.end());

    m_channel = std::make_shared<EventChannel>(this);
    // One message drains the whole queue, so later messages for events already delivered find it
    // empty and do nothing.
    m_window = CreateWindow([this](Hwnd, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        if (message == kEventMessage)
            DeliverEvents();
        return 0;
    });
    // Done before any Open can turn accepting on, so an event raised from another thread has a
    // window to wake.
    m_channel->SetWindow(m_window);
    DispatchObject<EventSink>::Create(kSinkInfo, m_sink.Put(), m_channel); // without it Open answers 104
}

ControlObject::~ControlObject()
{
    // Close has already done the clean-up when it answers success. Any other answer runs the
    // forced path, which is harmless if Close dropped the service anyway.
    if (m_service && Close() != OPOS_SUCCESS) {
        // the service refused to close: it is given up all the same
        m_channel->Accept(false);
        m_channel->ReleaseWaiters(true);
        DropService();
    }
    *m_alive = false;
    m_channel->Accept(false);
    m_channel->ReleaseWaiters(true);
    // The service may still hold a reference to the sink. The sink and its channel then live on,
    // but callbacks are turned away because accepting is off.
    m_sink.Reset();
    // The window's callback captures this object, so the window is destroyed before the members it
    // uses.
    DestroyWindow(m_window);
}

void ControlObject::SetEventHandlers(EventHandlers handlers)
{
    // May be called from inside a handler, since the running handler is a copy; events still
    // queued then go to the new handlers.
    m_handlers = std::move(handlers);
}

int32_t ControlObject::Own(int32_t result)
{
    // Keeps the result and marks it as the control's own, so ResultCode reads it back without
    // asking the service, until a later call reaches the service and clears the mark.
    m_ownResult = result;
    m_resultIsOwn = true;
    return result;
}

const char* ResultCodeName(int32_t result)
{
    static constexpr const char* kNames[] = {
        "OPOS_E_CLOSED",    "OPOS_E_CLAIMED", "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE", "OPOS_E_DISABLED",
        "OPOS_E_ILLEGAL",   "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE", "OPOS_E_NOEXIST",   "OPOS_E_EXISTS",
        "OPOS_E_FAILURE",   "OPOS_E_TIMEOUT", "OPOS_E_BUSY",       "OPOS_E_EXTENDED",
    };
    if (result == OPOS_SUCCESS)
        return "OPOS_SUCCESS";
    // The codes are consecutive from 101, so the offset is the table position: 109 - 101 = 8,
    // "OPOS_E_NOEXIST". The range check keeps other numbers out of the table.
    if (result >= OPOS_E_CLOSED && result <= OPOS_E_EXTENDED)
        return kNames[result - OPOS_E_CLOSED];
    return "";
}

const char* OpenResultName(int32_t openResult)
{
    static constexpr const char* kNames[] = {
        "OPOS_OR_ALREADYOPEN", "OPOS_OR_REGBADNAME", "OPOS_OR_REGPROGID",
        "OPOS_OR_CREATE",      "OPOS_OR_BADIF",      "OPOS_OR_FAILEDOPEN",
    };
    // Works like the result codes: 304 - 301 = 3, "OPOS_OR_CREATE". A successful Open leaves 0,
    // which has no name here.
    if (openResult >= OPOS_OR_ALREADYOPEN && openResult <= OPOS_OR_FAILEDOPEN)
        return kNames[openResult - OPOS_OR_ALREADYOPEN];
    return "";
}

std::string RegistryStorePath()
{
    return reg::StorePath();
}

std::string ControlObject::EntryKey(std::string_view deviceName) const
{
    // Class "POSPrinter" and device "Front" give
    // "SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Front".
    return std::string(kServiceOposKey) + "\\" + m_deviceClass + "\\" + std::string(deviceName);
}

int32_t ControlObject::Open(std::string_view deviceName)
{
    // A second Open leaves the open service untouched, but ResultCode then reads this refusal
    // until the next call reaches the service.
    if (m_service) {
        m_openResult = OPOS_OR_ALREADYOPEN;
        return Own(OPOS_E_ILLEGAL);
    }
    // OpenResult is set before each step is tried, so an early return leaves the number of the
    // step that failed. A missing key answers 109 with 302, an entry without a ProgID 109 with
    // 303, and an unregistered ProgID 104 with 303.
    m_openResult = OPOS_OR_REGBADNAME;
    m_openError.clear();
    // one key name: a separator would reach into another entry
    if (deviceName.empty() || deviceName.find('\\') != std::string_view::npos)
        return Own(OPOS_E_NOEXIST);
    reg::HKey key = 0;
    if (reg::OpenKey(reg::kLocalMachine, EntryKey(deviceName), &key) != reg::kOk)
        return Own(OPOS_E_NOEXIST);
    std::string progId;
    const bool haveProgId = reg::GetString(key, "", &progId) && !progId.empty();
    // Closed before the value is judged, so the returns below leave no key open.
    reg::CloseKey(key);
    m_openResult = OPOS_OR_REGPROGID;
    if (!haveProgId)
        return Own(OPOS_E_NOEXIST);

    CLSID clsid;
    if (Failed(CLSIDFromProgID(progId, &clsid)))
        return Own(OPOS_E_NOSERVICE);
    m_openResult = OPOS_OR_CREATE;
    // Held in a local until the members are checked, so an early return releases the object and
    // the control stays closed.
    ComPtr<IDispatch> service;
    const HRESULT created = CoCreateInstance(clsid, nullptr, IID_IDispatch, service.PutVoid());
    if (Failed(created) || !service) {
        // A library refused or not loadable: which, and why. Said here, once, with the device's name:
        // the loader knows only the file. (Another failure leaves the reason of an earlier load.)
        if (created == CO_E_DLLNOTFOUND || created == E_ACCESSDENIED || created == CO_E_ERRORINDLL)
            m_openError = Printable(LastLibraryLoadError());
        if (!m_openError.empty())
            ReportToAdministrator(Format("%s %s: Open answers %d %s (OpenResult %d %s): in-process server %s",
                                         m_deviceClass, deviceName, OPOS_E_NOSERVICE,
                                         ResultCodeName(OPOS_E_NOSERVICE), m_openResult,
                                         OpenResultName(m_openResult), m_openError));
        return Own(OPOS_E_NOSERVICE);
    }

    m_openResult = OPOS_OR_BADIF;
    std::vector<DISPID> ids(m_memberNames.size(), DISPID_UNKNOWN);
    for (size_t i = 0; i < ids.size(); ++i) {
        const OLECHAR* name = m_memberNames[i];
        if (Failed(service->GetIDsOfNames(IID_NULL, &name, 1, kLocale, &ids[i]))) {
            ids[i] = DISPID_UNKNOWN;
            // The first 12 members, up to SetPropertyString, have to exist. A later one, including
            // a device method, keeps DISPID_UNKNOWN, and Call answers 104 when it is used.
            if (i < kRequiredCount)
                return Own(OPOS_E_NOSERVICE);
        }
    }
    if (!m_sink)
        return Own(OPOS_E_NOSERVICE);
    // Set before OpenService is called, because Call refuses to work without m_service and the
    // ids.
    m_service = std::move(service);
    m_ids = std::move(ids);

    m_openResult = OPOS_OR_FAILEDOPEN;
    const std::u16string deviceClass = Utf8ToUtf16(m_deviceClass), name = Utf8ToUtf16(deviceName);
    CallArgs args;
    const bool converted =
        args.Add(Arg(std::u16string_view(deviceClass))) && args.Add(Arg(std::u16string_view(name)));
    // Clearing the arguments releases one reference; without this one it would be the control's
    // own.
    m_sink->AddRef(); // the variant holds this reference
    VariantSetDispatch(args.Add(), m_sink.Get());
    // Accepting starts before OpenService, so events the service raises while it opens are not
    // lost.
    m_channel->Accept(true);
    const int32_t result = converted ? Call(kOpenService, args.Data(), args.Count()) : OPOS_E_NOSERVICE;
    if (result != OPOS_SUCCESS) {
        m_channel->Accept(false);
        m_channel->ReleaseWaiters(true);
        DropService();
        // The service is gone by now, so its code is kept as the control's own for ResultCode to
        // read.
        return Own(result);
    }
    m_openResult = OPOS_SUCCESS;
    return Own(OPOS_SUCCESS);
}

int32_t ControlObject::Close()
{
    if (!m_service)
        return Own(OPOS_E_CLOSED);
    // no event after Close: the service's threads that wait for one are let go, so that the
    // service can end them
    m_channel->Accept(false);
    m_channel->ReleaseWaiters(false);
    const int32_t result = Call(kClose, nullptr, 0);
    // Success, 101 and 104 all end with the service dropped: it is closed, or it can no longer be
    // asked. Any other code, such as 113 for busy, keeps the control open, with its queued events
    // still to be delivered.
    if (result != OPOS_SUCCESS && result != OPOS_E_CLOSED && result != OPOS_E_NOSERVICE) {
        // refused (for instance while the service delivers an event): still open
        m_channel->Accept(true);
        // Returned without Own: the service answered and is still held, so ResultCode goes on
        // reading from it.
        return result;
    }
    m_channel->ReleaseWaiters(true);
    DropService();
    return Own(result);
}

void ControlObject::DropService()
{
    // The ids belong to this one service object and are cleared with it; the next Open looks them
    // up afresh.
    m_service.Reset();
    m_ids.clear();
}

HRESULT ControlObject::Invoke(size_t member, VARIANT* args, uint32_t count, VARIANT* result)
{
    VARIANT reversed[8];
    if (count > std::size(reversed))
        return E_INVALIDARG;
    // DISPPARAMS expects the last argument first, so (command, data, text) is sent as (text, data,
    // command). The copies are shallow and are not cleared here; the caller still owns the
    // contents.
    for (uint32_t i = 0; i < count; ++i)
        reversed[i] = args[count - 1 - i];
    DISPPARAMS params{reversed, nullptr, count, 0};
    EXCEPINFO excep;
    uint32_t argErr = 0;
    const HRESULT hr = m_service->Invoke(m_ids[member], IID_NULL, kLocale, DISPATCH_METHOD, &params, result,
                                         &excep, &argErr);
    BstrFree(excep.bstrSource);
    BstrFree(excep.bstrDescription);
    return hr;
}

int32_t ControlObject::Call(size_t member, VARIANT* args, uint32_t count)
{
    if (!m_service)
        return Own(OPOS_E_CLOSED);
    // Covers both an index beyond the name list and a member the service did not offer at Open.
    if (member >= m_ids.size() || m_ids[member] == DISPID_UNKNOWN)
        return Own(OPOS_E_NOSERVICE);
    VARIANT result;
    if (Failed(Invoke(member, args, count, &result)))
        return Own(OPOS_E_NOSERVICE);
    // The service has answered, so ResultCode reads from it again; if its answer is not
    // convertible to a number, Own below takes that back.
    m_resultIsOwn = false;
    VARIANT number;
    const HRESULT hr = VariantChangeType(&number, &result, VT_I4);
    VariantClear(&result);
    return Succeeded(hr) ? number.lVal : Own(OPOS_E_NOSERVICE);
}

int32_t ControlObject::CallSimple(size_t member, std::initializer_list<Arg> list)
{
    // Checked before the arguments are built, so a closed control answers 101 even if a text could
    // not have been allocated.
    if (!m_service)
        return Own(OPOS_E_CLOSED);
    CallArgs args;
    for (const Arg& a : list)
        if (!args.Add(a))
            return Own(OPOS_E_NOSERVICE);
    const int32_t result = Call(member, args.Data(), args.Count());
    // Runs after a failed call too; a by-reference text the service did not touch gets its old
    // contents back.
    args.CopyBack();
    return result;
}

int32_t ControlObject::CallDevice(size_t index, std::initializer_list<Arg> args)
{
    // The first device method, index 0, is member 18, right after the 18 common ones.
    return CallSimple(kCommonCount + index, args);
}

int32_t ControlObject::ClaimDevice(int32_t timeoutMs)
{
    return CallSimple(kClaim, {timeoutMs});
}

int32_t ControlObject::ReleaseDevice()
{
    return CallSimple(kRelease, {});
}

int32_t ControlObject::CheckHealth(int32_t level)
{
    return CallSimple(kCheckHealth, {level});
}

int32_t ControlObject::ClearInput()
{
    return CallSimple(kClearInput, {});
}

int32_t ControlObject::ClearOutput()
{
    return CallSimple(kClearOutput, {});
}

int32_t ControlObject::ResetStatistics(std::u16string_view statisticsBuffer)
{
    return CallSimple(kResetStatistics, {statisticsBuffer});
}

int32_t ControlObject::UpdateStatistics(std::u16string_view statisticsBuffer)
{
    return CallSimple(kUpdateStatistics, {statisticsBuffer});
}

int32_t ControlObject::UpdateFirmware(std::u16string_view firmwareFileName)
{
    return CallSimple(kUpdateFirmware, {firmwareFileName});
}

int32_t ControlObject::ClearInputProperties()
{
    return CallSimple(kClearInputProperties, {});
}

int32_t ControlObject::DirectIO(int32_t command, int32_t& data, std::u16string& text)
{
    // The number is written by the service directly into `data`, while `text` goes out as a BSTR
    // and is copied back after the call.
    return CallSimple(kDirectIO, {command, &data, &text});
}

int32_t ControlObject::RetrieveStatistics(std::u16string& statisticsBuffer)
{
    // The buffer works both ways: its present contents go to the service, and the reply replaces
    // them.
    return CallSimple(kRetrieveStatistics, {&statisticsBuffer});
}

int32_t ControlObject::CompareFirmwareVersion(std::u16string_view firmwareFileName, int32_t& result)
{
    // `result` receives the outcome of the comparison; the result code of the call itself is the
    // return value.
    return CallSimple(kCompareFirmwareVersion, {firmwareFileName, &result});
}

int32_t ControlObject::PropertyIndex(std::string_view name) const
{
    // The class's own table is searched first, so it wins if a name is in both.
    const int32_t index = FindIndex(m_properties, name);
    return index >= 0 ? index : FindIndex(kCommonProperties, name);
}

int32_t ControlObject::GetPropertyNumber(std::string_view name)
{
    // The control answers these two itself, open or closed, and leaves ResultCode as it was.
    if (SameName(name, "OpenResult"))
        return m_openResult;
    if (SameName(name, "ControlObjectVersion"))
        return kControlObjectVersion;
    const int32_t index = PropertyIndex(name);
    if (index < 0 || index >= kFirstStringIndex) {
        Own(OPOS_E_ILLEGAL);
        return 0;
    }
    if (index == PIDX_ResultCode && (m_resultIsOwn || !m_service))
        return m_ownResult;
    // A result of the control's own has no extended code, so 0 is read.
    if (index == PIDX_ResultCodeExtended && (m_resultIsOwn || !m_service))
        return 0;
    if (!m_service) {
        if (index == PIDX_State)
            return OPOS_S_CLOSED;
        Own(OPOS_E_CLOSED);
        return 0;
    }
    VARIANT arg, result;
    VariantSetI4(&arg, index);
    // Uses Invoke and not Call, so that reading a property does not replace the result ResultCode
    // stands for. The id is known to be valid because Open requires this member.
    if (Failed(Invoke(kGetPropertyNumber, &arg, 1, &result))) {
        Own(OPOS_E_NOSERVICE);
        return 0;
    }
    VARIANT number;
    const HRESULT hr = VariantChangeType(&number, &result, VT_I4);
    VariantClear(&result);
    // A value that cannot be converted reads 0 and leaves ResultCode unchanged.
    return Succeeded(hr) ? number.lVal : 0;
}

std::u16string ControlObject::GetPropertyString(std::string_view name)
{
    if (SameName(name, "ControlObjectDescription"))
        return Utf8ToUtf16(m_description);
    const int32_t index = PropertyIndex(name);
    // Also catches -1 for an unknown name, as that lies below the first text index.
    if (index < kFirstStringIndex) {
        Own(OPOS_E_ILLEGAL);
        return std::u16string();
    }
    if (!m_service) {
        Own(OPOS_E_CLOSED);
        return std::u16string();
    }
    VARIANT arg, result;
    VariantSetI4(&arg, index);
    if (Failed(Invoke(kGetPropertyString, &arg, 1, &result))) {
        Own(OPOS_E_NOSERVICE);
        return std::u16string();
    }
    std::u16string text;
    // A reply of another type is not converted and reads as an empty text.
    if (result.vt == VT_BSTR)
        text = BstrView(result.bstrVal);
    VariantClear(&result);
    return text;
}

void ControlObject::SetPropertyNumber(std::string_view name, int32_t value)
{
    // Nothing is returned, so a caller learns the outcome from ResultCode. The name is judged
    // before the open state: an unknown name on a closed control gives the illegal code, not 101.
    const int32_t index = PropertyIndex(name);
    if (index < 0 || index >= kFirstStringIndex)
        Own(OPOS_E_ILLEGAL);
    else
        CallSimple(kSetPropertyNumber, {index, value});
}

void ControlObject::SetPropertyString(std::string_view name, std::u16string_view value)
{
    const int32_t index = PropertyIndex(name);
    if (index < kFirstStringIndex)
        Own(OPOS_E_ILLEGAL);
    else
        CallSimple(kSetPropertyString, {index, value});
}

void ControlObject::DeliverEvents()
{
    // A handler may pump messages or call a service that raises another event on this thread. The
    // nested call returns here, and the loop already running takes the new event after the current
    // handler.
    if (m_delivering)
        return;
    m_delivering = true;
    // Local references, so that the flag and the channel can still be used after a handler has
    // destroyed the control.
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<EventChannel> channel = m_channel;
    struct Reset
    {
        const std::shared_ptr<bool>& alive;
        bool& flag;
        // Also runs when a handler throws, so later events are not blocked; it leaves the flag
        // alone once the control that holds it is gone.
        ~Reset()
        {
            if (*alive)
                flag = false;
        }
    } reset{alive, m_delivering};

    while (std::shared_ptr<EventRecord> rec = channel->Next()) {
        // The handler changes local copies; the record itself is changed only in Finish, under the
        // channel's lock.
        int32_t value = rec->value;
        std::u16string text = rec->text;
        // Each handler is called through a copy: it may destroy this control, its handlers with it.
        const auto call = [](auto handler, auto&&... args) {
            // An empty handler is skipped, but the event still counts as handled and goes back
            // with its values unchanged.
            if (handler)
                handler(std::forward<decltype(args)>(args)...);
        };
        switch (rec->kind) {
        case EventRecord::kData:
            call(m_handlers.dataEvent, rec->a1);
            break;
        case EventRecord::kOutputComplete:
            call(m_handlers.outputCompleteEvent, rec->a1);
            break;
        case EventRecord::kStatusUpdate:
            call(m_handlers.statusUpdateEvent, rec->a1);
            break;
        case EventRecord::kError:
            call(m_handlers.errorEvent, rec->a1, rec->a2, rec->a3, value);
            break;
        case EventRecord::kDirectIO:
            call(m_handlers.directIOEvent, rec->a1, value, text);
            break;
        }
        // Comes before the check for destruction, so the service's thread is released with its
        // answers even when the handler destroyed the control.
        channel->Finish(*rec, value, std::move(text));
        if (!*alive)
            return; // a handler destroyed this control
    }
}

} // namespace opos

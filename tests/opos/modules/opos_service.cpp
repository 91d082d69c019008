// A small service object server for the control-object tests. It registers itself like a real
// server and serves the OPOS service interface by name, with a few DirectIO commands that make it
// raise events:
//
//     1  echo: data + 1, text "echo:" + text
//     2  raise ErrorEvent(114, data, 1, response 12) on the calling thread; data = the response
//     3  raise `data` events on a thread of its own: k = 1.., status update, output complete and
//        data in turn (k % 3 = 1, 2, 0), each with the value k
//     4  raise ErrorEvent(114, 203, 1, response data) on a thread of its own
//     5  raise DirectIOEvent(77, data, text) on a thread of its own
//     6  wait for that thread; data and text = what the last event handed back
//
// Number properties it was not given answer their index, text properties "index <n>"; State and
// ResultCode are its own. A device entry value "OpenResult" (decimal text) makes OpenService fail
// with that result.
#include "platform/dispatch.h"
#include "platform/inproc.h"
#include "platform/registry.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>

using namespace plat;

namespace {

// Registration, class factory and late-bound object form one chain: DllRegisterServer writes the
// registry keys for both classes, DllGetClassObject picks the member table for a CLSID, and the
// factory creates a TestService behind that table. OpenService takes a reference on the control
// object and looks up its callback ids; Fire later calls back through them, on the caller's thread
// or on the one worker thread that Start launches. Close joins that thread before it lets the
// control go. The two counters here decide whether DllCanUnloadNow agrees to an unload.
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

constexpr CLSID kServiceClsid{0x0C0DE0A0, 0x0005, 0x0001, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01}};
constexpr CLSID kPartialClsid{0x0C0DE0A0, 0x0005, 0x0001, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02}};

struct ClassEntry
{
    const char* progId;
    const CLSID* clsid;
};
// Registration and unregistration both loop over this table, so a class added here is covered by
// the two. DllGetClassObject compares CLSIDs itself and needs its own branch for a new class.
constexpr ClassEntry kClasses[] = {
    {"KRVTest.Service", &kServiceClsid}, {"KRVTest.Partial", &kPartialClsid}, // lacks SetPropertyString
};

enum Callback {
    kSOData,
    kSOOutputComplete,
    kSOStatusUpdate,
    kSOError,
    kSODirectIO,
    kCallbackCount,
};
// Indexed by Callback, so the order must follow the enum. OpenService stores the id of name i in
// m_ids[i], and Fire reads it back with the same enum value.
constexpr const char16_t* kCallbackNames[] = {u"SOData", u"SOOutputComplete", u"SOStatusUpdate", u"SOError",
                                              u"SODirectIO"};

class TestService
{
  public:
    TestService() { ++g_objects; }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;
    ~TestService()
    {
        --g_objects;
        Join();
        // Close clears m_control, so a reference is left here when the object goes after a
        // successful open without a Close.
        if (m_control)
            m_control->Release();
    }

    int32_t OpenService(BSTR deviceClass, BSTR deviceName, IDispatch* control)
    {
        m_class = BstrToUtf8(deviceClass);
        m_name = BstrToUtf8(deviceName);
        reg::HKey key = 0;
        std::string failure;
        if (reg::OpenKey(reg::kLocalMachine,
                         "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + m_class + "\\" + m_name,
                         &key) == reg::kOk) {
            reg::GetString(key, "OpenResult", &failure);
            reg::CloseKey(key);
        }
        // A configured failure leaves before the control is referenced and before the state
        // changes, so there is nothing to undo. With OpenResult "107" the call returns 107; text
        // that atoi reads as 0 lets the open go on.
        if (!failure.empty() && std::atoi(failure.c_str()) != 0)
            return Result(std::atoi(failure.c_str()));
        if (!control)
            return Result(104);
        // The reference keeps the control alive for callbacks made after this call has returned;
        // Close or the destructor gives it back.
        control->AddRef();
        m_control = control;
        for (int i = 0; i < kCallbackCount; ++i) {
            const OLECHAR* name = kCallbackNames[i];
            // Each name is asked for in a call of its own, so a control that lacks one callback
            // still gets the others. Fire skips an id left at DISPID_UNKNOWN.
            if (Failed(control->GetIDsOfNames(IID_NULL, &name, 1, 1033, &m_ids[i])))
                m_ids[i] = DISPID_UNKNOWN;
        }
        m_state = 2;
        return Result(0);
    }
    int32_t Close()
    {
        // The worker thread calls through m_control, so it must have finished before the reference
        // is released. The pointer is then cleared, which keeps the destructor from releasing it a
        // second time.
        Join();
        if (m_control)
            m_control->Release();
        m_control = nullptr;
        m_state = 1;
        return Result(0);
    }
    int32_t Claim(int32_t) { return Result(0); }
    int32_t Release() { return Result(0); }
    int32_t CheckHealth(int32_t level)
    {
        // The result text is left in the string map, where GetPropertyString(1000001) finds it
        // afterwards.
        m_strings[1000001] = "Internal HealthCheck: Successful (level " + std::to_string(level) + ")";
        return Result(0);
    }
    int32_t ClearInput() { return Result(0); }
    int32_t ClearOutput() { return Result(0); }

    int32_t DirectIO(int32_t command, int32_t* data, BSTR* text)
    {
        switch (command) {
        case 1:
            *data += 1;
            // The new text is built in full from the old one before the BSTR is replaced. With
            // data 5 and text "ab" the caller gets 6 and "echo:ab".
            BstrReplace(text, u"echo:" + std::u16string(BstrView(*text)));
            break;
        case 2:
            *data = RaiseError(*data, 12);
            break;
        case 3:
            // The count is captured by value because the pointer belongs to the caller, whose call
            // returns while the thread still runs. A count of 4 raises status 1, output complete
            // 2, data 3 and status 4; zero or less raises nothing.
            Start([this, n = *data] {
                for (int32_t k = 1; k <= n; ++k)
                    Raise(k % 3 == 1 ? kSOStatusUpdate : k % 3 == 2 ? kSOOutputComplete : kSOData, k);
            });
            break;
        case 4:
            // The response the control leaves behind goes to m_answer, which command 6 hands out.
            // m_answerText is not touched.
            Start([this, response = *data] { m_answer = RaiseError(203, response); });
            break;
        case 5:
            // Number and text are copied into the lambda, since the caller's variables may be gone
            // when the thread runs.
            Start([this, value = *data, initial = std::u16string(BstrView(*text))] {
                int32_t d = value;
                BSTR t = BstrAlloc(initial);
                VARIANT args[3];
                VariantSetI4(&args[0], 77);
                // Data and text go by reference to locals of this thread, so what the handler
                // writes is still there after Fire returns and can be kept as the answer.
                VariantSetRefI4(&args[1], &d);
                VariantSetRefBstr(&args[2], &t);
                Fire(kSODirectIO, args, 3);
                m_answer = d;
                m_answerText = BstrView(t);
                BstrFree(t);
            });
            break;
        case 6:
            // The join comes before the reads: it orders the worker's writes to the answers ahead
            // of them, so these members need no lock. With no thread running it returns at once
            // and the last stored answers are given again.
            Join();
            *data = m_answer;
            BstrReplace(text, m_answerText);
            break;
        default:
            return Result(106);
        }
        return Result(0);
    }

    int32_t GetPropertyNumber(int32_t index)
    {
        // Reading a property leaves m_resultCode alone, so index 6 still tells the outcome of the
        // last call that set it.
        if (index == 6)
            return m_resultCode;
        if (index == 9)
            return m_state;
        // An unset index 12 reads as 12; after SetPropertyNumber(12, 3) it reads as 3.
        auto it = m_numbers.find(index);
        return it == m_numbers.end() ? index : it->second;
    }
    BSTR GetPropertyString(int32_t index)
    {
        if (index == 1000002)
            return BstrFromUtf8("Test " + m_class);
        if (index == 1000003)
            return BstrFromUtf8(m_name);
        auto it = m_strings.find(index);
        return BstrFromUtf8(it == m_strings.end() ? "index " + std::to_string(index) : it->second);
    }
    void SetPropertyNumber(int32_t index, int32_t value)
    {
        // The two values the service keeps itself cannot be overwritten. The method has no return
        // value, so a caller learns of the refusal by reading index 6, which then gives 106.
        if (index == 6 || index == 9) {
            Result(106);
            return;
        }
        m_numbers[index] = value;
        Result(0);
    }
    void SetPropertyString(int32_t index, BSTR value)
    {
        m_strings[index] = BstrToUtf8(value);
        Result(0);
    }

    int32_t PrintNormal(int32_t station, BSTR data)
    {
        // Keeps the last print where a test can read it back: station 2 with "abc" is stored as
        // "2:abc", and the next print replaces it.
        m_strings[1008005] = std::to_string(station) + ":" + BstrToUtf8(data);
        return Result(0);
    }
    int32_t OpenDrawer() { return Result(0); }
    int32_t BeginInsertion(int32_t timeout) { return Result(timeout < 0 ? 106 : 0); }
    int32_t RetrieveStatistics(BSTR* statistics)
    {
        // The argument is both input and output: "x" comes back as "<stats of='x'/>".
        BstrReplace(statistics, u"<stats of='" + std::u16string(BstrView(*statistics)) + u"'/>");
        return Result(0);
    }

  private:
    // Stores and returns the same code, so a method's return value and property 6 agree.
    int32_t Result(int32_t rc) { return m_resultCode = rc; }

    // Calls a callback of the control object with arguments in call order.
    void Fire(Callback which, VARIANT* args, uint32_t count)
    {
        if (!m_control || m_ids[which] == DISPID_UNKNOWN)
            return;
        // DISPPARAMS holds arguments last first. An error event given as 114, 203, 1, &response is
        // sent as &response, 1, 203, 114. Four slots fit the longest callback; a longer one needs
        // a larger array.
        VARIANT reversed[4];
        for (uint32_t i = 0; i < count; ++i)
            reversed[i] = args[count - 1 - i];
        DISPPARAMS params{reversed, nullptr, count, 0};
        m_control->Invoke(m_ids[which], IID_NULL, 1033, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    void Raise(Callback which, int32_t value)
    {
        VARIANT arg;
        VariantSetI4(&arg, value);
        Fire(which, &arg, 1);
    }
    int32_t RaiseError(int32_t extended, int32_t response)
    {
        VARIANT args[4];
        VariantSetI4(&args[0], 114);
        VariantSetI4(&args[1], extended);
        VariantSetI4(&args[2], 1);
        // Points at this function's own copy of the parameter. If the handler writes nothing, or
        // Fire skips the call, the initial response is returned unchanged.
        VariantSetRefI4(&args[3], &response);
        Fire(kSOError, args, 4);
        return response;
    }

    template <class F> void Start(F work)
    {
        // Assigning to a std::thread that is still joinable ends the program, so the previous work
        // is waited for first. At most one worker therefore exists at a time.
        Join();
        m_thread = std::thread(std::move(work));
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string m_class, m_name;
    IDispatch* m_control = nullptr;
    // Before an open no callback is known. A Callback added to the enum needs one more initialiser
    // here, as a missing one would be 0 and not DISPID_UNKNOWN.
    DISPID m_ids[kCallbackCount] = {DISPID_UNKNOWN, DISPID_UNKNOWN, DISPID_UNKNOWN, DISPID_UNKNOWN,
                                    DISPID_UNKNOWN};
    int32_t m_state = 1;
    int32_t m_resultCode = 0;
    std::map<int32_t, int32_t> m_numbers;
    std::map<int32_t, std::string> m_strings;
    std::thread m_thread;
    int32_t m_answer = 0;
    std::u16string m_answerText;
};

using B = DispBuilder<TestService>;
// Order matters: kPartialInfo uses the first eleven entries, up to SetPropertyNumber. An entry
// inserted above that point pushes SetPropertyNumber out of the partial class unless the count is
// raised too.
constexpr MemberInfo kServiceMembers[] = {
    B::Method<&TestService::OpenService>("OpenService", 0x60010000, "DeviceClass, DeviceName, Disp"),
    B::Method<&TestService::Close>("Close", 0x60010001),
    B::Method<&TestService::Claim>("Claim", 0x60010002, "TimeoutMS"),
    B::Method<&TestService::Release>("Release", 0x60010003),
    B::Method<&TestService::CheckHealth>("CheckHealth", 0x60010004, "Level"),
    B::Method<&TestService::ClearInput>("ClearInput", 0x60010006),
    B::Method<&TestService::ClearOutput>("ClearOutput", 0x60010007),
    B::Method<&TestService::DirectIO>("DirectIO", 0x60010008, "Command, pData, pString"),
    B::Method<&TestService::GetPropertyNumber>("GetPropertyNumber", 0x60010009, "PropIndex"),
    B::Method<&TestService::GetPropertyString>("GetPropertyString", 0x6001000A, "PropIndex"),
    B::Method<&TestService::SetPropertyNumber>("SetPropertyNumber", 0x6001000B, "PropIndex, Number"),
    // the partial class ends here
    B::Method<&TestService::SetPropertyString>("SetPropertyString", 0x6001000C, "PropIndex, String"),
    B::Method<&TestService::PrintNormal>("PrintNormal", 0x6001000D, "Station, Data"),
    B::Method<&TestService::OpenDrawer>("OpenDrawer", 0x6001000E),
    B::Method<&TestService::BeginInsertion>("BeginInsertion", 0x6001000F, "Timeout"),
    B::Method<&TestService::RetrieveStatistics>("RetrieveStatistics", 0x60010010, "pString"),
};
constexpr InterfaceInfo kServiceInfo = B::Interface("_I_TestService", IID_NULL, kServiceMembers);
constexpr InterfaceInfo kPartialInfo{"_I_PartialService", IID_NULL, kServiceMembers, 11,
                                     &DispTypeTag<TestService>};

class ServiceFactory final : public RefCounted<IClassFactory>
{
  public:
    explicit ServiceFactory(const InterfaceInfo& info) : m_info(info) {}

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The ComPtr holds the new object while QueryInterface runs and drops its reference on
        // return. On success the caller's reference remains; if riid is refused, the object is not
        // kept by this function.
        ComPtr<IDispatch> service;
        const HRESULT hr = DispatchObject<TestService>::Create(m_info, service.Put());
        return Failed(hr) ? hr : service->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(bool lock) override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    const InterfaceInfo& m_info;
};

bool WriteDefault(const std::string& path, const std::string& text)
{
    reg::HKey key = 0;
    if (reg::CreateKey(reg::kClassesRoot, path, &key) != reg::kOk)
        return false;
    const bool ok = reg::SetString(key, "", text) == reg::kOk;
    reg::CloseKey(key);
    return ok;
}

} // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& riid, void** ppv)
{
    *ppv = nullptr;
    const InterfaceInfo* info = clsid == kServiceClsid   ? &kServiceInfo
                                : clsid == kPartialClsid ? &kPartialInfo
                                                         : nullptr;
    if (!info)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ServiceFactory(*info);
    if (!factory)
        return E_OUTOFMEMORY;
    // This reference holds the factory during QueryInterface. Once it is released, the factory
    // lives on through the reference QueryInterface took for the caller.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT DllCanUnloadNow()
{
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer()
{
    // The address of a function in this module leads to the module's own path, so the registry
    // names the file this code was loaded from.
    const std::string path = ModulePath(reinterpret_cast<const void*>(&DllCanUnloadNow));
    for (const ClassEntry& c : kClasses) {
        const std::string clsid = FormatGuid(*c.clsid);
        if (!WriteDefault(c.progId, c.progId) || !WriteDefault(std::string(c.progId) + "\\CLSID", clsid) ||
            !WriteDefault("CLSID\\" + clsid, c.progId) ||
            !WriteDefault("CLSID\\" + clsid + "\\InprocServer32", path))
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    for (const ClassEntry& c : kClasses) {
        for (const std::string& key : {std::string(c.progId), "CLSID\\" + FormatGuid(*c.clsid)}) {
            const int32_t rc = reg::DeleteTree(reg::kClassesRoot, key);
            // A key that is already gone counts as removed, so unregistering twice, or after a
            // registration that stopped halfway, still succeeds.
            if (rc != reg::kOk && rc != reg::kNotFound)
                return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

// Pieces of the event tests: a control object that records its callbacks, control objects that
// misbehave, a device that counts what reaches it, and a fixture that owns the hidden window on the
// test's thread and pumps it.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "com/OleSO_DeviceCommon.h"
#include "com/UnkSO_DeviceCommon.h"
#include "core/event_queue.h"
#include "core/opos.h"
#include "platform/dispatch.h"
#include "platform/thread.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace evtest {

// One callback as the control object saw it.
struct Call
{
    Call() = default;
    Call(std::string n, int32_t x = 0, int32_t y = 0, int32_t z = 0, int32_t r = 0)
        : name(std::move(n)), a(x), b(y), c(z), response(r)
    {
    }

    std::string name;
    int32_t a = 0, b = 0, c = 0;
    int32_t response = 0; // SOError: the value found in ErrorResponse
    std::string text;     // SODirectIO: the text it was given
    uint32_t tid = 0;
};

// The control object: its callbacks are real members reached through a standard dispatch, so they
// are called by name and dispatch id exactly as the service calls a real control object.
class FakeControl
{
  public:
    void SOData(int32_t status) { Record({"SOData", status}); }
    void SOOutputComplete(int32_t id) { Record({"SOOutputComplete", id}); }
    void SOStatusUpdate(int32_t data) { Record({"SOStatusUpdate", data}); }
    void SOError(int32_t rc, int32_t rce, int32_t locus, int32_t* response)
    {
        Call call{"SOError", rc, rce, locus, *response};
        Record(call);
        *response = errorAnswer.load();
    }
    void SODirectIO(int32_t number, int32_t* data, plat::BSTR* text)
    {
        Call call{"SODirectIO", number, *data};
        call.text = plat::BstrToUtf8(*text);
        Record(call);
        *data = number * 2;
        if (!directIOAnswer.empty())
            plat::BstrReplace(text, plat::Utf8ToUtf16(directIOAnswer));
    }

    std::vector<Call> Calls()
    {
        std::lock_guard lock(mu);
        return calls;
    }
    size_t Count()
    {
        std::lock_guard lock(mu);
        return calls.size();
    }

    std::atomic<int32_t> errorAnswer{OPOS_ER_CLEAR};
    std::string directIOAnswer;
    // Called inside every callback, after it was recorded (on the delivering thread).
    std::function<void(const Call&)> inside;

  private:
    void Record(Call call)
    {
        call.tid = plat::CurrentThreadId();
        {
            std::lock_guard lock(mu);
            calls.push_back(call);
        }
        if (inside)
            inside(call);
    }

    std::mutex mu;
    std::vector<Call> calls;
};

using FB = plat::DispBuilder<FakeControl>;
constexpr plat::MemberInfo kFullMembers[] = {
    FB::Method<&FakeControl::SOData>("SOData", 1, "Status"),
    FB::Method<&FakeControl::SODirectIO>("SODirectIO", 2, "EventNumber, pData, pString"),
    FB::Method<&FakeControl::SOError>("SOError", 3,
                                      "ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse"),
    FB::Method<&FakeControl::SOOutputComplete>("SOOutputComplete", 4, "OutputID"),
    FB::Method<&FakeControl::SOStatusUpdate>("SOStatusUpdate", 5, "Data"),
};
constexpr plat::InterfaceInfo kFullControl = FB::Interface("FakeControl", plat::IID_NULL, kFullMembers);

// The same without "SOError".
constexpr plat::MemberInfo kNoErrorMembers[] = {
    FB::Method<&FakeControl::SOData>("SOData", 1, "Status"),
    FB::Method<&FakeControl::SODirectIO>("SODirectIO", 2, "EventNumber, pData, pString"),
    FB::Method<&FakeControl::SOOutputComplete>("SOOutputComplete", 4, "OutputID"),
    FB::Method<&FakeControl::SOStatusUpdate>("SOStatusUpdate", 5, "Data"),
};
constexpr plat::InterfaceInfo kNoErrorControl = FB::Interface("FakeControl", plat::IID_NULL, kNoErrorMembers);

// The dispatch of a FakeControl (one reference).
inline plat::ComPtr<plat::IDispatch> MakeDispatch(FakeControl& control,
                                                  const plat::InterfaceInfo& info = kFullControl)
{
    plat::ComPtr<plat::IUnknown> inner;
    EXPECT_EQ(plat::CreateStdDispatch(nullptr, &control, info, inner.Put()), plat::S_OK);
    plat::ComPtr<plat::IDispatch> dispatch;
    EXPECT_EQ(inner->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);
    return dispatch;
}

// A control object that knows every name but answers every call with `hr` (and may put an
// exception record in place).
class FailingControl final : public plat::RefCounted<plat::IDispatch>
{
  public:
    explicit FailingControl(plat::HRESULT hr) : m_hr(hr) {}
    plat::HRESULT QueryInterface(const plat::IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != plat::IID_IUnknown && riid != plat::IID_IDispatch)
            return plat::E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<plat::IDispatch*>(this);
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        *count = 0;
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfo(uint32_t, plat::LCID, const plat::InterfaceInfo**) override
    {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT GetIDsOfNames(const plat::IID&, const plat::OLECHAR* const*, uint32_t, plat::LCID,
                                plat::DISPID* ids) override
    {
        ids[0] = 7;
        return plat::S_OK;
    }
    plat::HRESULT Invoke(plat::DISPID, const plat::IID&, plat::LCID, uint16_t, plat::DISPPARAMS*,
                         plat::VARIANT*, plat::EXCEPINFO* info, uint32_t* argErr) override
    {
        ++calls;
        if (info && m_hr == plat::DISP_E_EXCEPTION) {
            info->bstrSource = plat::BstrFromUtf8("control");
            info->bstrDescription = plat::BstrFromUtf8("it failed");
        }
        if (argErr)
            *argErr = 2;
        return m_hr;
    }
    std::atomic<int> calls{0};

  private:
    plat::HRESULT m_hr;
};

// A device whose operations count their calls and answer what the test sets.
class TestDevice final : public SO_DeviceCommon
{
  public:
    TestDevice() : SO_DeviceCommon(nullptr) {}
    explicit TestDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace)) {}
    ~TestDevice() { LeaveEventDelivery(); }

    int32_t OpenService(const char* cls, const char* name) override
    {
        openedClass = cls;
        openedName = name;
        return Hit("OpenService", openResult);
    }
    int32_t Close() override { return Hit("Close", OPOS_SUCCESS); }
    int32_t Claim(int32_t) override { return Hit("Claim", OPOS_SUCCESS); }
    int32_t Release() override { return Hit("Release", OPOS_SUCCESS); }
    int32_t CheckHealth(int32_t) override { return Hit("CheckHealth", OPOS_SUCCESS); }
    int32_t COFreezeEvents(int32_t freeze) override
    {
        SetCOFreezeEvents(freeze);
        return Hit("COFreezeEvents", OPOS_SUCCESS);
    }
    int32_t ClearInput() override { return Hit("ClearInput", OPOS_SUCCESS); }
    int32_t ClearOutput() override
    {
        if (onClearOutput)
            onClearOutput();
        return Hit("ClearOutput", OPOS_SUCCESS);
    }
    int32_t DirectIO(int32_t, int32_t* pData, char* text, int32_t* pLength) override
    {
        directIOIn.assign(text, static_cast<size_t>(*pLength));
        if (directIOReply) {
            const std::string reply = directIOReply(directIOIn);
            const size_t n = std::min(reply.size(), static_cast<size_t>(*pLength));
            memcpy(text, reply.data(), n);
            *pLength = static_cast<int32_t>(n);
        }
        *pData += 1;
        return Hit("DirectIO", OPOS_SUCCESS);
    }
    void SetPropertyNumber(int32_t index, int32_t value) override
    {
        Hit("SetPropertyNumber", 0);
        if (index == PIDX_FreezeEvents)
            SetFreezeEvents(value);
    }
    void SetPropertyString(int32_t, const char* text, int32_t length) override
    {
        Hit("SetPropertyString", 0);
        stringSet.assign(text, static_cast<size_t>(length));
    }
    void GetPropertyNumber(int32_t index, int32_t* value) override
    {
        Hit("GetPropertyNumber", 0);
        *value = index * 10;
    }
    // A text property is written with its terminator and counted with it; a binary one is not.
    void GetPropertyString(int32_t index, char* buffer, int32_t* pLength) override
    {
        Hit("GetPropertyString", 0);
        const bool binary = index == binaryIndex;
        const size_t room = static_cast<size_t>(*pLength) - (binary ? 0 : 1);
        const size_t n = std::min(propertyString.size(), room);
        memcpy(buffer, propertyString.data(), n);
        if (!binary)
            buffer[n] = 0;
        *pLength = static_cast<int32_t>(n + (binary ? 0 : 1));
    }
    int32_t GetPropertyDataLength(int32_t, int32_t defaultLength) override { return defaultLength; }
    bool IsBinaryProperty(int32_t index) override { return index == binaryIndex; }

    int Hits(const std::string& op)
    {
        std::lock_guard lock(mu);
        return hits[op];
    }
    int TotalHits()
    {
        std::lock_guard lock(mu);
        int n = 0;
        for (auto& [op, count] : hits)
            n += count;
        return n;
    }

    // The number of entries on the list.
    size_t Queued() { return Events().Count(); }

    int32_t openResult = OPOS_SUCCESS;
    std::string openedClass, openedName;
    std::function<void()> onClearOutput;
    std::function<std::string(const std::string&)> directIOReply;
    std::string directIOIn;
    std::string stringSet;
    std::string propertyString = "text";
    int32_t binaryIndex = -1;

  private:
    int32_t Hit(const std::string& op, int32_t result)
    {
        std::lock_guard lock(mu);
        ++hits[op];
        return result;
    }
    std::mutex mu;
    std::map<std::string, int> hits;
};

// Waits (pumping the calling thread's queue) until `done` holds or `ms` passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    return krvtest::WaitUntil(
        [&] {
            MessagePump();
            return done();
        },
        std::chrono::milliseconds(ms));
}

// Pumps for a while (to show that nothing arrives).
inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// One service object: device, common object, control object. Open goes through the device's
// OpenService; Connect only connects the control object (a device of the library that is not opened).
template <class Device>
struct ServiceOf
{
    explicit ServiceOf(const plat::InterfaceInfo& info = kFullControl,
                       std::shared_ptr<COposTrace> trace = nullptr)
        : device(trace)
    {
        dispatch = MakeDispatch(control, info);
        ole.Init(&device, trace, nullptr);
        device.m_pOleDevice = &ole;
    }
    int32_t Open()
    {
        plat::Bstr cls(u"POSPrinter"), name(u"Printer1");
        return ole.OpenService(cls.Get(), name.Get(), dispatch.Get());
    }
    int32_t Connect() { return ole.Connect(dispatch.Get()); }

    FakeControl control;
    plat::ComPtr<plat::IDispatch> dispatch;
    Device device;
    OleSO_DeviceCommon ole;
};
using Service = ServiceOf<TestDevice>;

// The test's thread owns the hidden window.
class EventTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateEventWindow());
        ownerTid = plat::CurrentThreadId();
    }
    void TearDown() override
    {
        MessagePump();
        DestroyEventWindow();
    }

    uint32_t ownerTid = 0;
};

} // namespace evtest

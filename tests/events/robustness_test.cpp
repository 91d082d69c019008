// Control objects that misbehave: callbacks that fail, names that are missing, callbacks that call
// back into the service object or release it. None of them may crash or block the library.
#include "tests/events/event_fixture.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

#include <thread>

#include "tests/support/debug_capture.h"

namespace evtest {
namespace {

// A trace that writes every level to the debugger output only.
std::shared_ptr<COposTrace> VerboseTrace()
{
    // Config values travel as strings, as they would from a device entry, and the test fails here
    // if they are refused. The returned trace is shared: the device and the common object each get
    // the same one, so their lines land in one capture.
    auto trace = std::make_shared<COposTrace>();
    TraceConfigValues values;
    values.level = "2000";
    values.fileName = krvtest::TestDir() + "/unused.log"; // written in mode 1 too (the header)
    values.debugView = "1";
    EXPECT_EQ(trace->ApplyTraceConfig(values), 0);
    return trace;
}

// Each row builds a device whose control answers with one HRESULT and sends it four events, two
// without waiting and two with the last argument 1, which waits for the callback. A failure has to
// be traced, must leave the caller's variables alone and must not keep the next event from being
// delivered.
TEST_F(EventTest, FailingCallbacksAreTracedAndTheQueueGoesOn)
{
    struct Row
    {
        plat::HRESULT hr;
        const char* traced;
    };
    const Row rows[] = {
        {plat::DISP_E_UNKNOWNINTERFACE, "hr=DISP_E_UNKNOWNINTERFACE"},
        {plat::DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND:the requested member '?"
                                      "?' not found\n"},
        {plat::DISP_E_PARAMNOTFOUND, "hr=DISP_E_PARAMNOTFOUND"},
        {plat::DISP_E_TYPEMISMATCH, "hr=DISP_E_TYPEMISMATCH"},
        {plat::DISP_E_NONAMEDARGS, "hr=DISP_E_NONAMEDARGS"},
        {plat::DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE:argument #1 is a false type.\n"},
        {plat::DISP_E_EXCEPTION, "DISP_E_EXCEPTION:OLE Exception hr=-2147352567=80020009\n"},
        {plat::DISP_E_OVERFLOW, "hr=DISP_E_OVERFLOW"},
        {plat::DISP_E_UNKNOWNLCID, "hr=DISP_E_UNKNOWNLCID"},
        {plat::DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT:number (=2) of parameters don't match.\n"},
        {plat::DISP_E_PARAMNOTOPTIONAL, "hr=DISP_E_PARAMNOTOPTIONAL"},
        {plat::E_FAIL, "unknown error OLE Exception hr=-2147467259=80004005\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.traced);
        // Captured anew for each row, so a text found below was written by this row's failure and
        // not by an earlier one.
        krvtest::DebugCapture output;
        auto trace = VerboseTrace();
        TestDevice device(trace);
        OleSO_DeviceCommon ole;
        ole.Init(&device, trace, nullptr);
        device.m_pOleDevice = &ole;
        auto* control = new FailingControl(row.hr);
        // Keeps the control alive for the whole row; its call counter is read through the raw
        // pointer after the events are gone.
        plat::ComPtr<plat::IDispatch> hold(control);
        ASSERT_EQ(ole.Connect(control), 0);

        device.Fire_DataEvent(1, 0, 0);
        device.Fire_OutputComplete(2, 0, 0);
        char text[16] = "dio";
        int32_t size = sizeof text;
        int32_t data = 5;
        device.Fire_DirectIOEvent(3, &data, text, &size, 0, 1);
        // Starts with a valid answer, so that the check below can tell a value left alone from one
        // overwritten by the failed callback.
        int32_t response = OPOS_ER_RETRY;
        device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 1);
        ASSERT_TRUE(PumpUntil([&] { return device.Queued() == 0; }));
        // Exactly four: a failed callback is neither repeated nor does it hold back the events
        // queued behind it.
        EXPECT_EQ(control->calls.load(), 4);
        EXPECT_EQ(response, OPOS_ER_RETRY);
        EXPECT_EQ(data, 5);
        EXPECT_STREQ(text, "dio");
        EXPECT_NE(output.Text().find(row.traced), std::string::npos) << output.Text();
        EXPECT_NE(output.Text().find("ERROR: Invoke: ^"), std::string::npos);
        ole.Disconnect();
    }
}

TEST_F(EventTest, TraceLinesOfTheEventPath)
{
    krvtest::DebugCapture output;
    auto trace = VerboseTrace();
    Service s(kFullControl, trace);
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    // The tag is read from the object, since the expected lines carry it after the ^ and it cannot
    // be written down as a constant.
    const std::string tag = s.ole.InstanceTag();
    s.device.Fire_OutputComplete(2, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
    // The control's answer differs from the initial response, so the CLEAR seen after Fire_Error
    // can only have come back from the callback. The trace shows the same answer as the number 12.
    s.control.errorAnswer = OPOS_ER_CLEAR;
    int32_t response = OPOS_ER_RETRY;
    s.device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 1);
    EXPECT_EQ(response, OPOS_ER_CLEAR);
    const std::string text = output.Text();
    // Elements of a braced list in a range-for must share one type, hence the explicit std::string
    // around the plain literals. The line feed right after a bare name matters too: without it,
    // "Fire_OutputComplete" would already be found in the line that continues with the tag.
    for (const std::string& line : {
             "] : Fire_OutputComplete ^" + tag + "\n",
             std::string("] : Fire_OutputComplete\n"),
             "] : Fire: Fire_OutputCompleteEvent(2) ^" + tag + "\n",
             std::string("] : Fire: Fire_OutputCompleteEvent(2) returned. hr=0} \n"),
             "] : Fire_Error ^" + tag + "\n",
             std::string("] : Fire_Error\n"),
             std::string("] :pResponse_is_12_} "),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The search is case-sensitive, and the two markers are spelled differently after their sign:
    // D in the + line, d in the - line.
    EXPECT_NE(text.find("+OleDevco       ["), std::string::npos);
    EXPECT_NE(text.find("-Oledevco       ["), std::string::npos);
}

TEST_F(EventTest, MissingCallbackNamesAreTracedButDoNotFailTheOpen)
{
    // a control object that knows none of the names
    struct NoNames : FakeControl
    {
        void Other(int32_t) {}
    };
    using NB = plat::DispBuilder<NoNames>;
    // The only name this dispatch can resolve is "Other", so every lookup of a callback name fails
    // while the object itself is a working IDispatch.
    static constexpr plat::MemberInfo kMembers[] = {NB::Method<&NoNames::Other>("Other", 1)};
    static constexpr plat::InterfaceInfo kInfo = NB::Interface("NoNames", plat::IID_NULL, kMembers);

    krvtest::DebugCapture output;
    auto trace = VerboseTrace();
    NoNames control;
    plat::ComPtr<plat::IUnknown> inner;
    // With a null outer object the dispatch stands alone; its own IUnknown comes back and
    // IDispatch has to be asked of it.
    ASSERT_EQ(plat::CreateStdDispatch(nullptr, &control, kInfo, inner.Put()), plat::S_OK);
    plat::ComPtr<plat::IDispatch> dispatch;
    ASSERT_EQ(inner->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);

    TestDevice device(trace);
    OleSO_DeviceCommon ole;
    ole.Init(&device, trace, nullptr);
    device.m_pOleDevice = &ole;
    EXPECT_EQ(ole.Connect(dispatch.Get()), 0);
    // Connect returned 0 although no name was found; the misses are recorded per callback, and
    // delivery consults them later.
    for (int i = 0; i < kCallbackCount; ++i)
        EXPECT_EQ(ole.CallbackValid(i), 0) << kCallbackNames[i];
    const std::string text = output.Text();
    EXPECT_EQ(text.find("name='SOData'"), std::string::npos) << "SOData is never traced";
    EXPECT_NE(text.find("ERROR: GetIDsOfNames(name='SOError') name is unknown"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: GetIDsOfNames(name='SODirectIO') name is unknown"), std::string::npos);

    // An event without a usable callback must still leave the queue, otherwise it would block
    // whatever is queued behind it. The output is read again below because the earlier copy was
    // taken before this event was fired.
    device.Fire_StatusUpdateEvent(4, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return device.Queued() == 0; }));
    EXPECT_NE(output.Text().find(" Fire: sorry, Fire_StatusUpdateEvent(4) not valid."), std::string::npos);
    EXPECT_EQ(control.Count(), 0u);
}

TEST_F(EventTest, CallbacksThatCallBackIntoTheServiceObject)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    std::vector<int32_t> results;
    // The counter is not reset by the test, so only its growth from here on is compared.
    int64_t refusedBefore = RefusedNestedDeliveries();
    bool nestedDone = false;
    s.control.inside = [&](const Call& c) {
        // The events fired below come through this same function. Only the first status event may
        // go on, or the callback would fire new events for each one it receives.
        if (c.name != "SOStatusUpdate" || c.a != 1)
            return;
        results.push_back(s.ole.Claim(0));
        results.push_back(s.ole.CheckHealth(1));
        results.push_back(s.ole.COFreezeEvents(plat::VARIANT_FALSE));
        results.push_back(s.device.ConditionalFire_Event(0)); // refused: the loop under way delivers
        results.push_back(s.device.ConditionalFire_Event(1)); // a nested delivery is refused too
        s.device.Fire_DataEvent(2, 0, 0);                     // delivered in this same pass
        MessagePump();                                        // a nested pump delivers nothing
        // a producer that waits by pumping, inside a callback of its own device: it cannot be
        // delivered before this callback returns, so it does not wait
        s.device.Fire_OutputComplete(3, 0, 1);
        // Reached only if the waiting Fire above returned; had it waited for its own delivery,
        // this callback would never have ended.
        nestedDone = true;
    };
    s.device.Fire_StatusUpdateEvent(1, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 3; }));
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(results, (std::vector<int32_t>{OPOS_SUCCESS, OPOS_SUCCESS, OPOS_SUCCESS, 0, 0}));
    // The two ConditionalFire_Event calls account for two refusals; the nested pump may add more,
    // hence "at least".
    EXPECT_GE(RefusedNestedDeliveries() - refusedBefore, 2);
    const std::vector<Call> calls = s.control.Calls();
    // The first call is the status event itself; the two events fired inside it follow in the
    // order they were fired.
    EXPECT_EQ(calls[1].name, "SOData");
    EXPECT_EQ(calls[2].name, "SOOutputComplete");
    EXPECT_FALSE(s.device.IsInsideDelivery());
    EXPECT_FALSE(s.device.IsEventQueuing());
}

// ---- a whole service object: controlling unknown, standard dispatch, interface object

// The interface object of the test class: IUnknown calls go to the controlling unknown.
class TestInterface : public plat::IUnknown
{
  public:
    // The outer pointer is stored without AddRef. The outer object owns this one, so a counted
    // pointer back would keep the count from ever reaching zero.
    explicit TestInterface(plat::IUnknown* outer) : m_outer(outer) {}
    virtual ~TestInterface() = default;
    plat::HRESULT QueryInterface(const plat::IID& riid, void** ppv) override
    {
        // Forwarding to the outer object keeps COM identity: asking any of the interfaces for
        // IUnknown leads to the same pointer.
        return m_outer->QueryInterface(riid, ppv);
    }
    uint32_t AddRef() override { return m_outer->AddRef(); }
    uint32_t Release() override { return m_outer->Release(); }

    int32_t Claim(int32_t timeout) { return common->Claim(timeout); }

    OleSO_DeviceCommon* common = nullptr;

  private:
    plat::IUnknown* m_outer;
};

using TB = plat::DispBuilder<TestInterface>;
constexpr plat::MemberInfo kTestMembers[] = {
    TB::Method<&TestInterface::Claim>("Claim", 0x60010002, "TimeoutMS")};
constexpr plat::IID kCustomIid{0x11111111, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr plat::IID kDispatchIid{0x22222222, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr plat::InterfaceInfo kTestInfo = TB::Interface("_I_Test", kCustomIid, kTestMembers);

// Counts the final-release callback, while g_destroyed counts DestroyMembers. Both are atomic
// because the last Release may come from another thread.
std::atomic<int> g_released{0};
std::atomic<int> g_destroyed{0};

// Joins a device, an interface object and a common object under one reference count. The
// constructor builds and links them, CreateDispatch adds the dispatch, and DestroyMembers takes
// them apart; clients hold only references to the whole.
class TestUnknown final : public UnkSO_DeviceCommon
{
  public:
    TestUnknown()
    {
        m_pTrace = std::make_shared<COposTrace>();
        device = new TestDevice(m_pTrace);
        m_pDevice = device;
        iface = new TestInterface(this);
        m_pInterface = iface;
        m_pCommon = new OleSO_DeviceCommon;
        // Passing this object as controlling unknown lets a delivery hold a reference to the
        // whole; the tests further down that pass null have no such protection.
        m_pCommon->Init(device, m_pTrace, this);
        iface->common = m_pCommon;
        device->m_pOleDevice = m_pCommon;
        SetIdentity([] { ++g_released; }, &kDispatchIid, &kCustomIid);
    }
    void DestroyMembers() override
    {
        // Counted before anything is deleted, so a thread that sees the new value must not yet
        // assume that the parts are gone.
        ++g_destroyed;
        // The device goes first, while the common object it points to still exists. The base's
        // pointers are cleared together with the test's own, so DestroyCommonMembers finds no
        // pointer to a deleted object.
        delete device;
        device = nullptr;
        m_pDevice = nullptr;
        delete iface;
        iface = nullptr;
        m_pInterface = nullptr;
        DestroyCommonMembers();
    }
    plat::HRESULT CreateDispatch(const plat::InterfaceInfo& info) override
    {
        // Calls by name run on the interface object, but this object is the outer one, so
        // references taken on the dispatch count here.
        return plat::CreateStdDispatch(this, iface, info, &m_pStdDispatch);
    }

    TestDevice* device = nullptr;
    TestInterface* iface = nullptr;
};

TEST(UnkSO, QueryInterfaceAndLifetime)
{
    g_released = 0;
    g_destroyed = 0;
    auto* unk = new TestUnknown;
    // The count starts at zero, so this is the one reference the test owns.
    unk->AddRef();
    void* p = nullptr;
    EXPECT_EQ(unk->QueryInterface(plat::IID_IDispatch, &p), plat::E_NOINTERFACE) << "no dispatch yet";
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(unk->CreateDispatch(kTestInfo), plat::S_OK);

    plat::ComPtr<plat::IUnknown> self;
    ASSERT_EQ(unk->QueryInterface(plat::IID_IUnknown, self.PutVoid()), plat::S_OK);
    EXPECT_EQ(self.Get(), static_cast<plat::IUnknown*>(unk));

    plat::ComPtr<plat::IDispatch> dispatch;
    ASSERT_EQ(unk->QueryInterface(kDispatchIid, dispatch.PutVoid()), plat::S_OK);
    plat::ComPtr<plat::IDispatch> dispatch2;
    ASSERT_EQ(unk->QueryInterface(plat::IID_IDispatch, dispatch2.PutVoid()), plat::S_OK);
    EXPECT_EQ(dispatch.Get(), dispatch2.Get());

    plat::ComPtr<plat::IUnknown> custom;
    ASSERT_EQ(unk->QueryInterface(kCustomIid, custom.PutVoid()), plat::S_OK);
    EXPECT_EQ(custom.Get(), static_cast<plat::IUnknown*>(unk->iface));

    // A non-null start value proves that a refused QueryInterface writes null rather than leaving
    // the caller's pointer as it was.
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(unk->QueryInterface(plat::IID_IClassFactory, &p), plat::E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    // calls by name reach the common object (closed: 101, the device untouched)
    const plat::OLECHAR* names[] = {u"claim"};
    plat::DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(plat::IID_NULL, names, 1, 1033, &id), plat::S_OK);
    EXPECT_EQ(id, 0x60010002);
    plat::VARIANT arg;
    plat::VariantSetI4(&arg, 100);
    plat::DISPPARAMS params;
    params.rgvarg = &arg;
    params.cArgs = 1;
    plat::VARIANT result;
    // Two results are separate here: S_OK says that the call reached the method, while the
    // method's own code arrives in the result variant.
    ASSERT_EQ(
        dispatch->Invoke(id, plat::IID_NULL, 1033, plat::DISPATCH_METHOD, &params, &result, nullptr, nullptr),
        plat::S_OK);
    EXPECT_EQ(result.lVal, OPOS_E_CLOSED);
    EXPECT_EQ(unk->device->TotalHits(), 0);

    self.Reset();
    dispatch.Reset();
    dispatch2.Reset();
    custom.Reset();
    // All four interface pointers counted on the same object; with them gone only the first AddRef
    // is left. TryAddRef then makes it 2, and the two releases bring it to 1 and 0.
    EXPECT_EQ(unk->RefCount(), 1);
    EXPECT_EQ(g_released.load(), 0);
    EXPECT_TRUE(unk->TryAddRef());
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(unk->Release(), 0u);
    EXPECT_EQ(g_released.load(), 1);
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST_F(EventTest, CallbackThatReleasesTheLastReferenceOfTheServiceObject)
{
    g_destroyed = 0;
    auto* unk = new TestUnknown;
    unk->AddRef();
    FakeControl control;
    plat::ComPtr<plat::IDispatch> dispatch = MakeDispatch(control);
    plat::Bstr cls(u"POSPrinter"), name(u"Printer1");
    ASSERT_EQ(unk->m_pCommon->OpenService(cls.Get(), name.Get(), dispatch.Get()), OPOS_SUCCESS);

    control.inside = [&](const Call& c) {
        if (c.name == "SOData")
            unk->Release(); // the application lets go of its control object inside the event
    };
    // Both events are queued before the pump starts, so the second is still pending when the first
    // callback drops the last reference. After the pump, unk must not be touched.
    unk->device->Fire_DataEvent(1, 0, 0);
    unk->device->Fire_StatusUpdateEvent(2, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return g_destroyed.load() > 0; }, 2000));
    // the pass finished on a whole object; the service object went at its end
    EXPECT_EQ(control.Count(), 2u);
    EXPECT_EQ(g_destroyed.load(), 1);
}

// The last reference of a service object is released on another thread while the window's thread
// delivers its events: either the delivery keeps the object whole until its pass ends (and the
// object goes on the window's thread), or the object is already going and gets no delivery. Many
// rounds, so that the sanitizers see every interleaving they can.
TEST_F(EventTest, LastReleaseOnAnotherThreadWhileEventsAreDelivered)
{
    constexpr int kRounds = 300;
    constexpr int kEvents = 8;
    FakeControl control;
    plat::ComPtr<plat::IDispatch> dispatch = MakeDispatch(control);
    // Reset once, not per round: round 0 waits for 1, round 1 for 2, and so on, so a double
    // destruction would also show.
    g_destroyed = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto* unk = new TestUnknown;
        unk->AddRef();
        plat::Bstr cls(u"POSPrinter"), name(u"Printer1");
        ASSERT_EQ(unk->m_pCommon->OpenService(cls.Get(), name.Get(), dispatch.Get()), OPOS_SUCCESS);
        for (int i = 0; i < kEvents; ++i)
            unk->device->Fire_StatusUpdateEvent(i, 0, 0);
        // Holds the releasing thread until the window's thread is about to pump, so that thread
        // start-up time does not decide the race.
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go.load())
                std::this_thread::yield();
            // Even rounds release at once; odd rounds first sleep 1 to 49 microseconds, for
            // instance 7 in round 57, which moves the release to different points of the delivery.
            if (round % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
            unk->Release(); // the application's last reference, on another thread
        });
        go = true;
        ASSERT_TRUE(PumpUntil([&] { return g_destroyed.load() == round + 1; }, 10000)) << round;
        // The counter rises at the start of destruction, possibly on that thread; the join makes
        // sure it has finished before the next round.
        releaser.join();
    }
    PumpFor(20);
    // An upper bound only, 300 * 8 = 2400: events still queued when their object goes are dropped,
    // but none may arrive twice.
    EXPECT_LE(control.Count(), static_cast<size_t>(kRounds * kEvents));
}

// A service owned without a controlling unknown, destroyed on another thread in the middle of a
// delivery: it leaves delivery before its parts go and waits for the callback under way.
TEST_F(EventTest, ServiceDestroyedOnAnotherThreadWaitsForTheDeliveryUnderWay)
{
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        FakeControl control;
        plat::ComPtr<plat::IDispatch> dispatch = MakeDispatch(control);
        auto device = std::make_unique<TestDevice>();
        OleSO_DeviceCommon ole;
        // No controlling unknown, so delivery has no reference to hold and the device's destructor
        // itself has to wait.
        ole.Init(device.get(), nullptr, nullptr);
        device->m_pOleDevice = &ole;
        plat::Bstr cls(u"POSPrinter"), name(u"Printer1");
        ASSERT_EQ(ole.OpenService(cls.Get(), name.Get(), dispatch.Get()), OPOS_SUCCESS);
        std::atomic<bool> inside{false};
        std::atomic<bool> gone{false};
        control.inside = [&](const Call&) {
            inside = true;
            // Stretches the callback so that the other thread's reset falls inside it. If the
            // reset did not wait, gone would be set during this sleep and the check after it would
            // fail.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_FALSE(gone.load()) << "the service went while its callback ran";
        };
        for (int i = 0; i < 4; ++i)
            device->Fire_StatusUpdateEvent(i, 0, 0);
        std::thread destroyer([&] {
            // Destruction starts only once a callback is running; otherwise the device could go
            // before any delivery and the round would test nothing.
            krvtest::WaitUntil([&] { return inside.load(); }, std::chrono::seconds(10));
            device.reset();
            gone = true;
        });
        // This thread has to keep pumping, since the callback that the destroyer waits for runs on
        // it.
        ASSERT_TRUE(PumpUntil([&] { return gone.load(); }, 10000)) << round;
        destroyer.join();
        // The function refers to this round's flags, which are destroyed before the control is.
        control.inside = nullptr;
        ole.Disconnect();
    }
}

} // namespace
} // namespace evtest

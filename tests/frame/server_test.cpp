// The COM server frame inside the test process: class objects, creation and its failures, the
// unload test, the process trace, the port table size and the entry routine.
#include "tests/events/event_fixture.h"
#include "tests/kobjects/child.h"
#include "tests/support/wait.h"

#include "comm/shared_port.h"
#include "com/class_factory.h"
#include "com/com_server.h"
#include "core/event_queue.h"
#include "com/registration.h"
#include "core/trace.h"
#include "com/type_library.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

namespace reg = plat::reg;
using plat::ComPtr;

// Invokes `name` on `dispatch` with 32-bit arguments (in call order); the 32-bit result.
int32_t CallByName(plat::IDispatch* dispatch, const char16_t* name, std::vector<plat::VARIANT> argsInOrder)
{
    // Starts as the unknown id, so a failed lookup leaves Invoke an id that names no member, and
    // the second expectation reports it too.
    plat::DISPID id = plat::DISPID_UNKNOWN;
    EXPECT_EQ(dispatch->GetIDsOfNames(plat::IID_NULL, &name, 1, 1033, &id), plat::S_OK);
    // IDispatch takes its arguments last first, so the call order is turned round here: the
    // OpenService call below, given as {cls, name, disp}, is passed on as disp, name, cls.
    std::vector<plat::VARIANT> args(argsInOrder.rbegin(), argsInOrder.rend());
    plat::DISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size()), 0};
    plat::VARIANT result;
    EXPECT_EQ(dispatch->Invoke(id, plat::IID_NULL, 1033, plat::DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              plat::S_OK);
    // The arguments end their life here: callers pass strings and dispatch references inside the
    // variants and clear none of them afterwards.
    for (auto& a : args)
        plat::VariantClear(&a);
    // Reads the 32-bit member without looking at the variant's type, so this helper only suits
    // methods that return a 32-bit integer.
    return result.lVal;
}

plat::VARIANT I4(int32_t v)
{
    plat::VARIANT x;
    plat::VariantSetI4(&x, v);
    return x;
}

// `c` is the index into kSoClasses. A function that returns a value cannot use ASSERT_*, so a
// failure is only recorded and the caller may get an empty pointer; a test that depends on it
// should check, as the first one does.
ComPtr<plat::IClassFactory> ClassObject(SoClass c)
{
    ComPtr<plat::IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(kSoClasses[c].clsid, plat::IID_IClassFactory, factory.PutVoid()), plat::S_OK);
    return factory;
}

// Every ServerTest ends with the same balance check. The ComPtrs of a test body are released when
// the body returns, before TearDown runs, so an object still counted there has a reference that
// nobody gave back.
class ServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Takes away a fault that a test set and did not use up, so that it cannot fail a creation
        // in the next test.
        SetCreationFault(CreationStep::None);
        EXPECT_EQ(GetObjectCount(), 0) << "a service object was left alive";
        EXPECT_EQ(GetLockCount(), 0);
    }
};

TEST_F(ServerTest, ClassObjectsOfTheFourClassesOnlyAndTheirRefusals)
{
    // The out pointers start as a non-null dummy here and in the failure tests below. The null
    // check afterwards then proves that the failing call itself wrote null.
    void* out = reinterpret_cast<void*>(1);
    // An interface id in the place of a class id: even the printer's own custom interface id must
    // not lead to its class object.
    EXPECT_EQ(DllGetClassObject(kSoClasses[kSoPrinter].customIid, plat::IID_IClassFactory, &out), plat::E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(plat::IID_IDispatch, plat::IID_IClassFactory, &out), plat::E_FAIL);

    for (int c = 0; c < kSoClassCount; ++c) {
        SCOPED_TRACE(kSoClasses[c].progId);
        ComPtr<plat::IClassFactory> factory = ClassObject(static_cast<SoClass>(c));
        ASSERT_TRUE(factory);
        ComPtr<plat::IUnknown> unknown;
        EXPECT_EQ(factory->QueryInterface(plat::IID_IUnknown, unknown.PutVoid()), plat::S_OK);
        EXPECT_EQ(factory->QueryInterface(plat::IID_IDispatch, unknown.PutVoid()), plat::E_NOINTERFACE);

        // aggregation: refused for any interface but IUnknown, which gets an object of its own
        ComPtr<plat::IUnknown> outer;
        ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, outer.PutVoid()), plat::S_OK);
        void* inner = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer.Get(), plat::IID_IDispatch, &inner), plat::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(inner, nullptr);
        ComPtr<plat::IUnknown> notAggregated;
        ASSERT_EQ(factory->CreateInstance(outer.Get(), plat::IID_IUnknown, notAggregated.PutVoid()), plat::S_OK);
        // The second object was created with `outer` as its controlling unknown, yet has its own
        // identity; its IDispatch is then asked of it directly.
        EXPECT_NE(notAggregated.Get(), outer.Get());
        ComPtr<plat::IDispatch> dispatch;
        EXPECT_EQ(notAggregated->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);
        // The two are `outer` and `notAggregated`; `dispatch` is one more reference to the latter
        // and the class object does not count. All are released at the end of the pass, so the
        // next class starts from zero again.
        EXPECT_EQ(GetObjectCount(), 2);
    }
}

TEST_F(ServerTest, OneServiceObjectAnswersByItsInterfacesAndIsCalledByName)
{
    ComPtr<plat::IClassFactory> factory = ClassObject(kSoDrawer);
    ComPtr<plat::IDispatch> dispatch;
    ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);
    const SoClassInfo& info = kSoClasses[kSoDrawer];

    // one identity; the dispatch interface id gives the dispatch, the custom id the interface object
    ComPtr<plat::IUnknown> a, b, custom;
    // COM identity: IUnknown asked through any interface of one object must give the same pointer.
    // `a` is reached from the first dispatch, `b` from the one got by the class's dispatch id, and
    // the two are compared.
    ASSERT_EQ(dispatch->QueryInterface(plat::IID_IUnknown, a.PutVoid()), plat::S_OK);
    ComPtr<plat::IDispatch> byDispatchId;
    ASSERT_EQ(a->QueryInterface(info.dispatchIid, byDispatchId.PutVoid()), plat::S_OK);
    ASSERT_EQ(byDispatchId->QueryInterface(plat::IID_IUnknown, b.PutVoid()), plat::S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    ASSERT_EQ(a->QueryInterface(info.customIid, custom.PutVoid()), plat::S_OK);
    EXPECT_NE(custom.Get(), nullptr);
    // The drawer object must not answer to the custom interface of another class.
    EXPECT_EQ(a->QueryInterface(kSoClasses[kSoPrinter].customIid, custom.PutVoid()), plat::E_NOINTERFACE);

    // the type information is the class's custom interface
    const plat::InterfaceInfo* typeInfo = nullptr;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 1033, &typeInfo), plat::S_OK);
    EXPECT_EQ(typeInfo->iid, info.customIid);

    // closed: Claim 101 without the device, State 1; OpenService takes the control object (the
    // drawer service finds no entry for it in this test's store)
    EXPECT_EQ(CallByName(dispatch.Get(), u"Claim", {I4(1000)}), OPOS_E_CLOSED);
    // The refused Claim must not have changed the state; the state is read by its property index
    // through the same call by name.
    EXPECT_EQ(CallByName(dispatch.Get(), u"GetPropertyNumber", {I4(PIDX_State)}), OPOS_S_CLOSED);
    // Declared before the dispatch made from it, so it is destroyed after that pointer has let go.
    evtest::FakeControl control;
    ComPtr<plat::IDispatch> controlDispatch = evtest::MakeDispatch(control);
    plat::VARIANT cls, name, disp;
    plat::VariantSetBstr(&cls, plat::BstrAlloc(u"CashDrawer"));
    plat::VariantSetBstr(&name, plat::BstrAlloc(u"Drawer1"));
    controlDispatch->AddRef(); // the variant holds one reference
    plat::VariantSetDispatch(&disp, controlDispatch.Get());
    EXPECT_EQ(CallByName(dispatch.Get(), u"OpenService", {cls, name, disp}), OPOS_E_NOSERVICE) << "no entry here";
    // A failed OpenService leaves the object closed, so it can still be asked for its state and
    // opened later.
    EXPECT_EQ(CallByName(dispatch.Get(), u"GetPropertyNumber", {I4(PIDX_State)}), OPOS_S_CLOSED);
    // Objects are counted, not references: the many pointers held here all belong to one service
    // object.
    EXPECT_EQ(GetObjectCount(), 1);
}

TEST_F(ServerTest, UnloadAnswersNoWhileAnObjectLivesOrTheServerIsLocked)
{
    EXPECT_EQ(DllCanUnloadNow(), plat::S_OK);
    ComPtr<plat::IClassFactory> factory = ClassObject(kSoMICR);
    EXPECT_EQ(DllCanUnloadNow(), plat::S_OK) << "a class object alone is not counted";
    ComPtr<plat::IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, object.PutVoid()), plat::S_OK);
    EXPECT_EQ(DllCanUnloadNow(), plat::S_FALSE);
    // The lock is taken while the object still lives. Once the object is released, only the lock
    // can be the reason for the second S_FALSE.
    EXPECT_EQ(factory->LockServer(true), plat::S_OK);
    object.Reset();
    EXPECT_EQ(DllCanUnloadNow(), plat::S_FALSE);
    // Each lock needs its unlock, or the lock count checked in TearDown stays above zero.
    EXPECT_EQ(factory->LockServer(false), plat::S_OK);
    EXPECT_EQ(DllCanUnloadNow(), plat::S_OK);
}

// A thread given up by its owner still runs code of the library: no unload until it ends. A thread
// whose owner goes on the thread itself is given up at once, not waited for.
TEST_F(ServerTest, UnloadAnswersNoWhileADetachedThreadRuns)
{
    // Starts from a clean count; with another object or detached thread left over, the S_FALSE
    // answers below would prove nothing.
    ASSERT_EQ(DllCanUnloadNow(), plat::S_OK);
    // Lives outside the block because the thread goes on reading it by reference after its Worker
    // is destroyed. The wait for S_OK further down keeps this frame in place until the thread has
    // finished.
    std::atomic<bool> release{false};
    {
        plat::Worker late;
        ASSERT_TRUE(late.Create([&](plat::ThreadControl&) {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
        late.Start();
        // The thread spins until `release` is set, so this short join must time out. A timed-out
        // join alone does not give the thread up: the detached count stays 0 until Abandon raises
        // it to 1.
        EXPECT_FALSE(late.Join(10)) << "the thread overruns its join";
        EXPECT_EQ(plat::DetachedThreadsRunning(), 0) << "still owned";
        late.Abandon();
        EXPECT_EQ(plat::DetachedThreadsRunning(), 1);
        EXPECT_EQ(DllCanUnloadNow(), plat::S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), plat::S_FALSE) << "its owner went, the thread did not";
    release = true;
    // Polled, since the thread needs a moment to see `release` and leave; unloading is allowed
    // again only when it has gone.
    EXPECT_TRUE(krvtest::WaitUntil([] { return DllCanUnloadNow() == plat::S_OK; }));
    EXPECT_EQ(plat::DetachedThreadsRunning(), 0);

    // an owner destroyed on its own thread
    auto owner = std::make_shared<std::unique_ptr<plat::Worker>>(std::make_unique<plat::Worker>());
    // Starts as true, so the false expected below can only come from the self-join. `joined` is
    // stored before `ended`, which makes it valid once the wait on `ended` is over.
    std::atomic<bool> joined{true};
    std::atomic<bool> ended{false};
    ASSERT_TRUE((*owner)->Create([&, owner](plat::ThreadControl&) {
        joined = (*owner)->Join(5000);
        ended = true;
    }));
    (*owner)->Start();
    // The limit is shorter than the one given to Join(5000), so a self-join that sat out its full
    // time would fail here.
    EXPECT_TRUE(krvtest::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(2)))
        << "a thread that joins itself waits for nothing";
    EXPECT_FALSE(joined.load());
    EXPECT_TRUE(krvtest::WaitUntil([] { return plat::DetachedThreadsRunning() == 0; }));
    // Empties the inner unique_ptr, which destroys the Worker even if the thread's closure still
    // holds a copy of the outer shared_ptr. It comes after the detached count is back at 0, when
    // the thread no longer uses the Worker.
    owner->reset();
}

// Every step of the creation failing, for every class: the failure's result, a null pointer, the
// counts back where they were, and (checked by the leak sanitizer at exit) nothing left allocated.
TEST_F(ServerTest, CreationFailingAtEachStepLeavesNothing)
{
    struct Case
    {
        CreationStep step;
        plat::HRESULT hr;
    };
    // The two type library steps report their own TYPE_E codes, the other steps E_OUTOFMEMORY. The
    // ClassObject step is not listed because it fails in DllGetClassObject, before there is a
    // factory to call; it is tested after the loop.
    const Case cases[] = {
        {CreationStep::ControllingUnknown, plat::E_OUTOFMEMORY},
        {CreationStep::Trace, plat::E_OUTOFMEMORY},
        {CreationStep::Device, plat::E_OUTOFMEMORY},
        {CreationStep::Interface, plat::E_OUTOFMEMORY},
        {CreationStep::Common, plat::E_OUTOFMEMORY},
        {CreationStep::LoadTypeLib, TYPE_E_CANTLOADLIBRARY},
        {CreationStep::GetTypeInfo, TYPE_E_ELEMENTNOTFOUND},
        {CreationStep::CreateDispatch, plat::E_OUTOFMEMORY},
    };
    for (int c = 0; c < kSoClassCount; ++c) {
        ComPtr<plat::IClassFactory> factory = ClassObject(static_cast<SoClass>(c));
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(kSoClasses[c].progId) + " step " + std::to_string(static_cast<int>(k.step)));
            SetCreationFault(k.step);
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &out), k.hr);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(GetObjectCount(), 0);
        }
        // the last step: the object does not answer the interface asked for
        void* out = reinterpret_cast<void*>(1);
        // No fault is set for this call, though the loop ended with CreateDispatch. Getting as far
        // as E_NOINTERFACE therefore relies on a fault being spent by the one creation it hits.
        // The finished object must then be destroyed again, which the zero count shows.
        EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IClassFactory, &out), plat::E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(GetObjectCount(), 0);
    }
    SetCreationFault(CreationStep::ClassObject);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(kSoClasses[kSoDrawer].clsid, plat::IID_IClassFactory, &out), plat::E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ServerTest, TheProcessTraceOutlivesTheObjectThatMadeIt)
{
    // Drops a trace that an earlier test may have left, so that the first object created here is
    // the one that supplies it.
    SetProcessTrace(nullptr);
    ComPtr<plat::IClassFactory> factory = ClassObject(kSoPrinter);
    ComPtr<plat::IUnknown> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, first.PutVoid()), plat::S_OK);
    const std::shared_ptr<COposTrace> processTrace = GetProcessTrace();
    ASSERT_TRUE(processTrace);
    ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, second.PutVoid()), plat::S_OK);
    EXPECT_EQ(GetProcessTrace(), processTrace) << "the first trace object stays the process trace";
    first.Reset();
    second.Reset();
    // code without a device at hand still writes through it
    std::vector<std::string> lines;
    // The capture refers to the local `lines`, so it has to be removed before the test returns; it
    // is removed right after the one write, which also keeps other output out of the count.
    plat::SetDebugCapture([&](std::string_view text) { lines.emplace_back(text); });
    // Written through a fresh GetProcessTrace() and not the local copy, to show what the server
    // itself still holds after both objects are gone.
    Trace(GetProcessTrace().get(), T_Frame_e, 1, " FRAME_E        [%9ld] : still here\n", __LINE__);
    plat::SetDebugCapture(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still here"), std::string::npos);
    SetProcessTrace(nullptr);
}

// ---- the entry routine

void WriteSharedComPorts(const char* text)
{
    // Sets the value or, for null, deletes it, so one helper covers both the configured and the
    // unconfigured case. CreateKey also makes the key on first use.
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceInfo\\KRV", &key), reg::kOk);
    if (text)
        reg::SetString(key, "SharedComPorts", text);
    else
        reg::DeleteValue(key, "SharedComPorts");
    reg::CloseKey(key);
}

TEST(SharedComPorts, TheTableSizeFromTheRegistry)
{
    struct Case
    {
        const char* text; // null: no value
        uint32_t ports;
    };
    // 32 is both the default and the lower limit: "10" gives 32 while "33" gives 33. Leading
    // blanks and trailing words are passed over ("48 ports" gives 48); text without a number, a
    // negative number and one too large to hold all fall back to 32.
    const Case cases[] = {
        {nullptr, 32}, {"10", 32}, {"40", 40}, {"32", 32}, {"33", 33}, {"  64", 64}, {"48 ports", 48}, {"abc", 32},
        {"-5", 32},    {"", 32},   {"99999999999999999999", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        WriteSharedComPorts(c.text);
        std::string said;
        plat::SetDebugCapture([&](std::string_view text) { said += text; });
        EXPECT_EQ(ReadSharedComPorts(), c.ports);
        plat::SetDebugCapture(nullptr);
        // The text is reported as it stands in the registry, not as the size used: "10" is
        // reported as SharedComPorts=10 although 32 ports result. An empty value still gives the
        // line, a missing value gives none.
        EXPECT_EQ(said, c.text ? std::string("SharedComPorts=") + c.text : std::string());
    }
    // too long for its 120 bytes, and a number value instead of text
    WriteSharedComPorts(std::string(200, '7').c_str());
    EXPECT_EQ(ReadSharedComPorts(), 32u);
    reg::HKey key = 0;
    ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceInfo\\KRV", &key), reg::kOk);
    // 40 is above the lower limit, so if the number value were accepted the result would be 40 and
    // not the default 32.
    const uint32_t forty = 40;
    reg::SetValue(key, "SharedComPorts", reg::kTypeDword, &forty, sizeof forty);
    reg::CloseKey(key);
    EXPECT_EQ(ReadSharedComPorts(), 32u);
    // Takes the value away again, so that later tests in this process see the default.
    WriteSharedComPorts(nullptr);
}

// The attach builds the port table of the configured size (in a process of its own: the table is
// built once per process).
TEST(SharedComPorts, AttachBuildsTheTable)
{
    for (const auto& [text, ports] : {std::pair{"10", 32}, std::pair{"40", 40}}) {
        SCOPED_TRACE(text);
        WriteSharedComPorts(text);
        // The value is written before the child starts, because the attach inside the child reads
        // it. The count is taken before the detach and comes back to the parent as the result of
        // Reap.
        krvtest::Child child([](krvtest::Child&) {
            ProcessAttach(reinterpret_cast<const void*>(&ProcessAttach));
            const int count = static_cast<int>(SharedComPortCount());
            ProcessDetach();
            return count;
        });
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Reap(), ports);
    }
    WriteSharedComPorts(nullptr);
}

TEST(EntryRoutine, AttachMakesTheWindowOnTheLoadingThreadAndDetachRemovesIt)
{
    // Fails if something earlier in this process left the server attached, since the checks below
    // need an attach that starts from nothing.
    ASSERT_EQ(GetEventWindow(), 0u);
    ProcessAttach(reinterpret_cast<const void*>(&ProcessAttach));
    EXPECT_TRUE(IsProcessAttached());
    EXPECT_TRUE(IsEventWindowThread());
    const std::string path = GetModulePath();
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(GetWindowName(), "App_" + path);
    char pid[32];
    // The window name is the same for each process that loads the library from this path, while
    // the class name adds the process id in hex: process 4660 gets the suffix ":1234".
    snprintf(pid, sizeof pid, ":%x", static_cast<unsigned>(getpid()));
    EXPECT_EQ(GetWindowClassName(), "App_" + path + pid);
    ProcessDetach();
    EXPECT_FALSE(IsProcessAttached());
    EXPECT_EQ(GetEventWindow(), 0u);
    // Detaching drops the process trace along with the window, so nothing may write through it
    // from then on.
    EXPECT_FALSE(GetProcessTrace());
}

// ---- registry helpers of the frame

TEST(Registration, WriteServiceInfoNamesTheLibraryItsMakerAndVersion)
{
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Info1", &key),
              reg::kOk);
    // Takes a key that is already open and leaves it open; the values are read back through the
    // same handle, which the test closes.
    ASSERT_EQ(WriteServiceInfo(key), 0);
    std::string service, description, version;
    EXPECT_TRUE(reg::GetString(key, "Service", &service));
    EXPECT_TRUE(reg::GetString(key, "Description", &description));
    EXPECT_TRUE(reg::GetString(key, "Version", &version));
    reg::CloseKey(key);
    EXPECT_EQ(service, GetModulePath());
    EXPECT_EQ(description, "OPOS Service Object for POSPrinter/MICR/CashDrawer/CheckScanner, v1.14.1.21 Velmora");
    EXPECT_EQ(version, "1.14.1.21");
    EXPECT_EQ(ServiceVersionText(), "1.14.21");
}

TEST(Registration, DeleteKeyTreeDeletesOneLevelOfSubkeysAndRefusesLongPaths)
{
    // Creates the missing parents as well, so "Deep\\A\\B" makes three keys in one call. The
    // handle is closed at once, because only the key's presence matters.
    const auto make = [](const std::string& path) {
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, path, &key), reg::kOk);
        reg::CloseKey(key);
    };
    const auto exists = [](const std::string& path) {
        reg::HKey key = 0;
        const bool found = reg::OpenKey(reg::kClassesRoot, path, &key) == reg::kOk;
        if (found)
            reg::CloseKey(key);
        return found;
    };
    make("Tree\\A");
    make("Tree\\B");
    EXPECT_EQ(DeleteKeyTree(reg::kClassesRoot, "Tree"), reg::kOk);
    EXPECT_FALSE(exists("Tree"));
    EXPECT_EQ(DeleteKeyTree(reg::kClassesRoot, "Tree"), reg::kNotFound);

    // a subkey with subkeys of its own stops the deletion there
    make("Deep\\A\\B");
    // Deep\A cannot be deleted while it holds B, so the call returns that error and leaves Deep
    // itself in place too.
    EXPECT_EQ(DeleteKeyTree(reg::kClassesRoot, "Deep"), reg::kKeyHasChildren);
    EXPECT_TRUE(exists("Deep\\A\\B"));

    // Tests both sides of the length limit: 256 characters are refused as an invalid parameter,
    // not reported as a key that is not found, while 255 still work.
    const std::string longPath(256, 'x');
    make(longPath.substr(0, 255));
    EXPECT_EQ(DeleteKeyTree(reg::kClassesRoot, longPath), reg::kInvalidParameter);
    EXPECT_EQ(DeleteKeyTree(reg::kClassesRoot, longPath.substr(0, 255)), reg::kOk);
}

} // namespace

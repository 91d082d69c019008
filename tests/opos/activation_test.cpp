// Creating an object by ProgID through HKEY_CLASSES_ROOT, and the result of every step that fails.
#include "platform/activation.h"
#include "platform/dispatch.h"
#include "tests/opos/opos_fixture.h"
#include "tests/support/isolate.h"

using namespace plat;

namespace {

class ActivationTest : public krvtest::OposTest
{
  protected:
    static void WriteClassesRoot(const std::string& path, const std::string& text)
    {
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, path, &key), reg::kOk);
        reg::SetString(key, "", text);
        reg::CloseKey(key);
    }
};

TEST_F(ActivationTest, AProgIDLeadsToItsLibraryAndAnObjectCalledByName)
{
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("KRVTest.Service", &clsid), S_OK);
    std::string path;
    ASSERT_EQ(InprocServerPath(clsid, &path), S_OK);
    EXPECT_EQ(path, krvtest::kServiceModule); // where the server found itself

    ComPtr<IDispatch> service;
    ASSERT_EQ(CreateInstanceFromProgID("KRVTest.Service", IID_IDispatch, service.PutVoid()), S_OK);
    const OLECHAR* name = u"getpropertynumber";
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(service->GetIDsOfNames(IID_NULL, &name, 1, 1033, &id), S_OK);
    VARIANT arg, result;
    VariantSetI4(&arg, 9);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    ASSERT_EQ(service->Invoke(id, IID_NULL, 1033, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 1); // State: closed
    service.Reset();
}

TEST_F(ActivationTest, EveryFailingStepAnswersItsOwnResult)
{
    // class ids that lead astray, each under a ProgID of its own
    const std::string noServer = "{0C0DE0A0-0005-0001-8011-2233445566F1}";
    const std::string missingFile = "{0C0DE0A0-0005-0001-8011-2233445566F2}";
    const std::string notAServer = "{0C0DE0A0-0005-0001-8011-2233445566F3}";
    const std::string notServed = "{0C0DE0A0-0005-0001-8011-2233445566F4}";
    WriteClassesRoot("Bad.NoServer\\CLSID", noServer);
    WriteClassesRoot("CLSID\\" + noServer, "no InprocServer32 below");
    WriteClassesRoot("Bad.MissingFile\\CLSID", missingFile);
    WriteClassesRoot("CLSID\\" + missingFile + "\\InprocServer32", krvtest::TestDir() + "/nowhere.so");
    WriteClassesRoot("Bad.NotAServer\\CLSID", notAServer);
    WriteClassesRoot("CLSID\\" + notAServer + "\\InprocServer32",
                     ModulePath(reinterpret_cast<const void*>(&FormatGuid))); // the platform library
    WriteClassesRoot("Bad.NotServed\\CLSID", notServed);
    WriteClassesRoot("CLSID\\" + notServed + "\\InprocServer32", krvtest::kServiceModule);
    WriteClassesRoot("Bad.Text\\CLSID", "0C0DE0A0-0005-0001-8011-2233445566F4"); // no braces
    WriteClassesRoot("Bad.Empty", "a ProgID without CLSID");

    const struct
    {
        const char* progId;
        HRESULT hr;
    } cases[] = {
        {"Nothing.Registered", CO_E_CLASSSTRING},
        {"", CO_E_CLASSSTRING},
        {"KRVTest.Service\\CLSID", CO_E_CLASSSTRING}, // a path, not a ProgID
        {"Bad.Empty", CO_E_CLASSSTRING},
        {"Bad.Text", CO_E_CLASSSTRING},
        {"Bad.NoServer", REGDB_E_CLASSNOTREG},
        {"Bad.MissingFile", CO_E_DLLNOTFOUND},
        {"Bad.NotAServer", CO_E_ERRORINDLL},
        {"Bad.NotServed", CLASS_E_CLASSNOTAVAILABLE}, // what the server's DllGetClassObject said
    };
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateInstanceFromProgID(c.progId, IID_IDispatch, &out), c.hr) << c.progId;
        EXPECT_EQ(out, nullptr) << c.progId;
    }

    // a server that refuses the creation itself: aggregation
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("KRVTest.Service", &clsid), S_OK);
    ComPtr<IDispatch> outer;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, IID_IDispatch, outer.PutVoid()), S_OK);
    void* inner = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(clsid, outer.Get(), IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
}

} // namespace

// Loading an in-process server library and creating its object through the class factory.
#include "platform/dispatch.h"
#include "platform/inproc.h"
#include "platform/version.h"
#include "tests/support/between_look_and_open.h"
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

using namespace plat;

namespace {

const std::string kServer = std::string(KRV_TEST_MODULE_DIR) + "/libcomcore_server.so";
constexpr CLSID kCounterClsid{0x0C0DE000, 0x0001, 0x0002, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

bool StillLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Calls `name` by name with one 32-bit argument (or none) and answers the 32-bit result.
int32_t CallByName(IDispatch* disp, const char16_t* name, uint16_t flags, const int32_t* arg)
{
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 1033, &id), S_OK);
    VARIANT v;
    if (arg)
        VariantSetI4(&v, *arg);
    DISPPARAMS p{arg ? &v : nullptr, nullptr, arg ? 1u : 0u, 0};
    VARIANT result;
    EXPECT_EQ(disp->Invoke(id, IID_NULL, 1033, flags, &p, &result, nullptr, nullptr), S_OK);
    return result.lVal;
}

TEST(Inproc, ClassObjectCreatesAnObjectCalledByNameAndTheLibraryUnloadsWhenUnused)
{
    ASSERT_FALSE(StillLoaded(kServer));
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassObjectFromLibrary(kServer, kCounterClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    ASSERT_TRUE(factory);

    ComPtr<IDispatch> counter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, counter.PutVoid()), S_OK);
    const int32_t five = 5, two = 2;
    EXPECT_EQ(CallByName(counter.Get(), u"add", DISPATCH_METHOD, &five), 5);
    EXPECT_EQ(CallByName(counter.Get(), u"ADD", DISPATCH_METHOD, &two), 7);
    EXPECT_EQ(CallByName(counter.Get(), u"Total", DISPATCH_PROPERTYGET, nullptr), 7);

    // aggregation refused, nothing handed out
    ComPtr<IUnknown> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
    void* inner = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    outer.Reset();

    // a live object or a lock keeps the library loaded
    EXPECT_EQ(FreeUnusedLibraries(), 0u);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    counter.Reset();
    factory.Reset();
    EXPECT_EQ(FreeUnusedLibraries(), 0u);
    EXPECT_TRUE(StillLoaded(kServer));

    // a second class object comes from the library already loaded
    ComPtr<IClassFactory> again;
    ASSERT_EQ(GetClassObjectFromLibrary(kServer, kCounterClsid, IID_IClassFactory, again.PutVoid()), S_OK);
    EXPECT_EQ(again->LockServer(false), S_OK);
    again.Reset();
    EXPECT_EQ(FreeUnusedLibraries(), 1u);
    EXPECT_FALSE(StillLoaded(kServer));
}

TEST(Inproc, FailuresAnswerTheirResults)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObjectFromLibrary(kServer + ".missing", kCounterClsid, IID_IClassFactory, &out),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);

    // a library without the entry points: the platform library itself
    const std::string platformLib = ModulePath(reinterpret_cast<const void*>(&FormatGuid));
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObjectFromLibrary(platformLib, kCounterClsid, IID_IClassFactory, &out), CO_E_ERRORINDLL);
    EXPECT_EQ(out, nullptr);

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObjectFromLibrary(kServer, IID_IDispatch, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(FreeUnusedLibraries(), 1u);

    std::string error;
    HRESULT hr = S_OK;
    EXPECT_EQ(InprocLibrary::Load("/nonexistent/libnothing.so", &error, &hr), nullptr);
    EXPECT_EQ(hr, CO_E_DLLNOTFOUND);
    EXPECT_NE(error.find("libnothing.so"), std::string::npos);
    EXPECT_EQ(InprocLibrary::Load(platformLib, &error, &hr), nullptr);
    EXPECT_EQ(hr, CO_E_ERRORINDLL);
}

TEST(Inproc, LibraryEntryPointsAndModulePaths)
{
    auto lib = InprocLibrary::Load(kServer);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->Path(), kServer);
    EXPECT_EQ(lib->RegisterServer(), S_OK);
    EXPECT_EQ(lib->UnregisterServer(), SELFREG_E_CLASS);
    EXPECT_EQ(lib->CanUnloadNow(), S_OK);

    // the server finds its own file, as registration writes it
    void* h = dlopen(kServer.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto where = reinterpret_cast<const char* (*)()>(dlsym(h, "ServerModulePath"));
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(std::string(where()), kServer);
    dlclose(h);
    lib.reset();
    EXPECT_FALSE(StillLoaded(kServer));

    const std::string platformLib = ModulePath(reinterpret_cast<const void*>(&FormatGuid));
    EXPECT_EQ(platformLib.front(), '/');
    EXPECT_EQ(platformLib.substr(platformLib.rfind('/') + 1), "libkrvplatform.so");
    int onStack = 0;
    EXPECT_EQ(ModulePath(&onStack), "");
    EXPECT_EQ(ModulePath(nullptr), "");

    static_assert(kFileVersion.major == 1 && kFileVersion.minor == 14 && kFileVersion.build == 1 &&
                  kFileVersion.revision == 21);
    EXPECT_STREQ(kFileVersionText, "1.14.1.21");
}

// An install renames the new library over the old one (or a new folder of it over the old folder).
// A load whose look at the library or at a folder on its way comes just before that rename and whose
// open comes just after it (a seam of the test's renames at that very moment) looks again, or takes
// the folder it opened, and loads the new library, never refuses it.
TEST(Inproc, ALibraryReplacedBetweenTheLookAndTheOpenIsLookedAtAgain)
{
    namespace fs = std::filesystem;
    const fs::path dir = krvtest::TestDir() + "/replaced-library";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string folder = (fs::canonical(dir) / "v1").string();
    const std::string library = folder + "/libserver.so";
    const struct {
        const char* what;
        std::string replaced; // the path looked at when the install renames
        std::string next;     // the new library, renamed into place with its folder or alone
        std::function<void()> install;
    } cases[] = {
        {"the library", library, library + ".next",
         [&] { fs::rename(library + ".next", library); }},
        {"its folder", folder, folder + ".next/libserver.so",
         [&] {
             fs::rename(folder, folder + ".old");
             fs::rename(folder + ".next", folder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {folder, folder + ".next", folder + ".old"})
            fs::remove_all(f);
        fs::create_directories(folder);
        fs::create_directories(folder + ".next");
        fs::copy_file(kServer, library);
        fs::copy_file(kServer, c.next);
        struct stat next{};
        ASSERT_EQ(stat(c.next.c_str(), &next), 0);

        std::string error;
        HRESULT hr = S_OK;
        std::unique_ptr<InprocLibrary> lib;
        {
            const krvtest::PutBetweenLookAndOpen install(c.replaced, c.install);
            lib = InprocLibrary::Load(library, &error, &hr);
            EXPECT_GT(install.Looks(), 0) << "nothing was installed between the look and the open";
        }
        ASSERT_TRUE(lib) << error;
        struct stat loaded{};
        ASSERT_EQ(stat(library.c_str(), &loaded), 0);
        EXPECT_EQ(loaded.st_ino, next.st_ino) << "the new library is not the one in place";
        EXPECT_EQ(lib->RegisterServer(), S_OK);
        lib.reset();
        EXPECT_FALSE(StillLoaded(library));
    }
    fs::remove_all(dir);
}

} // namespace

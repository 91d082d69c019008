// libkrv.so as a program loads it: its exports, self-registration against this process's store, a
// service object made through its class object, and its unloading.
#include "com/type_library.h"
#include "platform/com.h"
#include "platform/dispatch.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "platform/version.h"
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace reg = plat::reg;
using plat::ComPtr;

// The tests compare this text with the paths registration writes, so it is made absolute once here
// and used both for loading and as the expected value.
const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
constexpr char kServiceOpos[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

// RTLD_NOLOAD never maps the library; it returns a handle only if the library is already in the
// process. That handle counts as a reference, so it is closed again, or the probe itself would
// keep the library mapped.
bool StillLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// The default value of a key, "<none>" when the key is missing, "<no value>" when it has none.
std::string Default(reg::HKey root, const std::string& path)
{
    reg::HKey key = 0;
    if (reg::OpenKey(root, path, &key) != reg::kOk)
        return "<none>";
    std::string text;
    // An empty name selects the key's default value. A value that exists but is empty comes back
    // as "", which stays distinct from both markers; the checks after unregistering depend on that
    // difference.
    const bool has = reg::GetString(key, "", &text);
    reg::CloseKey(key);
    return has ? text : "<no value>";
}

// The named text values of a device entry ("<none>" for a missing value).
std::map<std::string, std::string> Values(const std::string& path, std::initializer_list<const char*> names)
{
    std::map<std::string, std::string> out;
    reg::HKey key = 0;
    // A missing key fails the test but does not stop it, because the fatal ASSERT form cannot be
    // used in a function that returns a value.
    EXPECT_EQ(reg::OpenKey(reg::kLocalMachine, path, &key), reg::kOk);
    for (const char* name : names) {
        std::string text;
        out[name] = reg::GetString(key, name, &text) ? text : "<none>";
    }
    reg::CloseKey(key);
    return out;
}

// Creates a device entry whose default value is the ProgID, which registration compares with its
// own classes. ASSERT needs the void return, and a failure leaves only this helper, not the
// calling test.
void WriteDevice(const std::string& deviceClass, const std::string& name, const std::string& progId)
{
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, std::string(kServiceOpos) + "\\" + deviceClass + "\\" + name, &key),
              reg::kOk);
    reg::SetString(key, "", progId);
    reg::CloseKey(key);
}

TEST(Library, ExportsTheFourEntryPointsAndNothingOfItsInside)
{
    void* h = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    // Mangled functions, a destructor and a plain global variable, which carries no mangling.
    // dlsym consults dynamic symbols only, so a null answer means the name is hidden from
    // programs, not that the code is absent.
    for (const char* name : {"_Z13ProcessAttachPKv", "_Z18ReadSharedComPortsv", "_ZN16SO_PrinterDeviceD1Ev",
                             "_Z9EventLockv", "g_UsbType"})
        EXPECT_EQ(dlsym(h, name), nullptr) << name;
    dlclose(h);
    EXPECT_FALSE(StillLoaded(kLibrary));
}

TEST(Library, RegistersItsClassesStampsItsDeviceEntriesAndUnregisters)
{
    // Only entries whose ProgID matches exactly, version and letter case included, and that sit
    // under the matching device class get stamped. Printer1, Drawer1, MICR1 and Scanner1 qualify;
    // Unversioned, OtherCase and ForeignPrinter each break one of these conditions.
    WriteDevice("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter 1.8");
    WriteDevice("POSPrinter", "Unversioned", "KRV_OPOS.POSPrinter");
    WriteDevice("POSPrinter", "OtherCase", "krv_opos.posprinter 1.8");
    WriteDevice("CashDrawer", "Drawer1", "KRV_OPOS.CashDrawer 1.8");
    WriteDevice("MICR", "MICR1", "KRV_OPOS.MICR 1.8");
    WriteDevice("CheckScanner", "Scanner1", "KRV_OPOS.CheckScanner 1.8");
    WriteDevice("CheckScanner", "ForeignPrinter", "KRV_OPOS.POSPrinter 1.8"); // another class's ProgID

    {
        // The inner block ends the life of lib before the check that follows, so the library must
        // be unmapped by then although registration has just run in it.
        auto lib = plat::InprocLibrary::Load(kLibrary);
        ASSERT_TRUE(lib);
        ASSERT_EQ(lib->RegisterServer(), plat::S_OK);
    }
    EXPECT_FALSE(StillLoaded(kLibrary));

    for (const SoClassInfo& c : kSoClasses) {
        SCOPED_TRACE(c.progId);
        const std::string clsid = plat::FormatGuid(c.clsid);
        const std::string versioned = c.versionedProgId;
        const std::string progId = c.progId;
        const std::string clsidKey = "CLSID\\" + clsid;
        const std::map<std::string, std::string> expected = {
            {versioned, c.description},
            {versioned + "\\CLSID", clsid},
            {progId, c.description},
            {progId + "\\CurVer", versioned},
            {progId + "\\CLSID", clsid},
            {clsidKey, c.description},
            {clsidKey + "\\ProgID", versioned},
            {clsidKey + "\\VersionIndependentProgID", progId},
            {clsidKey + "\\NotInsertable", "<no value>"},
            {clsidKey + "\\InprocServer32", kLibrary},
        };
        for (const auto& [path, value] : expected)
            EXPECT_EQ(Default(reg::kClassesRoot, path), value) << path;
        reg::HKey inproc = 0;
        ASSERT_EQ(reg::OpenKey(reg::kClassesRoot, clsidKey + "\\InprocServer32", &inproc), reg::kOk);
        std::string model;
        EXPECT_FALSE(reg::GetString(inproc, "ThreadingModel", &model)) << "no threading model is registered";
        reg::CloseKey(inproc);
    }
    // the thirteen ids are one family: all but the last two digits of the first group agree
    std::set<uint32_t> lastDigits{LIBID_NAME_TLB.Data1 & 0xFF};
    // The type library's id plus three ids for each class: four classes give 1 + 4 * 3 = 13.
    for (const SoClassInfo& c : kSoClasses)
        for (const plat::GUID& g : {c.customIid, c.dispatchIid, c.clsid}) {
            EXPECT_EQ(plat::FormatGuid(g).substr(9), plat::FormatGuid(LIBID_NAME_TLB).substr(9));
            lastDigits.insert(g.Data1 & 0xFF);
        }
    // A set drops duplicates, so a size of 13 proves that all the low bytes differ. Thirteen
    // different values whose highest and lowest lie 12 apart can only be an unbroken run.
    EXPECT_EQ(lastDigits.size(), 13u);
    EXPECT_EQ(*lastDigits.rbegin() - *lastDigits.begin(), 12u);

    const auto stamps = [](const std::string& deviceClass, const std::string& name) {
        return Values(std::string(kServiceOpos) + "\\" + deviceClass + "\\" + name,
                      {"Service", "SORegDescription", "Version"});
    };
    using Stamps = std::map<std::string, std::string>;
    // Entries that were never stamped lack the three values altogether, whereas stamped ones keep
    // them as empty text after unregistering.
    const Stamps none{{"Service", "<none>"}, {"SORegDescription", "<none>"}, {"Version", "<none>"}};
    EXPECT_EQ(stamps("POSPrinter", "Printer1"),
              (Stamps{{"Service", kLibrary}, {"SORegDescription", "KRV ServiceObject POSPrinter 1.8"}, {"Version", "1.14.21"}}));
    EXPECT_EQ(stamps("CashDrawer", "Drawer1"),
              (Stamps{{"Service", kLibrary}, {"SORegDescription", "KRV ServiceObject CashDrawer 1.8"}, {"Version", "1.14.21"}}));
    EXPECT_EQ(stamps("MICR", "MICR1"), (Stamps{{"Service", kLibrary},
                                               {"SORegDescription", "KRV ServiceObject MICR ZQ62/ZQ63 1.8"},
                                               {"Version", "1.14.21"}}));
    EXPECT_EQ(stamps("CheckScanner", "Scanner1"), (Stamps{{"Service", kLibrary},
                                                          {"SORegDescription", "KRV ServiceObject CheckScanner ZQ61 1.8"},
                                                          {"Version", "1.14.21"}}));
    // The three near misses from the setup must come through registration without a single stamp.
    EXPECT_EQ(stamps("POSPrinter", "Unversioned"), none);
    EXPECT_EQ(stamps("POSPrinter", "OtherCase"), none);
    EXPECT_EQ(stamps("CheckScanner", "ForeignPrinter"), none);

    {
        // Loaded afresh, so unregistering cannot lean on anything the first load kept in memory;
        // it has to work from the store.
        auto lib = plat::InprocLibrary::Load(kLibrary);
        ASSERT_TRUE(lib);
        ASSERT_EQ(lib->UnregisterServer(), plat::S_OK);
        EXPECT_EQ(lib->UnregisterServer(), plat::S_OK) << "nothing left to delete is no failure";
    }
    for (const SoClassInfo& c : kSoClasses) {
        EXPECT_EQ(Default(reg::kClassesRoot, c.progId), "<none>");
        EXPECT_EQ(Default(reg::kClassesRoot, c.versionedProgId), "<none>");
        EXPECT_EQ(Default(reg::kClassesRoot, "CLSID\\" + plat::FormatGuid(c.clsid)), "<none>");
    }
    const Stamps empty{{"Service", ""}, {"SORegDescription", ""}, {"Version", ""}};
    EXPECT_EQ(stamps("POSPrinter", "Printer1"), empty);
    EXPECT_EQ(stamps("MICR", "MICR1"), empty);
    EXPECT_EQ(stamps("POSPrinter", "Unversioned"), none);
    // The device entry and its ProgID belong to whoever configured the device, so they must
    // outlive the unregistration.
    EXPECT_EQ(Default(reg::kLocalMachine, std::string(kServiceOpos) + "\\POSPrinter\\Printer1"),
              "KRV_OPOS.POSPrinter 1.8");
}

// The stamps keep the first 100 characters of the library's path and the first 130 of the
// description; the class registration keeps the whole path.
TEST(Library, StampsKeepTheFirstCharactersOfLongTexts)
{
    // One folder name of 100 characters pushes the path past the limit of 100, however short the
    // test directory is.
    const std::string folder = krvtest::TestDir() + "/" + std::string(100, 'f');
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/libkrv.so";
    std::filesystem::copy_file(kLibrary, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_GT(copy.size(), 100u);
    WriteDevice("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter 1.8");
    {
        auto lib = plat::InprocLibrary::Load(copy);
        ASSERT_TRUE(lib);
        ASSERT_EQ(lib->RegisterServer(), plat::S_OK);
        const auto stamps =
            Values(std::string(kServiceOpos) + "\\POSPrinter\\Printer1", {"Service", "SORegDescription"});
        // The stamp is cut off at 100 characters, so it is no longer a usable path here. The
        // description has only 32 characters, well under its limit of 130, and arrives whole.
        EXPECT_EQ(stamps.at("Service"), copy.substr(0, 100));
        EXPECT_EQ(stamps.at("SORegDescription"), "KRV ServiceObject POSPrinter 1.8");
        // Unlike the stamp, this value is what a class is loaded from, so it has to hold the
        // complete path.
        EXPECT_EQ(Default(reg::kClassesRoot, "CLSID\\" + plat::FormatGuid(kSoClasses[0].clsid) + "\\InprocServer32"),
                  copy);
        EXPECT_EQ(lib->UnregisterServer(), plat::S_OK);
    }
    EXPECT_FALSE(StillLoaded(copy));
}

// A store that cannot be written: registration says so instead of answering success.
TEST(Library, RegistrationReportsKeysThatCouldNotBeWritten)
{
    // The store is a file, so its content is read here, replaced by text that does not parse, and
    // put back at the end. Each stream lives in its own block so that it is closed, and its text
    // flushed, before the next step opens the file.
    const std::string store = reg::StorePath();
    std::string saved;
    {
        std::ifstream in(store);
        std::stringstream ss;
        ss << in.rdbuf();
        saved = ss.str();
    }
    {
        std::ofstream out(store, std::ios::trunc);
        out << "this is no registry store\n";
    }
    {
        auto lib = plat::InprocLibrary::Load(kLibrary);
        ASSERT_TRUE(lib);
        EXPECT_EQ(lib->RegisterServer(), plat::SELFREG_E_CLASS);
    }
    {
        std::ofstream out(store, std::ios::trunc);
        out << saved;
    }
    // Empty content can mean that no store existed at the start. Writing it back would then have
    // left an empty file behind, so the file is removed.
    if (saved.empty())
        std::filesystem::remove(store);
}

// Calls the object the late-bound way a script would: the method name is turned into an id, and
// that id is passed to Invoke with one positional integer argument and no named ones.
int32_t GetState(plat::IDispatch* dispatch)
{
    const char16_t* name = u"GetPropertyNumber";
    plat::DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(plat::IID_NULL, &name, 1, 1033, &id), plat::S_OK);
    plat::VARIANT arg, result;
    plat::VariantSetI4(&arg, 9);
    plat::DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(id, plat::IID_NULL, 1033, plat::DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              plat::S_OK);
    return result.lVal;
}

// Each class through the loaded library's class object; the library unloads once the last object
// and lock are gone.
TEST(Library, MakesServiceObjectsAndUnloadsAfterTheLast)
{
    {
        auto lib = plat::InprocLibrary::Load(kLibrary);
        ASSERT_TRUE(lib);
        void* out = reinterpret_cast<void*>(1);
        // An interface id is not a class id, so the library must refuse it even though it belongs
        // to one of its own classes.
        EXPECT_EQ(lib->GetClassObject(kSoClasses[kSoPrinter].customIid, plat::IID_IClassFactory, &out), plat::E_FAIL);
        // Declared after lib and therefore destroyed before it: the objects' code lives in the
        // library, so releasing them after it was unmapped would crash. The vector also keeps them
        // alive beyond the factory that made them.
        std::vector<ComPtr<plat::IDispatch>> objects;
        for (const SoClassInfo& c : kSoClasses) {
            ComPtr<plat::IClassFactory> factory;
            ASSERT_EQ(lib->GetClassObject(c.clsid, plat::IID_IClassFactory, factory.PutVoid()), plat::S_OK);
            ComPtr<plat::IDispatch> dispatch;
            ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);
            EXPECT_EQ(GetState(dispatch.Get()), 1) << c.progId;
            objects.push_back(dispatch);
            // One lock is taken, through the printer's factory alone. That factory is released at
            // the end of this pass, but the lock stays.
            if (c.clsid == kSoClasses[kSoPrinter].clsid) {
                EXPECT_EQ(factory->LockServer(true), plat::S_OK);
            }
        }
        // Objects and lock both hold the library at this point; after the clear below, only the
        // lock does.
        EXPECT_EQ(lib->CanUnloadNow(), plat::S_FALSE);
        objects.clear();
        EXPECT_EQ(lib->CanUnloadNow(), plat::S_FALSE) << "locked";
        // A newly fetched class object can give back the lock taken through the earlier one,
        // because the lock count is kept by the library and not by a single factory.
        ComPtr<plat::IClassFactory> factory;
        ASSERT_EQ(lib->GetClassObject(kSoClasses[kSoPrinter].clsid, plat::IID_IClassFactory, factory.PutVoid()),
                  plat::S_OK);
        EXPECT_EQ(factory->LockServer(false), plat::S_OK);
        // The factory is let go first, so that no reference into the library remains when it is
        // asked whether it can unload.
        factory.Reset();
        EXPECT_EQ(lib->CanUnloadNow(), plat::S_OK);
    }
    EXPECT_FALSE(StillLoaded(kLibrary)) << "the library stays mapped after its last release";
}

} // namespace

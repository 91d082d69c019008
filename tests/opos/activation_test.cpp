// Creating an object by ProgID through HKEY_CLASSES_ROOT, and the result of every step that fails.
#include "opos/devices.h"
#include "platform/activation.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "tests/opos/opos_fixture.h"
#include "tests/support/acl.h"
#include "tests/support/debug_capture.h"
#include "tests/support/isolate.h"
#include "tests/support/other_user.h"
#include "tests/support/system_log.h"

#include <cstdio>
#include <filesystem>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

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

// The store names the library that a program, root's perhaps, loads and runs: a library that
// another user could have changed is not loaded, whatever the store says. The copy of the test
// service stands in several places, each with one thing wrong, and the activation answers
// E_ACCESSDENIED with the file and why (in LastLibraryLoadError, for its caller to say: the loader
// itself says nothing, and a control object's Open says it once, with its device), without loading it. A copy in a folder of root's with the sticky bit
// (like /tmp) and one named through a link that stays in safe folders are loaded.
TEST_F(ActivationTest, ALibraryThatAnotherUserCouldChangeIsNotLoaded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another user need root to make";
    namespace fs = std::filesystem;
    constexpr uid_t kOther = 54321;
    const std::string base = krvtest::TestDir() + "/libs";
    fs::create_directories(base);
    fs::permissions(base, fs::perms(0755));
    // a copy of the service in `folder` (made with `folderMode`, owned by `folderOwner`), the copy
    // with `fileMode` and `fileOwner`
    auto place = [&](const std::string& name, mode_t folderMode, uid_t folderOwner, mode_t fileMode, uid_t fileOwner,
                     gid_t folderGroup = 0) {
        const std::string folder = base + "/" + name;
        fs::create_directories(folder);
        EXPECT_EQ(chown(folder.c_str(), folderOwner, folderGroup), 0);
        EXPECT_EQ(chmod(folder.c_str(), folderMode), 0);
        const std::string file = folder + "/libcopy.so";
        fs::copy_file(krvtest::kServiceModule, file, fs::copy_options::overwrite_existing);
        EXPECT_EQ(chown(file.c_str(), fileOwner, 0), 0);
        EXPECT_EQ(chmod(file.c_str(), fileMode), 0);
        return file;
    };
    const std::string sticky = place("sticky", 01777, 0, 0755, 0);
    const std::string linked = base + "/linked.so";
    fs::create_symlink(sticky, linked);
    const std::string intoOthers = base + "/into-others.so";
    fs::create_symlink(place("others-link", 0755, kOther, 0755, 0), intoOthers);
    // the store's folder, which its group may write: a member could point a link there anywhere at
    // any time (even at the installed library while the check runs, and away again for the load)
    const std::string shared = base + "/store";
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, kOther), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
    const std::string inShared = shared + "/libkrv.so";
    fs::create_symlink(place("installed", 0755, 0, 0755, 0), inShared);
    const struct {
        const char* what;
        std::string path;
        std::string said; // empty: loaded
    } cases[] = {
        {"folder of another user", place("others", 0755, kOther, 0755, 0),
         "/libs/others is owned by uid 54321, neither root nor the effective user root (uid 0)"},
        {"folder its group may write", place("group", 0775, 0, 0755, 0, kOther),
         "/libs/group may be written by its group, gid 54321"},
        {"link in a folder its group may write, to a safe copy", inShared,
         "/libs/store may be written by its group, gid 54321 (mode 2770)"},
        {"folder all may write, not sticky", place("world", 0777, 0, 0755, 0),
         "/libs/world may be written by every user"},
        {"file of another user", place("file-owner", 0755, 0, 0755, kOther),
         "the file is owned by uid 54321, neither root nor the effective user"},
        {"file all may write", place("file-mode", 0755, 0, 0777, 0), "the file may be written by every user"},
        {"link into another user's folder", intoOthers, "/libs/others-link is owned by uid 54321"},
        {"relative path", "libs/sticky/libcopy.so", "not an absolute path"},
        {"sticky folder of root's", sticky, ""},
        {"link within safe folders", linked, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clsid = plat::Format("{0C0DE0A0-0005-0001-8011-2233445567%02X}", ++n);
        const std::string progId = plat::Format("Copy.Service%d", n);
        WriteClassesRoot(progId + "\\CLSID", clsid);
        WriteClassesRoot("CLSID\\" + clsid + "\\InprocServer32", c.path);
        void* out = nullptr;
        krvtest::DebugCapture capture;
        const HRESULT hr = CreateInstanceFromProgID(progId, IID_IDispatch, &out);
        const std::string resolved = c.path.front() == '/' ? fs::canonical(c.path).string() : c.path;
        if (c.said.empty()) {
            // loaded and asked: the service serves only its own class id
            EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE) << LastLibraryLoadError();
            EXPECT_EQ(LastLibraryLoadError(), "");
            FreeUnusedLibraries();
            continue;
        }
        EXPECT_EQ(hr, E_ACCESSDENIED);
        EXPECT_FALSE(krvtest::StillLoaded(resolved)) << "loaded all the same";
        const std::string why = LastLibraryLoadError();
        EXPECT_EQ(why.rfind(c.path + ": not loaded: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(capture.Text().find(why), std::string::npos) << "said by the loader: " << capture.Text();
    }

    // The control object's Open: no service (OpenResult: creation), and OpenError says why.
    WriteClassesRoot("CLSID\\{0C0DE0A0-0005-0001-8011-2233445567F0}\\InprocServer32", cases[0].path);
    WriteClassesRoot("Copy.Refused\\CLSID", "{0C0DE0A0-0005-0001-8011-2233445567F0}");
    krvtest::WriteDeviceEntry("POSPrinter", "Refused", "Copy.Refused");
    opos::PosPrinter printer;
    EXPECT_EQ(printer.Open("Refused"), OPOS_E_NOSERVICE);
    EXPECT_EQ(printer.OpenResult(), opos::OPOS_OR_CREATE);
    EXPECT_NE(printer.OpenError().find(cases[0].path + ": not loaded: its folder "), std::string::npos)
        << printer.OpenError();
    EXPECT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    EXPECT_EQ(printer.OpenError(), "");
    printer.Close();
}

// A library that is not loaded at Open (refused by the rules, missing, not a server) is said once
// where an administrator looks: one line in the system log, with the device's class and name and
// why, and the same line once on the debugger output. A failure of another step after it (a class
// without a library) reports nothing and carries no earlier library's reason; nor does an Open that
// works.
TEST_F(ActivationTest, ALibraryNotLoadedAtOpenIsReportedOnceWithTheDevice)
{
    namespace fs = std::filesystem;
    // a copy of the service in a folder every user may write (no root needed to make it)
    const std::string open = krvtest::TestDir() + "/open-world";
    fs::create_directories(open);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string refused = open + "/libcopy.so";
    fs::copy_file(krvtest::kServiceModule, refused, fs::copy_options::overwrite_existing);
    const std::string platformLibrary = ModulePath(reinterpret_cast<const void*>(&FormatGuid));
    const struct {
        const char* device;
        std::string library; // empty: the class names no library
        std::string said;    // empty: nothing said
    } cases[] = {
        {"Refused", refused, refused + ": not loaded: its folder " + open + " may be written by every user"},
        {"Missing", krvtest::TestDir() + "/nowhere.so", krvtest::TestDir() + "/nowhere.so: not loaded: "},
        {"NotAServer", platformLibrary, platformLibrary + ": no DllGetClassObject"},
        {"NoLibrary", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string clsid = plat::Format("{0C0DE0A0-0005-0001-8011-2233445568%02X}", ++n);
        const std::string progId = std::string("Open.") + c.device;
        WriteClassesRoot(progId + "\\CLSID", clsid);
        WriteClassesRoot(c.library.empty() ? "CLSID\\" + clsid : "CLSID\\" + clsid + "\\InprocServer32",
                         c.library.empty() ? "no InprocServer32 below" : c.library);
        krvtest::WriteDeviceEntry("POSPrinter", c.device, progId);

        krvtest::SystemLog log;
        krvtest::DebugCapture capture;
        opos::PosPrinter printer;
        EXPECT_EQ(printer.Open(c.device), OPOS_E_NOSERVICE);
        EXPECT_EQ(printer.OpenResult(), opos::OPOS_OR_CREATE);
        if (c.said.empty()) {
            EXPECT_EQ(printer.OpenError(), "");
            EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
            EXPECT_EQ(capture.Text(), "");
            continue;
        }
        EXPECT_NE(printer.OpenError().find(c.said), std::string::npos) << printer.OpenError();
        const std::vector<std::string> texts = log.Texts(std::chrono::seconds(5));
        ASSERT_EQ(texts.size(), 1u);
        const std::string line = std::string("POSPrinter ") + c.device +
                                 ": Open answers 104 OPOS_E_NOSERVICE (OpenResult 304 OPOS_OR_CREATE): "
                                 "in-process server " + printer.OpenError();
        EXPECT_EQ(texts[0], line);
        const std::string debug = capture.Text();
        EXPECT_EQ(debug, line + "\n") << "said once, as the system log has it";
    }

    krvtest::SystemLog log;
    opos::PosPrinter printer;
    EXPECT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    EXPECT_TRUE(log.Texts().empty());
    printer.Close();
}

// A user with a private group (their own group, holding nobody else) works under a umask of 002:
// their build folders and library are 0775 and 0664. Such a group adds no writer, so the library is
// loaded for its owner; the same folders are refused once the group holds someone else, as a member
// or as another account's primary group, also under a second name of its number. Shown with a user database of the test's own (uid 54400,
// "pos"), as that user.
TEST_F(ActivationTest, ALibraryInAPrivateGroupsFoldersLoadsForItsOwner)
{
    if (!krvtest::AccountsCanBeBound())
        GTEST_SKIP() << "a user database of the test's own needs root and a mount namespace";
    namespace fs = std::filesystem;
    constexpr uid_t kPos = 54400;
    const krvtest::ReachableFolder home("krv-home", 0755);
    ASSERT_FALSE(home.path.empty());
    const std::string build = home.path + "/krv/build";
    fs::create_directories(build);
    const std::string library = build + "/libkrv.so";
    fs::copy_file(krvtest::kServiceModule, library);
    for (const std::string& p : {home.path + "/krv", build, library}) {
        ASSERT_EQ(chown(p.c_str(), kPos, kPos), 0);
        ASSERT_EQ(chmod(p.c_str(), p == library ? 0664 : 0775), 0);
    }
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\npos:x:54400:54400::/home/pos:/bin/sh\n";
    const struct {
        const char* what;
        std::string passwd, group;
        bool loads;
    } cases[] = {
        {"the group holds only its owner", passwd, "root:x:0:\npos:x:54400:\n", true},
        {"the group names only its owner", passwd, "root:x:0:\npos:x:54400:pos\n", true},
        {"the group has another member", passwd + "clerk:x:54401:54401::/:/bin/sh\n",
         "root:x:0:\npos:x:54400:pos,clerk\nclerk:x:54401:\n", false},
        {"another account has it as primary group", passwd + "clerk:x:54401:54400::/:/bin/sh\n",
         "root:x:0:\npos:x:54400:\n", false},
        {"a second name of its number has another member", passwd + "clerk:x:54401:54401::/:/bin/sh\n",
         "root:x:0:\npos:x:54400:\nclerk:x:54401:\nshop:x:54400:clerk\n", false},
        {"the group is not the owner's primary one", "root:x:0:0:root:/root:/bin/sh\npos:x:54400:100::/:/bin/sh\n",
         "root:x:0:\npos:x:54400:\nusers:x:100:\n", false},
        {"the owner is unknown", "root:x:0:0:root:/root:/bin/sh\n", "root:x:0:\npos:x:54400:\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(krvtest::WithAccounts(c.passwd, c.group, [&] {
            if (!krvtest::BecomeUser(kPos))
                return false;
            std::string error;
            HRESULT hr = S_OK;
            const auto lib = InprocLibrary::Load(library, &error, &hr);
            if (c.loads)
                return lib != nullptr && error.empty();
            return lib == nullptr && hr == E_ACCESSDENIED &&
                   error.find("may be written by its group, ") != std::string::npos &&
                   error.find("gid 54400)") != std::string::npos;
        }));
    }
}

// An access ACL names writers as the mode does: a user or group it lets write a library or a folder
// above it (under its mask) may change the library, so it is not loaded; an entry without the right
// to write, or whose right the mask takes away, and one naming root or a group that holds only the
// owner, add nobody. The group's own right is its ACL entry, not the mode's group bits (which are the
// mask). Each copy is root's, in a folder of root's (0755) with one ACL; a user database of the
// test's own holds root (its group alone), clerk (uid 54401) and the group clerks (gid 54321).
TEST_F(ActivationTest, ALibraryThatAnACLLetsAnotherUserWriteIsNotLoaded)
{
    if (!krvtest::AccountsCanBeBound())
        GTEST_SKIP() << "a user database of the test's own needs root and a mount namespace";
    namespace fs = std::filesystem;
    const krvtest::ReachableFolder base("krv-acl", 0755);
    ASSERT_FALSE(base.path.empty());
    const struct {
        const char* what;
        const char* folderAcl; // nullptr: none
        const char* fileAcl;
        gid_t folderGroup;
        const char* said; // of the file when it has an ACL, else of its folder; nullptr: loaded
    } cases[] = {
        {"a user its folder's ACL names", "u::rwx,u:54401:rwx,g::r-x,m::rwx,o::r-x", nullptr, 0,
         "may be written by clerk (uid 54401), whom its ACL names"},
        {"a user the file's ACL names", nullptr, "u::rwx,u:54401:rw-,g::r-x,m::rwx,o::r-x", 0,
         "may be written by clerk (uid 54401), whom its ACL names"},
        {"a group its folder's ACL names", "u::rwx,g::r-x,g:54321:rwx,m::rwx,o::r-x", nullptr, 0,
         "may be written by the members of clerks (gid 54321), which its ACL names"},
        {"the group's own entry may write, under the mask", "u::rwx,g::rwx,m::rwx,o::r-x", nullptr, 54321,
         "may be written by its group, clerks (gid 54321)"},
        {"a named user without write", "u::rwx,u:54401:r-x,g::r-x,m::rwx,o::r-x", nullptr, 0, nullptr},
        {"a named user whose write the mask takes", "u::rwx,u:54401:rwx,g::r-x,m::r-x,o::r-x", nullptr, 0, nullptr},
        {"root named", "u::rwx,u:0:rwx,g::r-x,m::rwx,o::r-x", nullptr, 0, nullptr},
        {"root's own group named", "u::rwx,g::r-x,g:0:rwx,m::rwx,o::r-x", nullptr, 0, nullptr},
        {"the group's own entry without write, though the mask has it", "u::rwx,u:0:rwx,g::r-x,m::rwx,o::r-x",
         nullptr, 54321, nullptr},
    };
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\nclerk:x:54401:54401::/:/bin/sh\n";
    const std::string group = "root:x:0:\nclerk:x:54401:\nclerks:x:54321:clerk\n";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = base.path + plat::Format("/%d", ++n), library = folder + "/libcopy.so";
        fs::create_directory(folder);
        fs::copy_file(krvtest::kServiceModule, library);
        ASSERT_EQ(chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(library.c_str(), 0755), 0);
        for (const auto& [path, acl] : {std::pair{folder, c.folderAcl}, std::pair{library, c.fileAcl}}) {
            const int set = acl ? krvtest::SetAccessAcl(path, acl) : 0;
            if (set == ENOTSUP)
                GTEST_SKIP() << "the test folder's file system keeps no ACLs";
            ASSERT_EQ(set, 0) << path << " " << acl;
        }
        EXPECT_TRUE(krvtest::WithAccounts(passwd, group, [&] {
            std::string error;
            HRESULT hr = S_OK;
            const auto lib = InprocLibrary::Load(library, &error, &hr);
            if (!c.said)
                return lib != nullptr && error.empty();
            const std::string said = (c.fileAcl ? "the file " : "its folder " + folder + " ") + c.said;
            const bool told = error.find(said) != std::string::npos;
            if (!told)
                fprintf(stderr, "%s\n", error.c_str());
            return lib == nullptr && hr == E_ACCESSDENIED && told;
        }));
    }
}

} // namespace

// Several users share one registry store through its folder's group, as the package sets it up: each
// registers, imports and opens devices, and the open writes its defaults back. An open that cannot
// write them says so in the trace, and the device works all the same.
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "tests/support/debug_capture.h"
#include "tests/support/isolate.h"
#include "tests/support/reachable_folder.h"
#include "tests/support/registry_entries.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace reg = plat::reg;
namespace fs = std::filesystem;

const std::string kLibrary = fs::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

// A printer entry of type 9 on COM1 as a .reg file in `folder`.
std::string EntryFile(const std::string& folder, const std::string& name)
{
    const std::string file = folder + "/" + name + ".reg";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\"
                        << name
                        << "]\n@=\"KRV_OPOS.POSPrinter 1.8\"\n\"PrinterType\"=\"9\"\n\"Port\"=\"COM1\"\n"
                           "\"Protocol\"=\"DTR\"\n\"Baudrate\"=\"9600\"\n\"Parity\"=\"NONE\"\n";
    return file;
}

std::string DeviceValue(const std::string& name, const char* value)
{
    reg::ReloadStorePath();
    return krvtest::ReadDeviceValue("POSPrinter", name, value);
}

// Two users (ids no account needs) whose one common group owns the store's folder (mode 2770),
// each with umask 077: the first registers the library, imports its printer and opens it; then
// the second imports and opens its own. Both succeed, and each open wrote its defaults back.
TEST(StoreUsers, TwoMembersOfTheStoreGroupBothImportAndOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    constexpr gid_t kGroup = 54320;
    constexpr int kOutOfReach = 77;
    const krvtest::ReachableFolder shared("krv-users");
    ASSERT_FALSE(shared.path.empty());
    const std::string folder = shared.path + "/store";
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(chown(folder.c_str(), 0, kGroup), 0);
    fs::permissions(folder, fs::perms(02770));
    const std::string store = folder + "/registry.reg";
    const std::string logs = shared.path + "/logs"; // what the users' krvreg said
    ASSERT_TRUE(fs::create_directory(logs));
    fs::permissions(logs, fs::perms::all);
    const std::string ns = std::string("krv-users-") + std::to_string(getpid());

    struct User {
        uid_t uid;
        std::string name;
        bool registers;
    };
    for (const User& user : {User{54321, "PrinterA", true}, User{54322, "PrinterB", false}}) {
        SCOPED_TRACE(user.name);
        const std::string entry = EntryFile(shared.path, user.name);
        const std::string log = logs + "/" + user.name + ".out";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const gid_t groups[] = {kGroup};
            if (setgroups(1, groups) != 0 || setgid(user.uid) != 0 || setuid(user.uid) != 0)
                _exit(10);
            if (access(kKrvreg.c_str(), X_OK) != 0 || access(kLibrary.c_str(), R_OK) != 0)
                _exit(kOutOfReach);
            umask(077);
            setenv("KRV_REGISTRY", store.c_str(), 1);
            setenv("KRV_NAMESPACE", ns.c_str(), 1);
            const std::string tool = kKrvreg + " >>" + log + " 2>&1 ";
            if (user.registers && std::system((tool + kLibrary).c_str()) != 0)
                _exit(11);
            if (std::system((tool + "--import " + entry).c_str()) != 0)
                _exit(12);
            reg::ReloadStorePath();
            int rc = 0;
            {
                opos::PosPrinter printer;
                rc = printer.Open(user.name);
                printer.Close();
            }
            plat::FreeUnusedLibraries();
            _exit(rc == OPOS_SUCCESS ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfReach)
            GTEST_SKIP() << "the build folder is out of other users' reach";
        std::ifstream in(log);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << said;
    }
    setenv("KRV_REGISTRY", store.c_str(), 1);
    for (const char* name : {"PrinterA", "PrinterB"})
        EXPECT_EQ(DeviceValue(name, "CommTimeout"), "10000") << name << ": its open wrote no defaults";
    for (const std::string& file : {store, store + ".lock"}) {
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
        EXPECT_EQ(st.st_gid, kGroup) << file;
    }
    setenv("KRV_REGISTRY", (krvtest::TestDir() + "/registry.reg").c_str(), 1);
    reg::ReloadStorePath();
}

// A store that cannot be written (its lock cannot be made): the open still succeeds, and its trace
// says, at level 1 (the only level this trace key lets through), which store, why, and that the
// device works without the defaults.
TEST(StoreUsers, AnOpenThatCannotWriteItsDefaultsSaysSo)
{
    std::string out;
    ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >" + krvtest::TestDir() + "/krvreg.out 2>&1").c_str()), 0);
    reg::ReloadStorePath();
    krvtest::WriteDevice("POSPrinter", "Printer1",
                         {{"PrinterType", "9"}, {"Port", "COM1"}, {"Protocol", "DTR"}, {"Baudrate", "9600"},
                          {"Parity", "NONE"}});
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, krvtest::kServiceRoot + "POSPrinter\\Printer1\\Trace", &key),
              reg::kOk);
    reg::SetString(key, "Level", "1");
    reg::SetString(key, "FileName", krvtest::TestDir() + "/trace.log");
    reg::SetString(key, "DebugView", "1");
    reg::CloseKey(key);
    const std::string store = reg::StorePath();
    fs::remove(store + ".lock");
    fs::create_symlink("/proc/krv-none/lock", store + ".lock"); // never followed: the lock cannot be had

    std::string debug;
    {
        krvtest::DebugCapture capture;
        opos::PosPrinter printer;
        EXPECT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        printer.Close();
        debug = capture.Text();
    }
    plat::FreeUnusedLibraries();
    fs::remove(store + ".lock");
    EXPECT_EQ(DeviceValue("Printer1", "CommTimeout"), "<missing>");
    EXPECT_NE(debug.find(" : OpenService: the registry store " + store + " cannot be written (" + store +
                         ".lock: a symbolic link, not followed: the lock must be a regular file (remove the link)): "
                         "the entry's missing defaults are not written back ("),
              std::string::npos)
        << debug;
    EXPECT_NE(debug.find("writes failed); the device works without them ^"), std::string::npos) << debug;
}

} // namespace

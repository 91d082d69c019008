// The example program print_line, run as a new user runs it: what it says when a step fails must
// name the reason, not only the OPOS code.
#include "platform/devices.h"
#include "platform/registry.h"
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
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kLibrary = fs::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";
const std::string kPrintLine = std::string(KRV_BINARY_DIR) + "/print_line";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Said {
    int status;
    std::string said;
};

// print_line `args` with `env` before it; its exit status and what it wrote.
Said PrintLine(const std::string& args, const std::string& env = "")
{
    const std::string out = krvtest::TestDir() + "/print_line.out";
    const int raw = std::system((env + " " + kPrintLine + " " + args + " >" + out + " 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out)};
}

// The library registered in the store.
void RegisterTheLibrary()
{
    ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
    plat::reg::ReloadStorePath();
}

// Printer1's entry in the store, a serial printer on `port`.
void PrinterOn(const char* port)
{
    krvtest::WriteDevice("POSPrinter", "Printer1",
                         {{"Protocol", "DTR"}, {"Port", port}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                          {"PrinterType", "9"}});
}

// The library registered and Printer1's entry in the store, its port COM7 a link to nothing (removed
// by the test).
void PrinterOnADeadPort()
{
    ASSERT_NO_FATAL_FAILURE(RegisterTheLibrary());
    PrinterOn("COM7");
    const std::string devices = plat::DevicesFolder();
    ASSERT_EQ(symlink((devices + "/nothing-here").c_str(), (devices + "/com7").c_str()), 0);
}

// The printer's port is a link to nothing: the claim fails with 111, and print_line says why, as
// the port's open traced it (the COM name, the device the link names, the system's reason). With
// $KRV_DEBUG_OUTPUT set the trace goes there, and print_line says where to look.
TEST(PrintLine, AClaimThatFailsNamesThePortsReason)
{
    ASSERT_NO_FATAL_FAILURE(PrinterOnADeadPort());
    const std::string devices = plat::DevicesFolder();
    const std::string nowhere = devices + "/nothing-here";

    Said r = PrintLine("Printer1 hello");
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("print_line: ClaimDevice answered 111 OPOS_E_FAILURE (extended 0)\n"), std::string::npos)
        << r.said;
    EXPECT_NE(r.said.find("RS232 open failed: COM7 at " + devices + "/com7 (" + nowhere +
                          "): No such file or directory"),
              std::string::npos)
        << r.said;

    const std::string debug = krvtest::TestDir() + "/debug.out";
    r = PrintLine("Printer1 hello", "KRV_DEBUG_OUTPUT=" + debug);
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("the service's trace of it is in the debugger output ($KRV_DEBUG_OUTPUT)"), std::string::npos)
        << r.said;
    EXPECT_NE(ReadFile(debug).find("RS232 open failed: COM7"), std::string::npos);
    fs::remove(devices + "/com7");
}

// `folder`, made, with printer1.log in it a link to elsewhere.log there (which is not): a name that
// the service never writes as its trace file. The link's name.
std::string LinkedTraceFile(const std::string& folder)
{
    fs::create_directories(folder);
    const std::string link = folder + "/printer1.log";
    EXPECT_EQ(symlink((folder + "/elsewhere.log").c_str(), link.c_str()), 0) << link;
    return link;
}

// The device entry's Trace key names a file that the service does not write (here a link, which a
// trace file never is): print_line prints the service's reason, instead of suggesting the Trace key
// that is there, and the claim's failure still says what it says.
TEST(PrintLine, ATraceFileNotWrittenIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(PrinterOnADeadPort());
    const std::string devices = plat::DevicesFolder();
    const std::string logs = krvtest::TestDir() + "/print-line-logs";
    const std::string link = LinkedTraceFile(logs);
    plat::reg::HKey key = 0;
    ASSERT_EQ(plat::reg::CreateKey(plat::reg::kLocalMachine,
                                   "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1\\Trace", &key),
              plat::reg::kOk);
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"Level", "1"},
                                     {"FileName", link},
                                     {"DebugView", "0"},
                                     {"Topics", "!ALL"}})
        ASSERT_EQ(plat::reg::SetString(key, name, text), plat::reg::kOk);
    plat::reg::CloseKey(key);

    const Said r = PrintLine("Printer1 hello");
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(
        r.said.find("print_line: the device entry's Trace key asks for a trace file, and none is written:\n"
                    "    OPOS-Service:POSPrinter/Printer1: no trace file: " +
                    link + ": a symbolic link, not followed\n"),
        std::string::npos)
        << r.said;
    EXPECT_NE(r.said.find("print_line: ClaimDevice answered 111 OPOS_E_FAILURE (extended 0)\n"),
              std::string::npos)
        << r.said;
    EXPECT_EQ(r.said.find("a Trace key in the device entry writes"), std::string::npos) << r.said;
    EXPECT_FALSE(fs::exists(logs + "/elsewhere.log"));
    fs::remove(devices + "/com7");
}

// The shipped trace entry (share/krv/trace.reg) on Printer1, its file in the test's folder.
void TraceIntoAFile(const std::string& log)
{
    const std::string entry = std::string(KRV_SOURCE_DIR) + "/share/krv/trace.reg";
    ASSERT_EQ(std::system((kKrvreg + " --import " + entry + " >/dev/null 2>&1").c_str()), 0);
    plat::reg::HKey key = 0;
    ASSERT_EQ(plat::reg::OpenKey(plat::reg::kLocalMachine,
                                 "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1\\Trace", &key),
              plat::reg::kOk);
    EXPECT_EQ(plat::reg::SetString(key, "FileName", log), plat::reg::kOk);
    plat::reg::CloseKey(key);
}

// With the shipped trace entry (to the file only) and no simulator: print_line names the trace
// file and shows the error lines the failed step wrote into it, the missing link first, and
// suggests no Trace key, for there is one. What earlier steps wrote into the file is not shown
// again. Without a Trace key, the key is suggested.
TEST(PrintLine, AFailureTracedIntoAFileIsShownFromIt)
{
    ASSERT_NO_FATAL_FAILURE(RegisterTheLibrary());
    const std::string devices = plat::DevicesFolder();
    const std::string logs = krvtest::TestDir() + "/print-line-trace";
    fs::create_directories(logs);
    const std::string log = logs + "/printer1.log";
    const std::string debug = logs + "/debug.out";
    const std::string inTheFile =
        "print_line: its last error lines in the service's trace file " + log + ":\n";
    const std::string noLink = "Get : RS232 open failed: COM200: no link com200 in " + devices +
                               " (a simulator or a real device's link makes it), and its fallback "
                               "/dev/ttyS199: No such file or directory\n";
    const struct {
        const char* what;
        const char* port;
        std::string env;
        std::vector<std::string> says;
        std::string notSaid;
    } cases[] = {
        {"a claim without its simulator", "COM200", "",
         {"print_line: ClaimDevice answered 111 OPOS_E_FAILURE (extended 0)\n" + inTheFile, noLink,
          "Claim ret=111"},
         ""},
        {"the same with the debugger output elsewhere", "COM200", "KRV_DEBUG_OUTPUT=" + debug,
         {"print_line: ClaimDevice answered 111 OPOS_E_FAILURE (extended 0)\n" + inTheFile, noLink},
         ""},
        {"an open that fails", "COM0", "",
         {"print_line: Open(\"Printer1\") answered 104 OPOS_E_NOSERVICE (OpenResult 306 "
          "OPOS_OR_FAILEDOPEN): the service did not open\n" +
              inTheFile,
          "ConfigCom: incorrect value (Port!=[COM1-COM256])\n"},
         "RS232"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterOn(c.port);
        ASSERT_NO_FATAL_FAILURE(TraceIntoAFile(log));
        const Said r = PrintLine("Printer1 hello", c.env);
        EXPECT_EQ(r.status, 1) << r.said;
        for (const std::string& part : c.says)
            EXPECT_NE(r.said.find(part), std::string::npos) << part << "\nin:\n" << r.said;
        EXPECT_EQ(r.said.find("a Trace key in the device entry"), std::string::npos) << r.said;
        EXPECT_EQ(r.said.find("turns it on"), std::string::npos) << r.said;
        if (!c.notSaid.empty()) {
            EXPECT_EQ(r.said.find(c.notSaid), std::string::npos) << r.said;
        }
    }

    // no Trace key: the trace went to the debugger output, and a Trace key is what writes a file
    PrinterOn("COM200");
    const Said r = PrintLine("Printer1 hello", "KRV_DEBUG_OUTPUT=" + debug);
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("print_line: the service's trace of it is in the debugger output "
                          "($KRV_DEBUG_OUTPUT); a Trace key in the device entry writes it to a file (see "
                          "docs/devices.md)\n"),
              std::string::npos)
        << r.said;
    EXPECT_EQ(r.said.find(log), std::string::npos) << r.said;
}

// The shipped trace entry (to the file only) names a file that is not written, and no simulator
// runs: print_line says both causes, the trace file's refusal and the port's own reason, which the
// service says on the debugger output for want of its file.
TEST(PrintLine, ARefusedTraceFileAndAFailedClaimAreBothSaid)
{
    ASSERT_NO_FATAL_FAILURE(RegisterTheLibrary());
    const std::string devices = plat::DevicesFolder();
    const std::string logs = krvtest::TestDir() + "/print-line-refused";
    const std::string link = LinkedTraceFile(logs);
    const std::string missing = logs + "/missing/printer1.log";
    const struct {
        const char* what;
        std::string file;
        std::string why;
    } cases[] = {
        {"a link", link, link + ": a symbolic link, not followed\n"},
        {"a missing folder", missing,
         "ERROR in file '" + missing + "':open file error: " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterOn("COM200");
        ASSERT_NO_FATAL_FAILURE(TraceIntoAFile(c.file));
        const Said r = PrintLine("Printer1 hello");
        EXPECT_EQ(r.status, 1) << r.said;
        for (const std::string& part :
             {"print_line: the device entry's Trace key asks for a trace file, and none is written:\n"
              "    OPOS-Service:POSPrinter/Printer1: no trace file: " + c.why,
              std::string("print_line: ClaimDevice answered 111 OPOS_E_FAILURE (extended 0)\n"
                          "print_line: the service's trace of it says:\n"),
              "Get : RS232 open failed: COM200: no link com200 in " + devices +
                  " (a simulator or a real device's link makes it), and its fallback /dev/ttyS199: No such "
                  "file or directory\n"})
            EXPECT_NE(r.said.find(part), std::string::npos) << part << "\nin:\n" << r.said;
        EXPECT_EQ(r.said.find("traced no error"), std::string::npos) << r.said;
    }
    EXPECT_FALSE(fs::exists(logs + "/elsewhere.log"));
    EXPECT_FALSE(fs::exists(missing));
}

// A user who may not read the store (its folder closed to them, or the file itself) is told that
// the store cannot be read and why, not that it does not exist.
TEST(PrintLine, AStoreTheUserMayNotReadIsSaidToBeUnreadable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    constexpr uid_t kUser = 54331;
    constexpr int kOutOfReach = 77;
    const krvtest::ReachableFolder shared("krv-print-line");
    ASSERT_FALSE(shared.path.empty());
    const std::string logs = shared.path + "/logs";
    ASSERT_TRUE(fs::create_directory(logs));
    fs::permissions(logs, fs::perms::all);

    const struct {
        const char* what;
        fs::perms folder;
        fs::perms file;
    } cases[] = {
        {"its folder closed", fs::perms(0700), fs::perms(0644)},
        {"the file closed", fs::perms(0755), fs::perms(0600)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = shared.path + "/store" + std::to_string(++n);
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string store = folder + "/registry.reg";
        std::ofstream(store) << "Windows Registry Editor Version 5.00\n";
        fs::permissions(store, c.file);
        fs::permissions(folder, c.folder);
        const std::string log = logs + "/" + std::to_string(n) + ".out";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0)
                _exit(10);
            if (access(kPrintLine.c_str(), X_OK) != 0)
                _exit(kOutOfReach);
            setenv("KRV_REGISTRY", store.c_str(), 1);
            const int raw = std::system((kPrintLine + " Printer1 >" + log + " 2>&1").c_str());
            _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 20);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfReach)
            GTEST_SKIP() << "the build folder is out of other users' reach";
        const std::string said = ReadFile(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": " << said;
        EXPECT_NE(said.find("the registry store " + store + " cannot be read: Permission denied"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("does not exist"), std::string::npos) << said;
    }
}

} // namespace

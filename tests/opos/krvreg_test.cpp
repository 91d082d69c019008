// The registration tool, run as a program against this test's registry store.
#include "platform/activation.h"
#include "platform/registry_text.h"
#include "tests/opos/opos_fixture.h"
#include "tests/support/isolate.h"
#include "tests/support/registry_entries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

using namespace plat;

namespace {

// KRV_BINARY_DIR has to be a string literal supplied by the build. The tool runs as a separate
// process, so what it shares with these tests is files: the registry store, the .reg texts and the
// captured output.
const std::string kTool = std::string(KRV_BINARY_DIR) + "/krvreg";

struct ToolRun
{
    // The tool's exit status, or -1 when the shell that ran it did not exit normally.
    int status;
    // Standard output and standard error merged into one text, so a test that must tell them apart
    // cannot use Krvreg().
    std::string out;
};

// Runs krvreg with `args` (a shell word list); `env` goes before it.
ToolRun Krvreg(const std::string& args, const std::string& env = "")
{
    // Each run overwrites the same output file, so the text has to be read back before the next
    // call; the returned ToolRun holds its own copy.
    const std::string outFile = krvtest::TestDir() + "/krvreg.out";
    // The shell parses this line: `env` in front acts as an assignment for this one command, such
    // as KRV_REGISTRY=/x/r.reg, and leaves the test's own environment as it was. Nothing is
    // quoted, so a path with a space would split into two arguments.
    const std::string command = env + " " + kTool + " " + args + " >" + outFile + " 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    // WEXITSTATUS means something only after a normal exit. If system() itself fails it returns
    // -1, which is no normal exit either, and -1 equals none of the statuses the tests expect (0,
    // 1 and 2).
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

// True only if the whole chain resolves: ProgID to CLSID, CLSID to server path, and that path is
// the test's service module. The order matters, since the second call reads the clsid that the
// first one fills in. A ProgID that leads to some other library counts as not registered.
bool Registered(const char* progId)
{
    CLSID clsid;
    std::string path;
    return Succeeded(CLSIDFromProgID(progId, &clsid)) && Succeeded(InprocServerPath(clsid, &path)) &&
           path == krvtest::kServiceModule;
}

TEST(Krvreg, RegistersAndUnregistersALibraryInTheStore)
{
    ToolRun r = Krvreg(krvtest::kServiceModule);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("registered"), std::string::npos) << r.out;
    reg::ReloadStorePath(); // another process wrote the store
    EXPECT_TRUE(Registered("KRVTest.Service"));
    EXPECT_TRUE(Registered("KRVTest.Partial"));

    r = Krvreg("-u " + krvtest::kServiceModule);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("unregistered"), std::string::npos) << r.out;
    reg::ReloadStorePath();
    EXPECT_FALSE(Registered("KRVTest.Service"));
    EXPECT_FALSE(Registered("KRVTest.Partial"));
    reg::HKey key = 0;
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "CLSID", &key), reg::kOk) << "the CLSID root stays";
    reg::CloseKey(key);
}

TEST(Krvreg, FailuresExitNonZero)
{
    const std::string text = krvtest::TestDir() + "/text.so";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it. The tests write their other input files in the same way.
    std::ofstream(text) << "not a library\n";
    // Status 2 stands for a command line the tool does not accept, 1 for an accepted command whose
    // work failed. The import into a missing folder passes text.so, which is no registry text, and
    // still expects the message about the folder.
    const struct
    {
        const char* what;
        std::string args;
        std::string env;
        int status;
        // A fragment that must occur somewhere in the merged output, not the whole of it.
        std::string says;
    } cases[] = {
        {"no library", "", "", 2, "usage"},
        {"two libraries", "a.so b.so", "", 2, "usage"},
        {"unknown option", "-x " + krvtest::kServiceModule, "", 2, "usage"},
        {"missing file", krvtest::TestDir() + "/missing.so", "", 1, "cannot load"},
        {"not a library", text, "", 1, "cannot load"},
        // the server's own registration fails: its store cannot be written; the message names the
        // store and the system's reason
        {"store not writable", krvtest::kServiceModule, "KRV_REGISTRY=/proc/registry.reg", 1,
         "DllRegisterServer of " + krvtest::kServiceModule + " failed: 0x80040201 (registry store "
         "/proc/registry.reg: /proc/registry.reg.lock: No such file or directory)"},
        // a missing folder is not made: the tool says what to create
        {"store folder missing", krvtest::kServiceModule, "KRV_REGISTRY=" + krvtest::TestDir() + "/none/r.reg", 1,
         "its folder " + krvtest::TestDir() + "/none does not exist"},
        {"import without a file", "--import", "", 2, "usage"},
        {"import of a missing file", "--import " + krvtest::TestDir() + "/missing.reg", "", 1, "cannot read"},
        {"import into a missing folder", "--import " + text, "KRV_REGISTRY=/nonexistent/r.reg", 1,
         "install -d -o root -g krv -m 2770 /nonexistent"},
        {"list with an argument", "--list x", "", 2, "usage"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Krvreg(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    }
    // Help that was asked for succeeds with 0, while the same usage text after a wrong command
    // line comes with 2.
    const ToolRun help = Krvreg("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: krvreg [-u]"), std::string::npos) << help.out;
    // Checked after the loop because the "store folder missing" case is the one that points the
    // tool at this folder.
    EXPECT_FALSE(std::filesystem::exists(krvtest::TestDir() + "/none")) << "the folder was made";
}

// --import merges a .reg file into the store (what is not in the file stays), --list shows the
// device entries, --export writes the store back as text that imports again.
TEST(Krvreg, ImportsListsAndExportsDeviceEntries)
{
    // The full path with its root, as a .reg file spells it; the reg:: calls take the root as a
    // separate argument and only the rest as the path.
    const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
    {
        // Seeds the store with two values to tell merging from replacing: Kept is absent from the
        // file below and must survive, while Port is in it and must change from COM9 to COM1.
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, krvtest::kServiceRoot + "POSPrinter\\Printer1", &key), reg::kOk);
        ASSERT_EQ(reg::SetString(key, "Kept", "yes"), reg::kOk);
        ASSERT_EQ(reg::SetString(key, "Port", "COM9"), reg::kOk);
        reg::CloseKey(key);
    }
    const std::string file = krvtest::TestDir() + "/devices.reg";
    // Backslashes are escaped twice in values but once in key lines. The drawer's Uses is written
    // with four here, stands as POSPrinter\\Printer1 in the file, and is read back as
    // POSPrinter\Printer1.
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                           "; a printer on COM1 and a drawer beside it\n"
                           "[" << root << "POSPrinter\\Printer1]\n"
                           "@=\"KRV_OPOS.POSPrinter 1.8\"\n\"Port\"=\"COM1\"\n\"PrinterType\"=\"9\"\n\n"
                           "[" << root << "CashDrawer\\Drawer1]\n"
                           "@=\"KRV_OPOS.CashDrawer 1.8\"\n\"Uses\"=\"POSPrinter\\\\Printer1\"\n";
    ToolRun r = Krvreg("--import " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("imported " + file + " into " + krvtest::TestDir() + "/registry.reg"), std::string::npos)
        << r.out;
    reg::ReloadStorePath();
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "Printer1", "Port"), "COM1");
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "Printer1", "Kept"), "yes") << "values not in the file stay";
    EXPECT_EQ(krvtest::ReadDeviceValue("CashDrawer", "Drawer1", "Uses"), "POSPrinter\\Printer1");

    r = Krvreg("--list");
    ASSERT_EQ(r.status, 0) << r.out;
    // A row holds the entry, its default value in quotes, then name=value pairs. PrinterType is
    // expected ahead of Port although the file gives Port first, so the row does not follow the
    // file's order.
    EXPECT_NE(r.out.find("POSPrinter\\Printer1  \"KRV_OPOS.POSPrinter 1.8\"  PrinterType=9  Port=COM1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CashDrawer\\Drawer1  \"KRV_OPOS.CashDrawer 1.8\"  Uses=POSPrinter\\Printer1"),
              std::string::npos)
        << r.out;

    // a malformed file changes nothing and names its line
    const std::string bad = krvtest::TestDir() + "/bad.reg";
    std::ofstream(bad) << "Windows Registry Editor Version 5.00\n[" << root << "POSPrinter\\P2]\n\"Port\"=COM2\n";
    // Taken before the run and compared after the reload, so a rewrite of the store would show
    // even if P2 were absent from it.
    const uint64_t writes = reg::StoreWriteCount();
    r = Krvreg("--import " + bad);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("nothing imported: " + bad + ", line 3"), std::string::npos) << r.out;
    reg::ReloadStorePath();
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "P2", "Port"), "<missing>");
    EXPECT_EQ(reg::StoreWriteCount(), writes);

    // the export is the store's text, and imports into an empty store to the same text
    const std::string exported = krvtest::TestDir() + "/exported.reg";
    r = Krvreg("--export " + exported);
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(exported);
    std::stringstream text;
    text << in.rdbuf();
    std::string store;
    // Produces the expected text in this process, from the store reloaded above, to compare with
    // what the tool wrote to its file.
    ASSERT_EQ(reg::ExportStoreText(&store), reg::kOk);
    EXPECT_EQ(text.str(), store);
    const std::string other = "KRV_REGISTRY=" + krvtest::TestDir() + "/other.reg";
    ASSERT_EQ(Krvreg("--import " + exported, other).status, 0);
    // Without a file name the export goes to standard output. Since r.out also holds standard
    // error and is compared whole, one stray message would break the equality.
    r = Krvreg("--export", other);
    EXPECT_EQ(r.out, store);

    // a new store in a folder its group may write is writable by that group too
    const std::string shared = krvtest::TestDir() + "/shared";
    std::filesystem::create_directory(shared);
    // Set explicitly because the mode from create_directory is cut by the umask. 02770 gives owner
    // and group full access, and its set-group-ID bit makes new files take the folder's group.
    // Under a umask of 022 an ordinary new file would get 0644, without the group write that the
    // expected 0660 has.
    std::filesystem::permissions(shared, std::filesystem::perms(02770));
    ASSERT_EQ(Krvreg("--import " + exported, "KRV_REGISTRY=" + shared + "/registry.reg").status, 0);
    EXPECT_EQ(std::filesystem::status(shared + "/registry.reg").permissions(), std::filesystem::perms(0660));
    const std::string own = krvtest::TestDir() + "/own";
    std::filesystem::create_directory(own);
    // The contrasting case: the group may read this folder but not write to it, so the new store
    // gets 0644 and no group write.
    std::filesystem::permissions(own, std::filesystem::perms(0755));
    ASSERT_EQ(Krvreg("--import " + exported, "KRV_REGISTRY=" + own + "/registry.reg").status, 0);
    EXPECT_EQ(std::filesystem::status(own + "/registry.reg").permissions(), std::filesystem::perms(0644))
        << "a folder of its owner alone";

    // a store without device entries has none to list; a store that does not exist is an error
    const std::string classesOnly = krvtest::TestDir() + "/classes.reg";
    // Gives a store that exists and has a key but no device entry, so that --list succeeds with
    // nothing to show; the missing none.reg below must fail instead.
    std::ofstream(classesOnly) << "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n";
    ASSERT_EQ(Krvreg("--import " + classesOnly, "KRV_REGISTRY=" + krvtest::TestDir() + "/empty.reg").status, 0);
    r = Krvreg("--list", "KRV_REGISTRY=" + krvtest::TestDir() + "/empty.reg");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no device entries in " + krvtest::TestDir() + "/empty.reg"), std::string::npos) << r.out;
    r = Krvreg("--list", "KRV_REGISTRY=" + krvtest::TestDir() + "/none.reg");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("krvreg: the registry store " + krvtest::TestDir() + "/none.reg does not exist"),
              std::string::npos)
        << r.out;
}

// --import removes what a file names for removal: [-KEY] a key with everything below it, "Name"=- a
// value (@=- the default value); what is not there is no error; the file's lines act in their order.
// A whole root is refused, and so is a value under a [-KEY] line: nothing is imported then.
TEST(Krvreg, ImportRemovesTheKeysAndValuesAFileNames)
{
    const std::string dev = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\";
    const std::string header = "Windows Registry Editor Version 5.00\n";
    // The starting store of each case. P1 has a subtree two levels deep, to show that a removal
    // reaches all of it; P2 has a default value and two named ones, to show that removing one
    // leaves the others.
    const std::string setup = header + "[" + dev + "P1]\n@=\"KRV_OPOS.POSPrinter 1.8\"\n\"Port\"=\"COM1\"\n" +
                              "[" + dev + "P1\\Trace]\n\"Level\"=\"3\"\n[" + dev + "P1\\Trace\\Deeper]\n" +
                              "[" + dev + "P2]\n@=\"KRV_OPOS.POSPrinter 1.8\"\n\"Port\"=\"COM2\"\n" +
                              "\"Baudrate\"=\"9600\"\n";
    const struct
    {
        const char* what;
        std::string text;
        int status;
        // Removals count only what the store held, and a key counts once with its subtree: P1 goes
        // with Trace and Deeper as "1 keys, 0 values". The other count includes parent keys: P2
        // alone gives 5 (SOFTWARE, OLEforRetail, ServiceOPOS, POSPrinter, P2). In "removed, then
        // named again" those four parents plus P3, P1, Trace and New make 8; P3 was never in the
        // store, so only Trace counts as removed.
        std::string says;
        // A fragment must be unique to what is removed. P1 and P2 share the same default value, so
        // the case that deletes P2's looks for it together with the following Port line, which
        // ends in COM2.
        std::vector<std::string> gone; // from the exported store
        // The closing bracket in "P1]" matches that key's own line and not "P1\Trace]". For
        // refused imports these fragments show that the earlier contents are still there.
        std::vector<std::string> kept;
        // Left empty by the cases that do not compare the listing; the loop then checks only that
        // --list succeeds.
        std::string listed = ""; // a line of --list
    } cases[] = {
        {"a key with its subkeys", "[-" + dev + "P1]\n", 0, "removed 1 keys, 0 values",
         {"P1]", "P1\\Trace", "\"Level\"", "COM1"}, {"P2]", "COM2", "\"Baudrate\"=\"9600\""},
         "  POSPrinter\\P2  \"KRV_OPOS.POSPrinter 1.8\"  Port=COM2  Baudrate=9600\n"},
        {"a value", "[" + dev + "P2]\n\"Baudrate\"=-\n", 0, "removed 0 keys, 1 values",
         {"\"Baudrate\""}, {"P1]", "P2]", "\"Port\"=\"COM2\""},
         "  POSPrinter\\P1  \"KRV_OPOS.POSPrinter 1.8\"  Port=COM1\n"
         "  POSPrinter\\P2  \"KRV_OPOS.POSPrinter 1.8\"  Port=COM2\n"},
        {"the default value, in another letter case", "[" + dev + "p2]\n@=-\n\"PORT\"=-\n", 0,
         "removed 0 keys, 2 values", {"@=\"KRV_OPOS.POSPrinter 1.8\"\n\"Port\"=\"COM2\"", "COM2"},
         {"P2]", "\"Baudrate\""}},
        {"an absent key and an absent value", "[-" + dev + "Absent]\n[-HKEY_LOCAL_MACHINE\\Nowhere\\Deep]\n[" +
         dev + "P2]\n\"Absent\"=-\n", 0, "(5 keys, 0 values)\n", {"Absent", "Nowhere"}, {"P1]", "P2]", "COM2"}},
        {"removed, then named again", "[" + dev + "P3]\n\"Port\"=\"COM3\"\n[-" + dev + "P3]\n[" + dev +
         "P3]\n\"Baudrate\"=\"19200\"\n[-" + dev + "P1\\Trace]\n[" + dev + "P1\\Trace\\New]\n", 0,
         "(8 keys, 1 values; removed 1 keys, 0 values)", {"COM3", "\"Level\"", "Deeper"},
         {"P3]\n\"Baudrate\"=\"19200\"", "P1\\Trace\\New]"}},
        {"a whole root", "[-HKEY_LOCAL_MACHINE]\n", 1,
         "line 2: [-HKEY_LOCAL_MACHINE] would remove a whole root key: name a key below it", {},
         {"P1]", "P2]", "COM2"}},
        {"a value under a removed key", "[-" + dev + "P2]\n\"Port\"=\"COM4\"\n", 1,
         "line 3: a value stands under a [-key] line, which removes its key", {"COM4"}, {"P2]"}},
        {"an unknown root", "[-HKEY_CURRENT_USER\\Software]\n", 1, "unknown root key \"HKEY_CURRENT_USER\"", {},
         {"P2]"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A numbered store for each case, removal1.reg onwards, keeps one case's removals from
        // reaching the next. The two input files are simply overwritten.
        const std::string store = "KRV_REGISTRY=" + krvtest::TestDir() + "/removal" + std::to_string(++n) + ".reg";
        const std::string setupFile = krvtest::TestDir() + "/setup.reg";
        const std::string file = krvtest::TestDir() + "/removal.reg";
        std::ofstream(setupFile) << setup;
        std::ofstream(file) << header << c.text;
        ASSERT_EQ(Krvreg("--import " + setupFile, store).status, 0) << c.what;
        const ToolRun r = Krvreg("--import " + file, store);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
        const ToolRun exported = Krvreg("--export", store);
        for (const std::string& text : c.gone)
            EXPECT_EQ(exported.out.find(text), std::string::npos) << c.what << ": " << text << " in\n" << exported.out;
        for (const std::string& text : c.kept)
            EXPECT_NE(exported.out.find(text), std::string::npos) << c.what << ": no " << text << " in\n" << exported.out;
        const ToolRun listed = Krvreg("--list", store);
        // Holds for refused imports too, as P2 stays in every case and there is a device entry to
        // list.
        EXPECT_EQ(listed.status, 0) << c.what << ": " << listed.out;
        if (!c.listed.empty()) {
            // substr(13) drops "KRV_REGISTRY=", which is 13 characters, and leaves the store's
            // path. The expected rows must follow the heading directly and end in a newline, so
            // neither an entry left in front of them nor a removed value at the end of a row goes
            // unnoticed.
            EXPECT_NE(listed.out.find("entries in " + store.substr(13) + ":\n" + c.listed), std::string::npos)
                << c.what << ":\n" << listed.out;
        }
    }
}

// --import warns on standard error, naming the file and the line, of what the services will not read:
// a value name under a device entry (its Trace key, a printer's station and font keys) that no service
// of its class reads, with the nearest name when one is near, and a number or real that does not
// parse. The import goes on: status 0, and the value is in the store. Known names, numbers that parse
// and keys that no service reads give no warning.
TEST(Krvreg, ImportWarnsOfValuesTheServicesDoNotRead)
{
    const std::string dev = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
    // Cases with text in `says` expect exactly one warning, the others none. They all import into
    // the same store, where a misspelt name from an early case remains; later cases on P1 still
    // expect silence, so warnings concern the imported file and not the store.
    const struct
    {
        const char* what;
        std::string key;   // below ServiceOPOS
        std::string value; // the value line
        // In the escape case the tool must print the control character as the visible text \x1B,
        // so that a terminal showing the warning does not act on it.
        std::string says;  // after "krvreg: FILE:3: ", or "" for no warning
    } cases[] = {
        {"a misspelt name", "POSPrinter\\P1", "\"Baudrat\"=\"9600\"",
         "no POSPrinter service reads \"Baudrat\": did you mean \"Baudrate\"?"},
        {"two letters swapped, in a Trace key", "POSPrinter\\P1\\Trace", "\"Levle\"=\"3\"",
         "no POSPrinter service reads \"Levle\" in its Trace key: did you mean \"Level\"?"},
        {"a name near none", "CashDrawer\\D1", "\"Frobnicate\"=\"1\"", "no CashDrawer service reads \"Frobnicate\""},
        {"a name of another class", "MICR\\M1", "\"PulseOnTime\"=\"50\"", "no MICR service reads \"PulseOnTime\""},
        {"a letter O for a zero", "POSPrinter\\P1", "\"Baudrate\"=\"96OO\"",
         "\"Baudrate\"=\"96OO\" is no number: numbers are decimal text, such as \"9600\""},
        {"a number with a unit", "CheckScanner\\S1", "\"ConnectionTimeout\"=\"20 s\"",
         "\"ConnectionTimeout\"=\"20 s\" is no number: numbers are decimal text, such as \"9600\""},
        {"a real with two points, in a station key", "POSPrinter\\P1\\Receipt", "\"DotWidth_Mm\"=\"0.1.2\"",
         "\"DotWidth_Mm\"=\"0.1.2\" is no real number: real numbers are decimal text, such as \"0.125\""},
        {"a font key", "POSPrinter\\P1\\Slip\\Compressed", "\"SidewaysLineFeedUnit\"=\"3\"",
         "no POSPrinter service reads \"SidewaysLineFeedUnit\" in its Slip\\Compressed key: did you mean "
         "\"SidewaysLineFeedUnits\"?"},
        {"a terminal's escape in a name and a value", "POSPrinter\\P1\\Trace", "\"Lev\x1b[2Jel\"=\"\x1b[2J\"",
         "no POSPrinter service reads \"Lev\\x1B[2Jel\" in its Trace key"},
        {"a right name and number", "POSPrinter\\P1", "\"Baudrate\"=\"9600\"", ""},
        {"another letter case and a sign", "POSPrinter\\P1", "\"minclaimtimeoutvalue\"=\" -5 \"", ""},
        {"a real", "POSPrinter\\P1\\GenericStation", "\"DotHeight_Mm\"=\"1.25e-1\"", ""},
        {"a text that looks like no number", "POSPrinter\\P1", "\"Port\"=\"COM1\"", ""},
        {"the default value", "CashDrawer\\D1", "@=\"KRV_OPOS.CashDrawer 1.8\"", ""},
        {"bytes", "MICR\\M1", "\"CmdInitiateMicr\"=hex:1b,49", ""},
        {"a class key", "POSPrinter", "\"Anything\"=\"1\"", ""},
        {"a key no service reads", "POSPrinter\\P1\\Notes", "\"Anything\"=\"x\"", ""},
        {"a class no service has", "LineDisplay\\L1", "\"Anything\"=\"x\"", ""},
    };
    for (const auto& c : cases) {
        const std::string file = krvtest::TestDir() + "/warn.reg";
        std::ofstream(file) << "Windows Registry Editor Version 5.00\n[" << dev << c.key << "]\n" << c.value << "\n";
        const std::string out = krvtest::TestDir() + "/warn.out";
        const std::string err = krvtest::TestDir() + "/warn.err";
        // Runs the tool directly because Krvreg() merges the two streams, and here the warning
        // must be on standard error while the success message stays on standard output.
        const int raw = std::system((kTool + " --import " + file + " >" + out + " 2>" + err).c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.what;
        std::ifstream outIn(out);
        std::ifstream errIn(err);
        std::stringstream said;
        std::stringstream warned;
        said << outIn.rdbuf();
        // Inserting an empty file's buffer sets the stream's fail bit, but str() still returns "",
        // which is what the cases without a warning compare with.
        warned << errIn.rdbuf();
        EXPECT_TRUE(said.str().starts_with("krvreg: imported " + file)) << c.what << ": " << said.str();
        // The whole stream is compared, not a fragment: a second warning, or a suggestion added
        // for "Frobnicate", which is near no known name, would fail.
        EXPECT_EQ(warned.str(), c.says.empty() ? "" : "krvreg: " + file + ":3: " + c.says + "\n") << c.what;
        const ToolRun exported = Krvreg("--export");
        // Cuts the value line at its first '=' to get the name as exported: "Baudrat"="9600" gives
        // "Baudrat" with both quotes, which does not match "Baudrate". For the default value it
        // gives @.
        EXPECT_NE(exported.out.find(c.value.substr(0, c.value.find('='))), std::string::npos)
            << c.what << ": not imported";
    }
}

} // namespace

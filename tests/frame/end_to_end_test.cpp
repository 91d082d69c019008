// The way an application reaches the library: krvreg registers libkrv.so in the store, a control
// object finds its device entry, creates the service object by the ProgID there and talks to it by
// member name through IDispatch; the printer's port is the simulator's pseudo-terminal. After the
// last release the library is unloaded, and after krvreg -u the ProgID leads nowhere.
#include "com/config_names.h"
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/registry_entries.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";
using krvtest::kServiceRoot;
using krvtest::WriteDevice;

// The printer types the open accepts, in the column order of the open's golden table.
constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};

bool StillLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Runs krvreg with `args`; its exit status, its output in *out.
int Krvreg(const std::string& args, std::string* out)
{
    const std::string outFile = krvtest::TestDir() + "/krvreg.out";
    const int raw = std::system((kKrvreg + " " + args + " >" + outFile + " 2>&1").c_str());
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Printer1 on COM5 (the simulator's pseudo-terminal) with nothing else but its printer type: the
// entry from which the open's golden table was made.
void WritePrinter(int32_t type)
{
    WriteDevice("POSPrinter", "Printer1",
                {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                 {"PrinterType", std::to_string(type)}});
}

std::string Stamp(const std::string& deviceClass, const std::string& name)
{
    reg::HKey key = 0;
    std::string service;
    if (reg::OpenKey(reg::kLocalMachine, kServiceRoot + deviceClass + "\\" + name, &key) == reg::kOk) {
        reg::GetString(key, "Service", &service);
        reg::CloseKey(key);
    }
    return service;
}

// What the open of each printer type leaves in its properties, from the open's golden table: the
// numbers by name (one column per type) and the texts of each type.
struct OpenGolden {
    std::map<std::string, std::vector<long>> numbers;
    std::map<int32_t, std::map<std::string, std::string>> texts;
};

OpenGolden ReadOpenGolden()
{
    OpenGolden g;
    std::ifstream in(std::string(KRV_SOURCE_DIR) + "/tests/prtopen/golden/open_types.txt");
    EXPECT_TRUE(in) << "the open's golden table is missing";
    std::string line;
    int32_t type = -1;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '[' || line[0] == ' ')
            continue;
        if (line.rfind("==== type ", 0) == 0) {
            type = std::stoi(line.substr(10));
            continue;
        }
        if (type < 0) {
            std::istringstream row(line);
            std::string name;
            row >> name;
            long v = 0;
            while (row >> v)
                g.numbers[name].push_back(v);
            continue;
        }
        const size_t eq = line.find("=\"");
        if (eq != std::string::npos && line.back() == '"')
            g.texts[type][line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    return g;
}

std::u16string U16(const std::string& s)
{
    return std::u16string(s.begin(), s.end()); // the golden texts are ASCII
}

class EndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_sim.AddPty(5).empty()) << "no pseudo-terminal for COM5";
        WritePrinter(0);
        for (auto [cls, name] : {std::pair<const char*, const char*>{"CashDrawer", "Drawer1"},
                                 {"MICR", "MICR1"},
                                 {"CheckScanner", "Scanner1"}})
            WriteDevice(cls, name, {{"Uses", "POSPrinter\\Printer1"}});
        std::string said;
        ASSERT_EQ(Krvreg(kLibrary, &said), 0) << said;
        EXPECT_NE(said.find("registered " + kLibrary), std::string::npos) << said;
        reg::ReloadStorePath(); // another process wrote the store
        EXPECT_EQ(Stamp("POSPrinter", "Printer1"), kLibrary);
        EXPECT_EQ(Stamp("CheckScanner", "Scanner1"), kLibrary);
    }

    // Every control object is gone: the library leaves the process, and once unregistered its
    // ProgID leads nowhere.
    void ExpectUnloadedAndUnregistered()
    {
        EXPECT_EQ(plat::FreeUnusedLibraries(), 1u);
        EXPECT_FALSE(StillLoaded(kLibrary)) << "the library stays mapped after its last release";
        std::string said;
        ASSERT_EQ(Krvreg("-u " + kLibrary, &said), 0) << said;
        reg::ReloadStorePath();
        EXPECT_EQ(Stamp("POSPrinter", "Printer1"), "");
        opos::PosPrinter printer;
        EXPECT_EQ(printer.Open("Printer1"), OPOS_E_NOSERVICE) << "the ProgID is gone";
        EXPECT_EQ(printer.OpenResult(), opos::OPOS_OR_REGPROGID);
    }

    sim::Simulator m_sim;
};

// Every printer type opens through its control object and answers, by name, what its open set:
// the capabilities and open-state properties against the open's golden table (the control's names
// and index numbers are its own, so a property answered under a wrong index shows here).
TEST_F(EndToEnd, ThePrinterOpensAndAnswersItsPropertiesByName)
{
    const OpenGolden golden = ReadOpenGolden();
    ASSERT_FALSE(golden.numbers.empty());
    // Answered only once claimed (DeviceEnabled) or enabled (CharacterSet): the caller's 0 while open.
    const std::set<std::string> gated = {"DeviceEnabled", "CharacterSet"};
    // Recomputed from the page, which this library does not do yet: 0 with ResultCode 111.
    const std::set<std::string> pageMode = {"PageModeDescriptor", "PageModePrintDirection", "PageModeArea",
                                            "PageModePrintArea"};
    {
        opos::PosPrinter printer;
        EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
        EXPECT_EQ(printer.GetPropertyString("DeviceDescription"), u"");
        EXPECT_EQ(printer.ResultCode(), OPOS_E_CLOSED);

        size_t checked = 0;
        for (size_t column = 0; column < std::size(kTypes); ++column) {
            const int32_t type = kTypes[column];
            SCOPED_TRACE(testing::Message() << "printer type " << type);
            WritePrinter(type);
            ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
            EXPECT_EQ(printer.OpenResult(), OPOS_SUCCESS);
            EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
            EXPECT_EQ(printer.State(), OPOS_S_IDLE);
            EXPECT_EQ(printer.GetPropertyString("DeviceDescription"), u"KRV POSPrinter");
            EXPECT_EQ(printer.GetPropertyString("DeviceName"), u"PRINTER1");
            EXPECT_EQ(printer.GetPropertyNumber("CapRecPresent"), 1);
            EXPECT_EQ(printer.GetPropertyNumber("ServiceObjectVersion"), 1014121);

            for (const auto& [name, values] : golden.numbers) {
                if (printer.PropertyIndex(name) < 0 || pageMode.count(name))
                    continue;
                SCOPED_TRACE(name);
                ASSERT_EQ(values.size(), std::size(kTypes));
                EXPECT_EQ(printer.GetPropertyNumber(name), gated.count(name) ? 0 : values[column]);
                ++checked;
            }
            const auto& texts = golden.texts.at(type);
            for (const auto& [name, text] : texts) {
                if (printer.PropertyIndex(name) < 0 || pageMode.count(name))
                    continue;
                EXPECT_EQ(printer.GetPropertyString(name), U16(text)) << name;
                ++checked;
            }
            // ResultCode as the service leaves it (the control reads the service's once a method
            // went there): a getter leaves it, the page-mode capabilities and properties set it to
            // 0, and a page size without a page-mode station is refused.
            EXPECT_EQ(printer.ClearInput(), OPOS_E_ILLEGAL); // a printer has no input
            EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
            EXPECT_EQ(printer.GetPropertyNumber("CapRecPresent"), 1);
            EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
            EXPECT_EQ(printer.GetPropertyNumber("CapSlpPageMode"), golden.numbers.at("CapSlpPageMode")[column]);
            EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
            EXPECT_EQ(printer.ClearInput(), OPOS_E_ILLEGAL);
            EXPECT_EQ(printer.GetPropertyNumber("PageModeDescriptor"), 0);
            EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
            EXPECT_EQ(printer.GetPropertyNumber("CapRecPageMode"), golden.numbers.at("CapRecPageMode")[column]);
            EXPECT_EQ(printer.GetPropertyString("PageModeArea"), u"");
            EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);

            EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
            EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
            EXPECT_EQ(printer.GetPropertyNumber("CapRecPresent"), 0);
            EXPECT_EQ(printer.ResultCode(), OPOS_E_CLOSED);
            EXPECT_TRUE(StillLoaded(kLibrary));
        }
        EXPECT_GT(checked, std::size(kTypes) * 80) << "the golden table was not read";
    }
    EXPECT_TRUE(m_sim.Received().empty()) << "open and close leave the printer alone (its port is the claim's)";
    ExpectUnloadedAndUnregistered();
}

// The cash drawer, MICR and check scanner entries that use Printer1 reach their service objects
// in the same library, beside the open printer. They open and close without touching the port (their
// device work is in tests/drawer, tests/micr and tests/scanner).
TEST_F(EndToEnd, TheDevicesThatUseThePrinterReachTheirServicesBesideIt)
{
    {
        opos::PosPrinter printer;
        opos::CashDrawer drawer;
        opos::Micr micr;
        opos::CheckScanner scanner;
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(drawer.Open("Drawer1"), OPOS_SUCCESS);
        EXPECT_EQ(drawer.GetPropertyString("DeviceDescription"), u"KRV CashDrawer");
        EXPECT_EQ(drawer.State(), OPOS_S_IDLE);
        EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
        struct Device {
            opos::ControlObject* control;
            const char* name;
        };
        ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        EXPECT_EQ(micr.GetPropertyString("DeviceDescription"), u"KRV MICR");
        EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
        for (const Device d : {Device{&scanner, "Scanner1"}}) {
            SCOPED_TRACE(d.name);
            EXPECT_EQ(d.control->State(), OPOS_S_CLOSED);
            for (int round = 0; round < 2; ++round) { // opened and closed twice the same way
                EXPECT_EQ(d.control->Open(d.name), OPOS_SUCCESS);
                EXPECT_EQ(d.control->GetPropertyString("DeviceDescription"), u"KRV CheckScanner");
                EXPECT_EQ(d.control->State(), OPOS_S_IDLE);
                EXPECT_EQ(d.control->Close(), OPOS_SUCCESS);
                EXPECT_EQ(d.control->State(), OPOS_S_CLOSED);
            }
            EXPECT_EQ(d.control->ClaimDevice(0), OPOS_E_CLOSED);

            // the printer beside it is untouched
            EXPECT_EQ(printer.State(), OPOS_S_IDLE);
            EXPECT_EQ(printer.GetPropertyNumber("CapRecPresent"), 1);
            EXPECT_EQ(printer.GetPropertyString("DeviceDescription"), u"KRV POSPrinter");
        }
        EXPECT_EQ(printer.Close(), OPOS_SUCCESS);

        // with the printer closed they answer the same
        EXPECT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
        EXPECT_EQ(scanner.Open("Scanner1"), OPOS_SUCCESS);
        EXPECT_EQ(scanner.Close(), OPOS_SUCCESS);
        EXPECT_EQ(printer.Open("NoSuchPrinter"), OPOS_E_NOEXIST);
        EXPECT_EQ(printer.OpenResult(), opos::OPOS_OR_REGBADNAME);
        EXPECT_TRUE(StillLoaded(kLibrary));
    }
    EXPECT_TRUE(m_sim.Received().empty());
    ExpectUnloadedAndUnregistered();
}

// What the services read of their device entries is in the tables that krvreg checks an import
// against (com/config_names.h): every value name that an open of each class asks the store for, under
// the entry itself, its Trace key or a printer's station and font keys, for every printer type, with
// a Trace key and a GenericStation key beside the own station keys.
std::mutex g_askedLock;
std::vector<std::pair<std::string, std::string>> g_asked; // key path, value name

void Asked(std::string_view keyPath, std::string_view name)
{
    std::lock_guard<std::mutex> g(g_askedLock);
    g_asked.emplace_back(keyPath, name);
}

TEST_F(EndToEnd, EveryValueTheServicesReadIsInTheTablesThatKrvregChecks)
{
    reg::HKey trace = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, kServiceRoot + "CashDrawer\\Drawer1\\Trace", &trace), reg::kOk);
    EXPECT_EQ(reg::SetString(trace, "Level", "0"), reg::kOk);
    reg::CloseKey(trace);
    reg::WatchValueQueries(&Asked);
    {
        opos::PosPrinter printer;
        for (const bool generic : {false, true}) {
            for (const int32_t type : kTypes) {
                WritePrinter(type);
                reg::HKey key = 0;
                ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, kServiceRoot + "POSPrinter\\Printer1\\Trace", &key),
                          reg::kOk);
                reg::CloseKey(key);
                if (generic) {
                    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine,
                                             kServiceRoot + "POSPrinter\\Printer1\\GenericStation", &key),
                              reg::kOk);
                    reg::CloseKey(key);
                }
                ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS) << type;
                EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
            }
        }
        opos::CashDrawer drawer;
        opos::Micr micr;
        opos::CheckScanner scanner;
        EXPECT_EQ(drawer.Open("Drawer1"), OPOS_SUCCESS);
        EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
        EXPECT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
        EXPECT_EQ(scanner.Open("Scanner1"), OPOS_SUCCESS);
        EXPECT_EQ(scanner.Close(), OPOS_SUCCESS);
    }
    reg::WatchValueQueries(nullptr);
    ExpectUnloadedAndUnregistered();

    std::lock_guard<std::mutex> g(g_askedLock);
    std::set<std::string> checkedKeys;
    size_t checked = 0;
    for (const auto& [path, name] : g_asked) {
        if (!path.starts_with(kServiceRoot) || name.empty())
            continue;
        const std::string below = path.substr(kServiceRoot.size()); // class\device[\subkey]
        const size_t cut = below.find('\\');
        const size_t deviceEnd = below.find('\\', cut + 1);
        ASSERT_NE(cut, std::string::npos) << path;
        const std::string deviceClass = below.substr(0, cut);
        const std::string subkey = deviceEnd == std::string::npos ? "" : below.substr(deviceEnd + 1);
        const ConfigKey* key = nullptr;
        for (const ConfigKey& k : DeviceConfigKeys(deviceClass))
            if (SameConfigName(k.subkey, subkey))
                key = &k;
        ASSERT_TRUE(key) << "no table for the " << deviceClass << " key " << subkey << " (" << name << ")";
        EXPECT_TRUE(FindConfigName(key->tables, name))
            << "the " << deviceClass << " service reads \"" << name << "\" under " << path
            << ", which its tables lack";
        checkedKeys.insert(deviceClass + "\\" + subkey);
        ++checked;
    }
    for (const char* key : {"POSPrinter\\", "POSPrinter\\Trace", "POSPrinter\\Receipt", "POSPrinter\\GenericStation",
                            "POSPrinter\\Receipt\\Normal", "CashDrawer\\", "CashDrawer\\Trace", "MICR\\",
                            "CheckScanner\\"})
        EXPECT_TRUE(checkedKeys.count(key)) << "nothing was read under " << key;
    EXPECT_GT(checked, 200u);
}

} // namespace

// The drawer's configuration: what an entry's values make of the service (connection kind, drawer,
// port, claim name, the settings of each kind), what the open writes back, and the entries it refuses.
#include "devices/SO_DrawerDevice.h"
#include "core/opos.h"
#include "platform/kernel_object.h"
#include "tests/support/registry_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using krvtest::ReadDeviceValue;
using krvtest::WriteDevice;
using Values = std::vector<std::pair<const char*, std::string>>;

// Writes an entry that holds the given values and no settings from an earlier case. The table
// below depends on that: a Uses left over from the case before would turn a plain COM3 drawer into
// one on the printer.
void WriteEntry(const std::string& cls, const std::string& name, const Values& values)
{
    WriteDevice(cls, name, {});
    plat::reg::HKey key = 0;
    // A fatal failure leaves this helper but not the test that called it, which goes on to its
    // open.
    ASSERT_EQ(plat::reg::OpenKey(plat::reg::kLocalMachine, krvtest::kServiceRoot + cls + "\\" + name, &key), plat::reg::kOk);
    for (const auto& [value, text] : values)
        EXPECT_EQ(plat::reg::SetString(key, value, text), plat::reg::kOk);
    plat::reg::CloseKey(key);
}

// A drawer that names this printer takes over its port, so COM5 here is where port 5 and the claim
// names COM41 and COM42 below come from.
const Values kPrinterCom5 = {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"}};

// One entry and what the open should make of it. A refused case gives just the first four members,
// since the loop stops before it looks at the others.
struct Case {
    const char* what;
    Values drawer;
    Values printer; // Printer1's entry beyond its port settings
    int32_t rc;
    // As the cases show: 1 goes through a printer, 2 drives the lines of a COM port, 3 is a
    // CASHDRW port and 4 the emulator.
    int32_t kind = 0;
    int32_t position = 0;
    int32_t port = 0;
    // The name ends in the port number less one, followed by the position: port 5 with drawer 2
    // gives COM42, port 8 with drawer 1 gives COM71. Drawers on the same port and position
    // therefore share a claim.
    const char* claim = "";
    // Further checks on the opened service, or null when the common ones are enough.
    std::function<void(const SO_DrawerDevice&)> more = nullptr;
};

// 120 characters is the first length that counts as missing; 119 are still read.
const std::string k120(120, 'x');
// LOW and 117 blanks make 120 characters. At full length the value is ignored and the drawer opens
// with the default; cut to 119 it is read, is neither HIGH nor LOW because of the blanks, and the
// entry is refused.
const std::string kLow120 = std::string("LOW") + std::string(117, ' ');

TEST(DrawerConfiguration, EntriesMakeTheService)
{
    // The cases run in order, and each rewrites all the entries before it opens a new service, so
    // a row can be added or moved without regard to its neighbours.
    const std::vector<Case> cases = {
        {"only Uses", {{"Uses", "POSPrinter\\Printer1"}}, {}, OPOS_SUCCESS, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) {
             EXPECT_FALSE(d.m_OpenHigh);
             EXPECT_FALSE(d.m_DE69Link);
             EXPECT_EQ(d.m_SingleDeviceOption, 0);
             EXPECT_EQ(d.m_UseUSBAccept, 1);
             EXPECT_EQ(d.m_PulseOnTime, 50);
             EXPECT_FALSE(d.m_UseMinClaimTimeout);
         }},
        {"drawer 2 of the printer", {{"Uses", "POSPrinter\\Printer1"}, {"Position", "2"}}, {}, 0, 1, 2, 5,
         "KRV_OPOS_DRAWER_COM42"},
        {"position 3", {{"Uses", "POSPrinter\\Printer1"}, {"Position", "3"}}, {}, OPOS_E_NOSERVICE},
        {"Uses naming no entry", {{"Uses", "POSPrinter\\Nobody"}}, {}, OPOS_E_NOSERVICE},
        {"the printer's singleDevice 7 and USM", {{"Uses", "POSPrinter\\Printer1"}, {"singleDevice", "7"}},
         {{"singleDevice", "7"}, {"UseUSM", "1"}, {"USBAccept", "0"}}, 0, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) {
             // The drawer's and the printer's entries both say 7, and the option comes out as 1.
             // UseUSM and USBAccept stand in the printer's entry alone, so these two values show
             // that the drawer reads them from there.
             EXPECT_EQ(d.m_SingleDeviceOption, 1);
             EXPECT_EQ(d.m_UseUSM, 1);
             EXPECT_EQ(d.m_UseUSBAccept, 0);
         }},
        {"DE69 at characters 16-19", {{"Uses", "POSPrinter\\ABCDde69"}}, {}, 0, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) { EXPECT_TRUE(d.m_DE69Link); }},
        {"DE69 elsewhere", {{"Uses", "POSPrinter\\DE69ABCD"}}, {}, 0, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) { EXPECT_FALSE(d.m_DE69Link); }},
        {"com3 with the default lines", {{"Port", "com3"}}, {}, 0, 2, 1, 3, "KRV_OPOS_DRAWER_COM21",
         [](const SO_DrawerDevice& d) {
             EXPECT_EQ(d.m_CmdLine, 2);
             EXPECT_EQ(d.m_StatusLine, 2);
             // The default lines run at 9600 baud, while the TxD and CTS case below expects 110.
             EXPECT_EQ(d.m_LineDcb.BaudRate, 9600u);
             EXPECT_EQ(d.CommChannel, 0);
         }},
        {"COM8 TxD CTS", {{"Port", "COM8"}, {"CmdLine", "TxD"}, {"StatusLine", "CTS"}}, {}, 0, 2, 1, 8,
         "KRV_OPOS_DRAWER_COM71",
         [](const SO_DrawerDevice& d) {
             EXPECT_EQ(d.m_CmdLine, 5);
             EXPECT_EQ(d.m_StatusLine, 3);
             EXPECT_EQ(d.m_LineDcb.BaudRate, 110u);
             // The mask 0x32 takes bit 1, the parity check, and bits 4 and 5, the DTR control
             // field. The result 0x10 means parity clear and a DTR field of 1, which is
             // DTR_CONTROL_ENABLE.
             EXPECT_EQ(d.m_LineDcb.Flags & 0x32u, 0x10u) << "parity check off, DTR control on";
         }},
        {"COM9", {{"Port", "COM9"}}, {}, OPOS_E_NOSERVICE},
        {"COM12", {{"Port", "COM12"}}, {}, OPOS_E_NOSERVICE},
        {"COM1x", {{"Port", "COM1x"}}, {}, OPOS_E_NOSERVICE},
        {"CmdLine dtr", {{"Port", "COM3"}, {"CmdLine", "dtr"}}, {}, OPOS_E_NOSERVICE},
        {"StatusLine DCD", {{"Port", "COM3"}, {"StatusLine", "DCD"}}, {}, OPOS_E_NOSERVICE},
        {"CASHDRW2", {{"Port", "CASHDRW2"}}, {}, 0, 3, 2, 2, "KRV_OPOS_DRAWER_COM12",
         [](const SO_DrawerDevice& d) { EXPECT_EQ(d.m_DriverOpenName, "RUDOVAR0"); }},
        {"cashdrw1 with a long driver name", {{"Port", "cashdrw1"}, {"DriverOpenName", std::string(119, 'D')}}, {}, 0, 3, 1,
         1, "KRV_OPOS_DRAWER_COM01",
         [](const SO_DrawerDevice& d) { EXPECT_EQ(d.m_DriverOpenName, std::string(19, 'D')); }},
        {"a driver name of 120 characters counts as missing", {{"Port", "CASHDRW1"}, {"DriverOpenName", k120}}, {}, 0, 3, 1,
         1, "KRV_OPOS_DRAWER_COM01",
         [](const SO_DrawerDevice& d) { EXPECT_EQ(d.m_DriverOpenName, "RUDOVAR0"); }},
        {"CASHDRW3", {{"Port", "CASHDRW3"}}, {}, OPOS_E_NOSERVICE},
        {"neither Uses nor Port", {{"PulseOnTime", "20"}}, {}, OPOS_E_NOSERVICE},
        {"a Port of 120 characters counts as missing", {{"Port", "COM1" + std::string(116, ' ')}}, {}, OPOS_E_NOSERVICE},
        {"EmulatorTest beats Uses", {{"EmulatorTest", "1"}, {"Uses", "POSPrinter\\Printer1"}}, {}, 0, 4, 1, 1,
         "KRV_OPOS_DRAWER_COM01"},
        {"CashDrawer_Open HIGH", {{"Uses", "POSPrinter\\Printer1"}, {"CashDrawer_Open", "HIGH"}}, {}, 0, 1, 1, 5,
         "KRV_OPOS_DRAWER_COM41", [](const SO_DrawerDevice& d) { EXPECT_TRUE(d.m_OpenHigh); }},
        {"CashDrawer_Open high", {{"Uses", "POSPrinter\\Printer1"}, {"CashDrawer_Open", "high"}}, {}, OPOS_E_NOSERVICE},
        {"CashDrawer_Open of 120 characters counts as missing",
         {{"Uses", "POSPrinter\\Printer1"}, {"CashDrawer_Open", kLow120}}, {}, 0, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) { EXPECT_FALSE(d.m_OpenHigh); }},
        {"CashDrawer_Open of 119 characters is read", {{"Uses", "POSPrinter\\Printer1"}, {"CashDrawer_Open", kLow120.substr(0, 119)}},
         {}, OPOS_E_NOSERVICE},
        {"pulse times and minimum claim time-out",
         {{"Uses", "POSPrinter\\Printer1"}, {"PulseOnTime", "300"}, {"PulseOffTime", "20"}, {"MinClaimTimeoutValue", "1000"}},
         {}, 0, 1, 1, 5, "KRV_OPOS_DRAWER_COM41",
         [](const SO_DrawerDevice& d) {
             // Just the low byte of the pulse time is kept: 300 - 256 = 44.
             EXPECT_EQ(d.m_PulseOnTime, 300 & 0xFF);
             EXPECT_EQ(d.m_PulseOffTime, 20);
             // A value of 1000 switches the minimum on. In the first case the entry has none, the
             // default of -5 applies, and it stays off.
             EXPECT_TRUE(d.m_UseMinClaimTimeout);
             EXPECT_EQ(d.m_MinClaimTimeoutValue, 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's printer values come after the port settings and apply to all three printers
        // alike.
        Values printer = kPrinterCom5;
        printer.insert(printer.end(), c.printer.begin(), c.printer.end());
        // These are the printers the cases name in Uses; Nobody is left out on purpose of its
        // case. In POSPrinter\ABCDde69 the first eleven characters are the class and the
        // backslash, ABCD is 12 to 15 and de69 is 16 to 19, so the link is recognised, and in
        // lower case too. In POSPrinter\DE69ABCD the mark sits at 12 to 15 and does not count.
        for (const char* name : {"Printer1", "ABCDde69", "DE69ABCD"})
            WriteEntry("POSPrinter", name, printer);
        WriteEntry("CashDrawer", "Drawer1", c.drawer);
        SO_DrawerDevice d(nullptr);
        // Fatal, because the checks after it make sense only when the open ended as the case says.
        // It ends the whole table, not just this case.
        ASSERT_EQ(d.OpenService("CashDrawer", "Drawer1"), c.rc);
        if (c.rc != OPOS_SUCCESS) {
            EXPECT_EQ(d.State.load(), OPOS_S_CLOSED) << "a refused entry leaves the service closed";
            EXPECT_EQ(d.Claim(0), OPOS_E_CLOSED);
            continue;
        }
        EXPECT_EQ(d.State.load(), OPOS_S_IDLE);
        EXPECT_EQ(d.m_CashDrawerTyp, c.kind);
        EXPECT_EQ(d.m_Position, c.position);
        EXPECT_EQ(d.m_PortNumber, c.port);
        EXPECT_EQ(d.m_ClaimName, c.claim);
        // The OPOS form of a version: major 1, minor 014, build 121.
        EXPECT_EQ(d.ServiceObjectVersion, 1014121);
        // The name was given as Drawer1 and is kept in capitals.
        EXPECT_EQ(d.m_DeviceName, "DRAWER1");
        EXPECT_EQ(d.CapStatus, 1);
        if (c.more)
            c.more(d);
        EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    }
}

// The defaults the open writes back into a bare entry, and those it leaves alone.
TEST(DrawerConfiguration, DefaultsWrittenBack)
{
    WriteEntry("POSPrinter", "Printer1", kPrinterCom5);
    WriteEntry("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    SO_DrawerDevice d(nullptr);
    ASSERT_EQ(d.OpenService("CashDrawer", "Drawer1"), OPOS_SUCCESS);
    // The entry above has nothing but Uses, so these values can come only from the open. The -5 is
    // the default that leaves the minimum claim time-out off.
    const std::map<std::string, std::string> written = {
        {"DeviceDescription", "KRV CashDrawer"}, {"PulseOnTime", "50"}, {"PulseOffTime", "50"},
        {"PollInterval", "100"}, {"StatusDelay", "150"}, {"DisableImmediatePoll", "0"},
        {"BeepAtPrinter", "0"}, {"ConnectedPrinterType", "1"}, {"MinClaimTimeoutValue", "-5"}};
    for (const auto& [name, text] : written)
        EXPECT_EQ(ReadDeviceValue("CashDrawer", "Drawer1", name.c_str()), text) << name;
    // These have defaults or are optional as well, but the open must not add them. A Port or
    // EmulatorTest appearing by itself could change the kind of connection at the next open.
    for (const char* name : {"CashDrawer_Open", "EmulatorTest", "Port", "CmdLine", "StatusLine", "DriverOpenName",
                             "Position", "singleDevice", "USBAccept", "UseUSM"})
        EXPECT_EQ(ReadDeviceValue("CashDrawer", "Drawer1", name), "<missing>") << name;
    // Just its presence is checked, not its content.
    EXPECT_NE(ReadDeviceValue("CashDrawer", "Drawer1", "Service"), "<missing>");
    char text[64] = {};
    // Goes in as the size of the buffer.
    int32_t length = sizeof text;
    d.GetPropertyString(PIDX_DeviceDescription, text, &length);
    EXPECT_STREQ(text, "KRV CashDrawer");
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
}

// Refused opens leave nothing behind; a mended entry opens afterwards; a second open is refused.
TEST(DrawerConfiguration, ReopenAfterARefusal)
{
    WriteEntry("POSPrinter", "Printer1", kPrinterCom5);
    WriteEntry("CashDrawer", "Drawer1", {{"Port", "COM9"}});
    // The same object goes through all the opens below, so anything a refusal left set would spoil
    // the later ones.
    SO_DrawerDevice d(nullptr);
    EXPECT_EQ(d.OpenService("CashDrawer", "Drawer1"), OPOS_E_NOSERVICE);
    EXPECT_EQ(d.OpenService("CashDrawer", std::string(120, 'N').c_str()), OPOS_E_NOSERVICE) << "a path too long";
    // COM4 is within the accepted ports, where COM9 was the first one beyond them.
    WriteEntry("CashDrawer", "Drawer1", {{"Port", "COM4"}});
    EXPECT_EQ(d.OpenService("CashDrawer", "Drawer1"), OPOS_SUCCESS);
    // The refusal leaves the open service as it is: the Close after it still succeeds, and the one
    // after that finds it closed.
    EXPECT_EQ(d.OpenService("CashDrawer", "Drawer1"), OPOS_E_ILLEGAL);
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    EXPECT_EQ(d.Close(), OPOS_E_CLOSED);
}

// Claim and property rules of an open, disabled drawer.
TEST(DrawerConfiguration, ClaimAndPropertyRules)
{
    WriteEntry("POSPrinter", "Printer1", kPrinterCom5);
    WriteEntry("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}, {"MinClaimTimeoutValue", "200"}});
    SO_DrawerDevice d(nullptr);
    ASSERT_EQ(d.OpenService("CashDrawer", "Drawer1"), OPOS_SUCCESS);
    // OPOS knows -1 as waiting for ever and has no meaning for anything lower. With the minimum of
    // 200 set, -2 is accepted all the same.
    EXPECT_EQ(d.Claim(-2), OPOS_SUCCESS) << "the minimum claim time-out replaces it";
    EXPECT_EQ(d.Release(), OPOS_SUCCESS);
    {
        // Another holder of the semaphore: Claim(-1) is bounded by the minimum claim time-out.
        auto other = plat::NamedSemaphore::Create("KRV_OPOS_DRAWER_COM41", 1);
        ASSERT_TRUE(other);
        // Taken on another thread, and joined so that it is certainly held before the drawer
        // tries. The semaphore is not tied to the thread that took it: that thread has ended when
        // the test releases it below.
        std::thread holder([&] { EXPECT_EQ(other->Wait(0), plat::WaitResult::kAcquired); });
        holder.join();
        // Without the minimum this would wait for ever, since the release comes after it on this
        // same thread.
        EXPECT_EQ(d.Claim(-1), OPOS_E_TIMEOUT);
        EXPECT_TRUE(other->Release());
    }
    EXPECT_EQ(d.Claim(0), OPOS_SUCCESS);
    // Claiming again succeeds but is not counted: below, one Release gives the drawer up and a
    // second is refused.
    EXPECT_EQ(d.Claim(0), OPOS_SUCCESS);

    struct Set {
        int32_t index, value, rc;
    };
    // The drawer is claimed but not enabled. 106 is OPOS_E_ILLEGAL, for properties that cannot be
    // set here and for the unknown index 1502; 105 is OPOS_E_DISABLED. FreezeEvents is the one
    // that is accepted.
    for (const Set& s : {Set{PIDX_Claimed, 1, 106}, Set{PIDX_State, 1, 106}, Set{PIDX_CapStatus, 0, 106},
                         Set{PIDX_AutoDisable, 1, 106}, Set{PIDX_BinaryConversion, 1, 106}, Set{1502, 1, 106},
                         Set{PIDX_DataEventEnabled, 1, 105}, Set{PIDX_DrawerOpened, 1, 105}, Set{PIDX_OutputID, 1, 105},
                         Set{PIDX_FreezeEvents, 1, 0}}) {
        d.SetPropertyNumber(s.index, s.value);
        // Read straight after the set, because the next one overwrites it.
        EXPECT_EQ(d.ResultCode.load(), s.rc) << "index " << s.index;
    }
    // A value no property below returns, so an untouched variable can be told from an answer.
    int32_t v = -1;
    d.GetPropertyNumber(1502, &v);
    EXPECT_EQ(v, -1) << "an unknown index leaves the caller's value";
    d.GetPropertyNumber(PIDX_FreezeEvents, &v);
    EXPECT_EQ(v, 1);
    d.GetPropertyNumber(PIDX_DrawerOpened, &v);
    // The variable held 1 from FreezeEvents, so 0 shows that the call wrote it and that the
    // refused set of DrawerOpened changed nothing.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(d.CheckHealth(1), OPOS_E_DISABLED);
    EXPECT_EQ(d.Release(), OPOS_SUCCESS);
    EXPECT_EQ(d.Release(), OPOS_E_ILLEGAL);
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
}

// Three drawers open in one process: only two join the peers; the last opened is current.
TEST(DrawerConfiguration, AtMostTwoDrawersJoinThePeers)
{
    WriteEntry("POSPrinter", "Printer1", kPrinterCom5);
    WriteEntry("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    // All three open the same entry and so have the same claim name. That is no conflict, because
    // the name is taken at Claim and none of them claims.
    SO_DrawerDevice a(nullptr), b(nullptr), c(nullptr);
    for (SO_DrawerDevice* d : {&a, &b, &c})
        ASSERT_EQ(d->OpenService("CashDrawer", "Drawer1"), OPOS_SUCCESS);
    // Each one's registration links the ones registered before it.
    EXPECT_EQ(b.m_PeerList.size(), 1u);
    EXPECT_EQ(c.m_PeerList.size(), 0u) << "the third drawer is not registered";
    for (SO_DrawerDevice* d : {&a, &b, &c})
        EXPECT_EQ(d->Close(), OPOS_SUCCESS);
}

} // namespace

// Control objects against the test service: the closed state, opening by device name through the
// registry, properties by name through their index numbers, methods by name, Close.
#include "opos/devices.h"
#include "tests/opos/opos_fixture.h"

#include <memory>

using namespace opos;
using krvtest::kServiceModule;
using krvtest::StillLoaded;

namespace {

// Opens control objects by device name against the test service and checks what a caller sees:
// returned codes, ResultCode, OpenResult, State and values passed back. The tests follow a
// control's life from closed, through failed and successful opens, properties and methods, to
// Close and destruction. Some also check whether the service library is still in memory, which
// shows whether a service object was given up; there FreeUnusedLibraries has to run before
// StillLoaded can answer no. The fixture adds nothing to its base.
class ControlTest : public krvtest::OposTest
{
};

TEST_F(ControlTest, AClosedControlAnswers101WithoutReachingAService)
{
    PosPrinter printer;
    EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
    EXPECT_FALSE(printer.IsOpen());

    // The lambdas below hold these by reference; their starting values must survive the loop,
    // since a closed control may not write to its in/out arguments.
    int32_t data = 5, firmware = 0;
    std::u16string text = u"in", stats = u"all";
    const struct
    {
        const char* what;
        std::function<int32_t()> call;
    } calls[] = {
        {"Close", [&] { return printer.Close(); }},
        {"Claim", [&] { return printer.Claim(1000); }},
        {"ReleaseDevice", [&] { return printer.ReleaseDevice(); }},
        {"CheckHealth", [&] { return printer.CheckHealth(1); }},
        {"ClearOutput", [&] { return printer.ClearOutput(); }},
        {"DirectIO", [&] { return printer.DirectIO(1, data, text); }},
        {"RetrieveStatistics", [&] { return printer.RetrieveStatistics(stats); }},
        {"CompareFirmwareVersion", [&] { return printer.CompareFirmwareVersion(u"fw.bin", firmware); }},
        {"PrintNormal", [&] { return printer.PrintNormal(2, u"text"); }},
        {"BeginInsertion", [&] { return printer.BeginInsertion(100); }},
    };
    for (const auto& c : calls) {
        printer.SetPropertyNumber("AsyncMode", 1); // leaves 101 too
        EXPECT_EQ(c.call(), OPOS_E_CLOSED) << c.what;
        EXPECT_EQ(printer.ResultCode(), OPOS_E_CLOSED) << c.what;
    }
    EXPECT_EQ(data, 5);
    EXPECT_EQ(text, u"in");
    EXPECT_EQ(stats, u"all");

    EXPECT_EQ(printer.GetPropertyNumber("CapRecBold"), 0);
    EXPECT_EQ(printer.GetPropertyString("DeviceName"), u"");
    EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
    // Version and description belong to the control object itself, so they are answered without a
    // service, unlike the 0 and the empty text above.
    EXPECT_EQ(printer.GetPropertyNumber("ControlObjectVersion"), kControlObjectVersion);
    EXPECT_EQ(printer.GetPropertyString("ControlObjectDescription"), u"OPOS POSPrinter Control Object");
    // Nothing above may have loaded the library, not even for a moment that left it in memory.
    EXPECT_FALSE(StillLoaded(kServiceModule));
}

TEST_F(ControlTest, OpenFailuresLeaveTheControlClosedAndReady)
{
    // The rows fail at successively later stages: finding the device entry, reading its ProgID,
    // creating the object, checking its interface, and OpenService. OpenResult alone is not enough
    // to tell them apart: a missing ProgID and an unregistered one both give OPOS_OR_REGPROGID,
    // and only the result differs.
    const struct
    {
        const char* name;
        int32_t result;
        int32_t openResult;
    } cases[] = {
        {"NoSuchPrinter", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME},
        {"", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME},
        {"Printer1\\..", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME}, // one key name, no path
        {"NoProgId", OPOS_E_NOEXIST, OPOS_OR_REGPROGID},
        {"Unregistered", OPOS_E_NOSERVICE, OPOS_OR_REGPROGID},
        {"Partial", OPOS_E_NOSERVICE, OPOS_OR_BADIF},
        {"Refuses", OPOS_E_NOHARDWARE, OPOS_OR_FAILEDOPEN}, // OpenService's own answer
    };
    // One control goes through all the failures and is then opened for real, so anything a failed
    // Open left behind would show up.
    PosPrinter printer;
    for (const auto& c : cases) {
        EXPECT_EQ(printer.Open(c.name), c.result) << c.name;
        EXPECT_EQ(printer.OpenResult(), c.openResult) << c.name;
        EXPECT_EQ(printer.ResultCode(), c.result) << c.name;
        EXPECT_EQ(printer.State(), OPOS_S_CLOSED) << c.name;
        plat::FreeUnusedLibraries(); // unloads only when no service object is left
        EXPECT_FALSE(StillLoaded(kServiceModule)) << c.name << ": the service object was not given up";
    }
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    EXPECT_EQ(printer.OpenResult(), OPOS_SUCCESS);
    EXPECT_EQ(printer.State(), OPOS_S_IDLE);

    // a second Open is refused and the first stays
    EXPECT_EQ(printer.Open("Printer1"), OPOS_E_ILLEGAL);
    // The refused call still overwrites OpenResult and ResultCode, although the device opened
    // first stays usable.
    EXPECT_EQ(printer.OpenResult(), OPOS_OR_ALREADYOPEN);
    EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(printer.State(), OPOS_S_IDLE);
    // Success here proves that the first Open survived; a control that had been closed would
    // answer OPOS_E_CLOSED.
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

TEST_F(ControlTest, PropertiesGoByNameToTheirIndexNumbers)
{
    PosPrinter printer;
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    // the test service answers a number property it was not given with its index
    const struct
    {
        const char* name;
        int32_t index;
    } numbers[] = {
        {"Claimed", 1},
        {"DeviceEnabled", 3},
        {"PowerNotify", 13},
        {"CapPowerReporting", 501},
        {"CapUpdateFirmware", 505},
        {"AsyncMode", 8001},
        {"PageModeVerticalPosition", 8050},
        {"capRecBOLD", 8518},
        {"CapConcurrentJrnRec", 8501},
        {"CapSlpRuledLine", 8563},
        {"SlpLineSpacing", 8029},
    };
    for (const auto& n : numbers) {
        // Checks the name table by itself first; the read after it sends the same index through
        // the service and back.
        EXPECT_EQ(printer.PropertyIndex(n.name), n.index) << n.name;
        EXPECT_EQ(printer.GetPropertyNumber(n.name), n.index) << n.name;
    }
    EXPECT_EQ(printer.GetPropertyString("DeviceName"), u"Printer1");
    EXPECT_EQ(printer.GetPropertyString("DeviceDescription"), u"Test POSPrinter"); // the class it was given
    // Text properties have indexes a million above their group's numbers: 1008012 is the printer's
    // 8000 range plus 1000000.
    EXPECT_EQ(printer.GetPropertyString("PageModePrintArea"), u"index 1008012");
    EXPECT_EQ(printer.GetPropertyNumber("ControlObjectVersion"), kControlObjectVersion);

    // Before this write the service would answer the index, 8016, so reading 42 shows that the
    // value was stored.
    printer.SetPropertyNumber("RecLineChars", 42);
    EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(printer.GetPropertyNumber("RecLineChars"), 42);
    // Setters return nothing, so a refusal can be seen only in ResultCode.
    printer.SetPropertyNumber("State", 2); // the service refuses
    EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
    printer.SetPropertyString("PageModePrintArea", u"0,0,400,800");
    EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(printer.GetPropertyString("PageModePrintArea"), u"0,0,400,800");

    // names the class does not have: nothing reaches the service
    EXPECT_EQ(printer.GetPropertyNumber("DrawerOpened"), 0);
    EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
    printer.SetPropertyNumber("CharacterSetList", 1); // a text property
    EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);
    printer.SetPropertyNumber("AsyncMode", 0);
    EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS); // the service's again

    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
    EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
}

TEST_F(ControlTest, MethodsGoByNameWithTheirArgumentsAndReferences)
{
    PosPrinter printer;
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    EXPECT_EQ(printer.Claim(1000), OPOS_SUCCESS);
    EXPECT_EQ(printer.PrintNormal(2, u"Hello \u20AC\x1B|1C"), OPOS_SUCCESS);
    // The test service records station and text in ErrorString, which shows that the euro sign and
    // the escape character cross the call unchanged.
    EXPECT_EQ(printer.GetPropertyString("ErrorString"), u"2:Hello \u20AC\x1B|1C");
    EXPECT_EQ(printer.BeginInsertion(-5), OPOS_E_ILLEGAL); // the service's answer
    EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL);

    // Both arguments go in and come back through their references: the service adds one to the
    // number and puts echo: before the text.
    int32_t data = 41;
    std::u16string text = u"ping";
    EXPECT_EQ(printer.DirectIO(1, data, text), OPOS_SUCCESS);
    EXPECT_EQ(data, 42);
    EXPECT_EQ(text, u"echo:ping");
    std::u16string stats = u"GoodReadCount";
    EXPECT_EQ(printer.RetrieveStatistics(stats), OPOS_SUCCESS);
    EXPECT_EQ(stats, u"<stats of='GoodReadCount'/>");
    EXPECT_EQ(printer.CheckHealth(1), OPOS_SUCCESS);
    EXPECT_EQ(printer.GetPropertyString("CheckHealthText"), u"Internal HealthCheck: Successful (level 1)");

    // a method the service lacks: 104 from the control, the service's ResultCode untouched
    EXPECT_EQ(printer.CutPaper(90), OPOS_E_NOSERVICE);
    EXPECT_EQ(printer.ResultCode(), OPOS_E_NOSERVICE);
    int32_t firmware = 0;
    // The missing method is also reported when the call has an output argument.
    EXPECT_EQ(printer.CompareFirmwareVersion(u"fw", firmware), OPOS_E_NOSERVICE);

    EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
    // Close is not repeatable: the second call finds a closed control and says so.
    EXPECT_EQ(printer.Close(), OPOS_E_CLOSED);
}

TEST_F(ControlTest, EveryClassOpensItsOwnEntryAndMapsItsOwnProperties)
{
    // Held by pointer so that the end of the test can destroy open controls one by one.
    auto printer = std::make_unique<PosPrinter>();
    auto drawer = std::make_unique<CashDrawer>();
    auto micr = std::make_unique<Micr>();
    auto scanner = std::make_unique<CheckScanner>();
    // Each class has its own number range: 1000 for the drawer, 6000 for MICR, 22000 for the
    // scanner. CapValidationDevice appears twice because the same name must lead to 6501 in one
    // class and 22511 in the other.
    const struct
    {
        ControlObject* control;
        const char* device;
        const char* number;
        int32_t numberIndex;
        const char* text;
        const char16_t* textValue;
    } cases[] = {
        {printer.get(), "Printer1", "CapRecPapercut", 8526, "SlpBitmapRotationList", u"index 1008010"},
        {drawer.get(), "Drawer1", "DrawerOpened", 1001, "CheckHealthText", u"index 1000001"},
        {drawer.get(), "Drawer1", "CapStatusMultiDrawerDetect", 1502, "ServiceObjectDescription",
         u"index 1000004"},
        {micr.get(), "MICR1", "CountryCode", 6002, "TransitNumber", u"index 1006007"},
        {micr.get(), "MICR1", "CapValidationDevice", 6501, "EPC", u"index 1006004"},
        {scanner.get(), "Scanner1", "Quality", 22011, "ImageData", u"index 1022002"},
        {scanner.get(), "Scanner1", "CapValidationDevice", 22511, "QualityList", u"index 1022004"},
    };
    for (const auto& c : cases) {
        ControlObject& co = *c.control;
        ASSERT_EQ(co.Open(c.device), OPOS_SUCCESS) << c.device;
        // The service builds its description from the class name it was given at opening, so this
        // catches a control that passes the wrong one.
        EXPECT_EQ(co.GetPropertyString("DeviceDescription"), plat::Utf8ToUtf16("Test " + co.DeviceClass()));
        EXPECT_EQ(co.GetPropertyNumber(c.number), c.numberIndex) << c.number;
        EXPECT_EQ(co.GetPropertyString(c.text), c.textValue) << c.text;
        // The next row may use the same control, and a second Open without this Close would be
        // refused as illegal.
        EXPECT_EQ(co.Close(), OPOS_SUCCESS);
    }
    // an entry of another class is not found
    EXPECT_EQ(drawer->Open("Printer1"), OPOS_E_NOEXIST);

    ASSERT_EQ(drawer->Open("Drawer1"), OPOS_SUCCESS);
    EXPECT_EQ(drawer->OpenDrawer(), OPOS_SUCCESS);
    EXPECT_EQ(drawer->WaitForDrawerClose(1000, 800, 200, 100), OPOS_E_NOSERVICE); // not served
    // This control and the drawer are deliberately left open for the resets below.
    ASSERT_EQ(scanner->Open("Scanner1"), OPOS_SUCCESS);
    EXPECT_EQ(scanner->BeginInsertion(2000), OPOS_SUCCESS);
    EXPECT_EQ(scanner->RetrieveImage(-1), OPOS_E_NOSERVICE);

    // destroying open controls closes them and gives up their service objects
    drawer.reset();
    scanner.reset();
}

TEST_F(ControlTest, CloseGivesUpTheServiceSoTheLibraryCanUnload)
{
    PosPrinter printer;
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    // The return value is the number of libraries unloaded: 0 while the service object lives, 1
    // once Close has released it. Close by itself does not unload the library; this call does.
    EXPECT_EQ(plat::FreeUnusedLibraries(), 0u); // the service object keeps it
    EXPECT_TRUE(StillLoaded(kServiceModule));
    ASSERT_EQ(printer.Close(), OPOS_SUCCESS);
    EXPECT_EQ(plat::FreeUnusedLibraries(), 1u);
    EXPECT_FALSE(StillLoaded(kServiceModule));

    // and opens again from a fresh load
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    // 8016 is the property's own index, the test service's answer for a number that has not been
    // set.
    EXPECT_EQ(printer.GetPropertyNumber("RecLineChars"), 8016); // nothing kept from before
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

} // namespace

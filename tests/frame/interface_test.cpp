// The device interface objects: every method of the drawer, MICR and check scanner interfaces (and
// the common methods of all four) in the three situations no device, closed and open, with its
// result, whether the device was reached and how many delivery requests it posted; and the names,
// dispatch ids and parameter names of the type tables.
#include "tests/events/event_fixture.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "com/OleSO_DrawerDevice.h"
#include "com/OleSO_MICRDevice.h"
#include "com/OleSO_PrinterDevice.h"
#include "com/OleSO_ScannerDevice.h"
#include "platform/debug_output.h"

#include <thread>

namespace evtest {
namespace {

// The order matters: the value is used directly as an index into kSituationNames and into the
// expected arrays of the row tables, so a new situation needs an entry at the same position in
// each of them.
enum Situation { kNoDevice, kClosed, kOpen };
constexpr const char* kSituationNames[] = {"no device", "closed", "open"};

// The common object, put into the open state without a device open (the services' opens are
// tested with their own units).
class OpenableCommon : public OleSO_DeviceCommon
{
public:
    // Sets the flag of the common object and nothing else. Rig sets the device's own State beside
    // it, since an open service has both and the two are separate fields.
    void ForceOpen() { m_bOpen = 1; }
};

// What one call did.
struct Outcome
{
    // The text the row's call returned. Mostly this is a decimal result code, but rows may add to
    // it (" same", " pResult=") or use "-" for a method that returns nothing.
    std::string result;
    bool reached = false;
    // The number RemoveDeliveryMessages took off the queue after the call. It belongs to the call
    // alone because Rig empties the queue at the end of its construction.
    size_t posts = 0;

    // Compares all three members, so one EXPECT_EQ per call checks result, reach and posts
    // together. The stream operator below lets a failed check print them in words.
    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Outcome& o)
    {
        return os << "{" << o.result << ", " << (o.reached ? "reached" : "not reached") << ", " << o.posts
                  << " posts}";
    }
};

std::string Num(int32_t v)
{
    return std::to_string(v);
}

// One interface object over `Device`, its common object and (unless there is none) its device,
// in one situation. An event waits on the device's list, so that every delivery request posts.
template <class Iface, class Device>
struct Rig
{
    // With kNoDevice the factory is not called and device stays null, so the common object is
    // initialised without a worker. That is the state in which the tables mostly expect 104.
    Rig(Situation s, std::function<std::unique_ptr<Device>()> make)
    {
        if (s != kNoDevice)
            device = make();
        common.Init(device.get(), nullptr, nullptr);
        iface.SetCommon(&common);
        if (device) {
            // The back link is set by hand here because no service open has run to do it. The
            // destructor takes it away again.
            device->m_pOleDevice = &common;
            // This status update carries 7 as its first argument and stays queued for the whole
            // test. Tests that look at the queue must count it: it is the leading 7 in the lists
            // of events left, and the one event beyond their own in the Queued() checks.
            device->Fire_StatusUpdateEvent(7, 0, 0);
        }
        if (s == kOpen) {
            // Both halves of the open state are set: the flag on the common object and State on
            // the device. In the closed situation neither is touched, though a device exists.
            common.ForceOpen();
            device->State = OPOS_S_IDLE;
        }
        // Must stay last. The event fired above may have posted a request already, and without
        // this it would be counted as a post of the method under test.
        RemoveDeliveryMessages();
    }
    ~Rig()
    {
        // Runs before any member is destroyed, so the device goes away without a link back to the
        // common object. With kNoDevice there is nothing to unlink.
        if (device)
            device->m_pOleDevice = nullptr;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and both the
    // interface object and the device were given this object's address.
    OpenableCommon common;
    std::unique_ptr<Device> device;
    Iface iface;
};

// ---- the common methods: a counting device stands behind every class's interface object

struct CommonRow
{
    // Used in the trace text only; the call itself is fixed by the lambda. The row named
    // "Release", for example, calls ReleaseDevice.
    const char* name;
    std::function<std::string(OleSO_DeviceInterface&, plat::IDispatch*)> call;
    // Indexed by Situation: no device, closed, open.
    Outcome expected[3];
};

// The table is built once and shared by the four interface classes. The posts tell two groups
// apart: Claim, CheckHealth, COFreezeEvents and DirectIO post one request even when a closed
// device makes them answer 101, while Close, Release and the two clears post none in any
// situation. OpenService is the reverse of the others: it succeeds on the closed object and
// answers 106 on the open one.
const std::vector<CommonRow>& CommonRows()
{
    static const std::vector<CommonRow> rows = {
        {"OpenService",
         [](OleSO_DeviceInterface& o, plat::IDispatch* control) {
             plat::Bstr cls(u"CashDrawer"), name(u"Drawer1");
             return Num(o.OpenService(cls.Get(), name.Get(), control));
         },
         {{"104", false, 0}, {"0", true, 0}, {"106", false, 0}}},
        {"Close", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.Close()); },
         {{"104", false, 0}, {"101", false, 0}, {"0", true, 0}}},
        {"Claim", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.Claim(1000)); },
         {{"104", false, 0}, {"101", false, 1}, {"0", true, 1}}},
        {"Release", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.ReleaseDevice()); },
         {{"104", false, 0}, {"101", false, 0}, {"0", true, 0}}},
        {"CheckHealth", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.CheckHealth(1)); },
         {{"104", false, 0}, {"101", false, 1}, {"0", true, 1}}},
        {"COFreezeEvents",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.COFreezeEvents(plat::VARIANT_FALSE)); },
         {{"104", false, 0}, {"101", false, 1}, {"0", true, 1}}},
        {"ClearInput", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.ClearInput()); },
         {{"104", false, 0}, {"101", false, 0}, {"0", true, 0}}},
        {"ClearOutput", [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.ClearOutput()); },
         {{"104", false, 0}, {"101", false, 0}, {"0", true, 0}}},
        {"DirectIO",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) {
             // Both data and text are passed by address, so the call may change them. What is
             // freed afterwards is therefore whatever text holds then, not the string allocated
             // here.
             int32_t data = 0;
             plat::BSTR text = plat::BstrAlloc(u"abc");
             const int32_t rc = o.DirectIO(3, &data, &text);
             plat::BstrFree(text);
             return Num(rc);
         },
         {{"104", false, 0}, {"101", false, 1}, {"0", true, 1}}},
        {"GetPropertyNumber",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) { return Num(o.GetPropertyNumber(PIDX_State)); },
         {{"104", false, 0}, {"1", false, 0}, {"90", true, 0}}},
        {"GetPropertyString",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) {
             // The failure answer of this getter is the text "[Error]" rather than a code, so the
             // row compares the string itself. It is the same with no device and with a closed
             // one.
             return plat::Bstr::Attach(o.GetPropertyString(PIDX_DeviceDescription)).Utf8();
         },
         {{"[Error]", false, 0}, {"[Error]", false, 0}, {"text", true, 0}}},
        {"SetPropertyNumber",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) {
             // A property setter returns nothing, so "-" stands in the result column and the row
             // is decided by reach and posts. Unlike the methods that answer 101, the setters do
             // reach a closed device.
             o.SetPropertyNumber(PIDX_DeviceEnabled, 0);
             return std::string("-");
         },
         {{"-", false, 0}, {"-", true, 1}, {"-", true, 1}}},
        {"SetPropertyString",
         [](OleSO_DeviceInterface& o, plat::IDispatch*) {
             plat::Bstr text(u"value");
             // Expected to post two requests where the number setter posts one, in the closed and
             // the open situation alike.
             o.SetPropertyString(PIDX_DeviceDescription, text.Get());
             return std::string("-");
         },
         {{"-", false, 0}, {"-", true, 2}, {"-", true, 2}}},
    };
    return rows;
}

// Runs the 13 common rows in the three situations, 39 calls, each on a new Rig so that no call
// sees the state left by another. The same TestDevice stands behind whichever interface class is
// given, so a difference between classes comes from the interface object.
template <class Iface>
void CheckCommonRows(const char* className)
{
    std::vector<std::string> boxes;
    // The sink lambda captures nothing, so it can reach the list only through something with
    // static storage. The pointer is set anew on each call because boxes is a local of that call.
    static std::vector<std::string>* s_boxes;
    s_boxes = &boxes;
    SetErrorBoxSink([](const char* text, const char*) { s_boxes->push_back(text); });
    for (const CommonRow& row : CommonRows()) {
        for (Situation s : {kNoDevice, kClosed, kOpen}) {
            SCOPED_TRACE(std::string(className) + " " + row.name + ", " + kSituationNames[s]);
            // The control and its dispatch object are declared before the rig and so outlive it.
            // OpenService is handed this pointer and may keep it as long as the rig's objects
            // live.
            FakeControl control;
            plat::ComPtr<plat::IDispatch> dispatch = MakeDispatch(control);
            Rig<Iface, TestDevice> rig(s, [] { return std::make_unique<TestDevice>(); });
            // Taken after the rig is built, so hits made during its construction do not count as
            // the method reaching the device.
            const int before = rig.device ? rig.device->TotalHits() : 0;
            Outcome got;
            got.result = row.call(rig.iface, dispatch.Get());
            got.reached = rig.device && rig.device->TotalHits() > before;
            // Read after the call and before the rig goes, so it holds the posts of this one call.
            // It also leaves the queue empty for the next row.
            got.posts = RemoveDeliveryMessages();
            EXPECT_EQ(got, row.expected[s]);
        }
    }
    // The sink must be taken out before this function returns, since s_boxes points at a local
    // vector.
    SetErrorBoxSink(nullptr);
    // Close without a device shows its error box
    EXPECT_EQ(boxes, std::vector<std::string>{"ERROR:no worker class instanciated!"});
}

// The four classes share one table of expectations. A change to a common method in a single class
// shows up as a failure under that class's name.
TEST_F(EventTest, CommonMethodsOfEveryClassByState)
{
    CheckCommonRows<OleSO_PrinterDevice>("printer");
    CheckCommonRows<OleSO_DrawerDevice>("drawer");
    CheckCommonRows<OleSO_MICRDevice>("MICR");
    CheckCommonRows<OleSO_ScannerDevice>("scanner");
}

// ---- the device methods of the drawer, MICR and check scanner, against the services themselves

template <class Iface>
struct DeviceRow
{
    // Named in the trace of a failed row; nothing looks the method up by it.
    const char* name;
    std::function<std::string(Iface&)> call;
    // Indexed by Situation, as in CommonRow.
    Outcome expected[3];
};

// Runs each row in each situation; "reached" means the service set its ResultCode.
template <class Iface, class Device>
void CheckDeviceRows(const std::vector<DeviceRow<Iface>>& rows)
{
    // Here the real service stands behind the interface object, so there is no hit counter. The
    // marker in ResultCode replaces it, and this tells apart two calls that give the same answer:
    // on a closed drawer OpenDrawer is refused with 101 by the interface object and the marker
    // stays, while ResetStatistics gets its 101 from the service, which overwrote the marker.
    for (const DeviceRow<Iface>& row : rows) {
        for (Situation s : {kNoDevice, kClosed, kOpen}) {
            SCOPED_TRACE(std::string(row.name) + ", " + kSituationNames[s]);
            Rig<Iface, Device> rig(s, [] { return std::make_unique<Device>(nullptr); });
            // Any value that no method leaves in ResultCode would do. Zero would not: a service
            // that succeeds writes 0, as the MICR's ClearInputProperties is expected to, and that
            // must count as reached.
            constexpr int32_t kUntouched = -77;
            if (rig.device)
                rig.device->ResultCode = kUntouched;
            Outcome got;
            got.result = row.call(rig.iface);
            got.reached = rig.device && rig.device->ResultCode.load() != kUntouched;
            got.posts = RemoveDeliveryMessages();
            EXPECT_EQ(got, row.expected[s]);
        }
    }
}

// The answer where there is no device to ask.
const Outcome kNoService{"104", false, 0};
// Refused by the interface object itself: the service's ResultCode is left alone and no delivery
// request is posted.
const Outcome kClosedNotReached{"101", false, 0};
// Used for methods that answer 106 whatever the situation, even without a device, so the refusal
// comes before any look at the state.
const Outcome kIllegal{"106", false, 0};

// A firmware call: its result and the value left in pResult.
template <class Iface>
std::string CompareFirmware(Iface& o)
{
    // Starts at 0 so that a value left by the call can be seen. When the method puts 106 there,
    // the row's text is plain "106" and matches kIllegal; when it leaves the variable alone, the
    // text becomes "106 pResult=0" and the row fails.
    int32_t result = 0;
    plat::Bstr file(u"fw.bin");
    const int32_t rc = o.CompareFirmwareVersion(file.Get(), &result);
    return Num(rc) + (result == OPOS_E_ILLEGAL ? "" : " pResult=" + Num(result));
}

// RetrieveStatistics with the text "U_,": its result, " same" when the caller's BSTR was left as it
// was (the same string), else the text it holds now.
template <class Iface>
std::string RetrieveStatistics(Iface& o)
{
    plat::BSTR text = plat::BstrAlloc(u"U_,");
    // Kept for a comparison of addresses, not of text: a new string with the same characters must
    // be told from the caller's own. It must not be read through, because a replaced string may be
    // gone by then.
    const plat::BSTR before = text;
    const int32_t rc = o.RetrieveStatistics(&text);
    // Has to be worked out before the free below, since it reads the text. On a closed MICR this
    // gives "101 U_,": the characters are unchanged but the string is a new one.
    const std::string after = text == before ? " same" : " " + plat::BstrToUtf8(text);
    plat::BstrFree(text);
    return Num(rc) + after;
}

TEST_F(EventTest, DrawerMethodsByState)
{
    using D = OleSO_DrawerDevice;
    // The rig opens the drawer without enabling it, so OpenDrawer and WaitForDrawerClose answer
    // 105 (disabled), and not 103 (not claimed) as the other devices do. The statistics methods go
    // to the service even when it is closed, which is why their 101 is marked as reached.
    const std::vector<DeviceRow<D>> rows = {
        {"OpenDrawer", [](D& o) { return Num(o.OpenDrawer()); }, {kNoService, kClosedNotReached, {"105", true, 2}}},
        {"WaitForDrawerClose", [](D& o) { return Num(o.WaitForDrawerClose(100, 1000, 100, 50)); },
         {kNoService, kClosedNotReached, {"105", true, 2}}},
        {"ResetStatistics",
         [](D& o) {
             plat::Bstr s(u"U_,");
             return Num(o.ResetStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"105", true, 0}}},
        {"RetrieveStatistics", [](D& o) { return RetrieveStatistics(o); },
         {{"104 same", false, 0}, {"101 same", true, 0}, {"105 same", true, 0}}},
        {"UpdateStatistics",
         [](D& o) {
             plat::Bstr s(u"U_,");
             return Num(o.UpdateStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"105", true, 0}}},
        {"CompareFirmwareVersion", [](D& o) { return CompareFirmware(o); }, {kIllegal, kIllegal, kIllegal}},
        {"UpdateFirmware",
         [](D& o) {
             plat::Bstr file(u"fw.bin");
             return Num(o.UpdateFirmware(file.Get()));
         },
         {kIllegal, kIllegal, kIllegal}},
        {"ClearInputProperties", [](D& o) { return Num(o.ClearInputProperties()); }, {kIllegal, kIllegal, kIllegal}},
    };
    CheckDeviceRows<D, SO_DrawerDevice>(rows);
}

TEST_F(EventTest, MICRMethodsByState)
{
    using M = OleSO_MICRDevice;
    // The rig does not claim the device, so the service answers 103. One delivery request is
    // posted, against two for the drawer's and the printer's operations.
    const Outcome notClaimedAsked{"103", true, 1};
    // ClearInputProperties is the odd row: it succeeds on a closed MICR, where the other three
    // interfaces refuse it with 106 in every situation.
    const std::vector<DeviceRow<M>> rows = {
        {"BeginInsertion", [](M& o) { return Num(o.BeginInsertion(1000)); },
         {kNoService, kClosedNotReached, notClaimedAsked}},
        {"BeginRemoval", [](M& o) { return Num(o.BeginRemoval(1000)); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"EndInsertion", [](M& o) { return Num(o.EndInsertion()); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"EndRemoval", [](M& o) { return Num(o.EndRemoval()); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"ResetStatistics",
         [](M& o) {
             plat::Bstr s(u"U_,");
             return Num(o.ResetStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"103", true, 0}}},
        // the text comes back as a new string (the device did not replace it)
        {"RetrieveStatistics", [](M& o) { return RetrieveStatistics(o); },
         {{"104 same", false, 0}, {"101 U_,", true, 0}, {"103 U_,", true, 0}}},
        {"UpdateStatistics",
         [](M& o) {
             plat::Bstr s(u"U_,");
             return Num(o.UpdateStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"103", true, 0}}},
        {"CompareFirmwareVersion", [](M& o) { return CompareFirmware(o); }, {kIllegal, kIllegal, kIllegal}},
        {"UpdateFirmware",
         [](M& o) {
             plat::Bstr file(u"fw.bin");
             return Num(o.UpdateFirmware(file.Get()));
         },
         {kIllegal, kIllegal, kIllegal}},
        {"ClearInputProperties", [](M& o) { return Num(o.ClearInputProperties()); },
         {kNoService, {"0", true, 0}, {"0", true, 0}}},
    };
    CheckDeviceRows<M, SO_MICRDevice>(rows);
}

TEST_F(EventTest, CheckScannerMethodsByState)
{
    using C = OleSO_ScannerDevice;
    const Outcome notClaimedAsked{"103", true, 1};
    // The methods fall into three kinds: insertion, removal and RetrieveImage, refused when
    // closed; the statistics, which reach the service even when closed; and the image memory, crop
    // area and firmware methods, which answer 106 without touching it.
    const std::vector<DeviceRow<C>> rows = {
        {"BeginInsertion", [](C& o) { return Num(o.BeginInsertion(1000)); },
         {kNoService, kClosedNotReached, notClaimedAsked}},
        {"BeginRemoval", [](C& o) { return Num(o.BeginRemoval(1000)); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"ClearImage", [](C& o) { return Num(o.ClearImage(1)); }, {kIllegal, kIllegal, kIllegal}},
        {"DefineCropArea", [](C& o) { return Num(o.DefineCropArea(1, 0, 0, 100, 100)); }, {kIllegal, kIllegal, kIllegal}},
        {"EndInsertion", [](C& o) { return Num(o.EndInsertion()); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"EndRemoval", [](C& o) { return Num(o.EndRemoval()); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"RetrieveImage", [](C& o) { return Num(o.RetrieveImage(0)); }, {kNoService, kClosedNotReached, notClaimedAsked}},
        {"RetrieveMemory", [](C& o) { return Num(o.RetrieveMemory(1)); }, {kIllegal, kIllegal, kIllegal}},
        {"StoreImage", [](C& o) { return Num(o.StoreImage(1)); }, {kIllegal, kIllegal, kIllegal}},
        {"ResetStatistics",
         [](C& o) {
             plat::Bstr s(u"U_,");
             return Num(o.ResetStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"103", true, 0}}},
        {"RetrieveStatistics", [](C& o) { return RetrieveStatistics(o); },
         {{"104 same", false, 0}, {"101 same", true, 0}, {"103 same", true, 0}}},
        {"UpdateStatistics",
         [](C& o) {
             plat::Bstr s(u"U_,");
             return Num(o.UpdateStatistics(s.Get()));
         },
         {kNoService, {"101", true, 0}, {"103", true, 0}}},
        {"CompareFirmwareVersion", [](C& o) { return CompareFirmware(o); }, {kIllegal, kIllegal, kIllegal}},
        {"UpdateFirmware",
         [](C& o) {
             plat::Bstr file(u"fw.bin");
             return Num(o.UpdateFirmware(file.Get()));
         },
         {kIllegal, kIllegal, kIllegal}},
        {"ClearInputProperties", [](C& o) { return Num(o.ClearInputProperties()); }, {kIllegal, kIllegal, kIllegal}},
    };
    CheckDeviceRows<C, SO_ScannerDevice>(rows);
}

// ---- the printer's device methods: every row against a stand-in that counts what reaches the
// printer and with which converted bytes

// One call as the printer would get it: "Method n1 n2 'text'" (bytes outside ASCII as \xNN).
std::string Shown(const OleSO_PrinterDevice::DeviceCall& c)
{
    // Numbers come first and texts after them, whatever their places in the method's parameter
    // list. SetBitmap(1, 2, text, -11, -2) is shown as "SetBitmap 1 2 -11 -2 'A\xE9?'", with the
    // file name at the end.
    std::string out = c.method;
    for (int32_t n : c.numbers)
        out += " " + std::to_string(n);
    for (const std::string& t : c.texts) {
        out += " '";
        // The unsigned type matters: with a signed char the byte E9 would be negative and would be
        // printed as FFFFFFE9 instead of E9.
        for (unsigned char ch : t) {
            if (ch >= 0x20 && ch < 0x7F) {
                out += static_cast<char>(ch);
            } else {
                // An escaped byte takes four characters and the terminator, so eight are enough.
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", ch);
                out += hex;
            }
        }
        out += "'";
    }
    return out;
}

struct PrinterRow
{
    const char* name;
    std::function<std::string(OleSO_PrinterDevice&)> call;
    // Three named fields instead of an array, so the rows can be filled from the shared outcomes
    // below. The loop picks the field by situation.
    Outcome noDevice, closed, open;
    // Empty for rows that are not expected to reach the printer in any situation.
    const char* reaches; // the call the printer gets where it is reached (see Shown)
};

// The rows run with CharacterSet 65001 on a printer without CapMapCharacterSet, so that the three
// conversions differ on "Aé\u0141": mapped (UTF-8) 'A\xC3\xA9\xC5\x81', raw (each character's low
// byte) 'A\xE9A', narrow (the ANSI code page) 'A\xE9?'.
TEST_F(EventTest, PrinterMethodsReachThePrinterByTheirRules)
{
    using P = OleSO_PrinterDevice;
    // Static so that the text lambda can use it without a capture. The third character has no
    // place in the ANSI code page used here, and its low byte is 41, the letter A; that is what
    // makes the narrow and raw conversions end differently.
    static const std::u16string kText = u"A\u00E9\u0141";
    // Returns a temporary. In text().Get() it lives to the end of the full expression, so the
    // pointer stays good for the whole method call.
    auto text = [] { return plat::Bstr(kText); };
    const Outcome none{"104", false, 0};
    const Outcome refusedClosed{"101", false, 0};
    const Outcome asked{"0", true, 2};   // asks before and after
    const Outcome plain{"0", true, 0};   // no state test, no ask
    const Outcome illegal{"106", false, 0};
    // The last column shows which conversion a method uses. PrintNormal, PrintImmediate and
    // SetLogo send mapped text, PrintBarCode, ValidateData and PrintMemoryBitmap raw bytes, and
    // the file names, PrintTwoNormal and the statistics use the narrow form. MarkFeed shows the
    // order of the tests: closed it answers 101, and only open does it answer 106.
    const std::vector<PrinterRow> rows = {
        {"BeginInsertion", [](P& o) { return Num(o.BeginInsertion(100)); }, none, refusedClosed, asked,
         "BeginInsertion 100"},
        {"BeginRemoval", [](P& o) { return Num(o.BeginRemoval(-1)); }, none, refusedClosed, asked, "BeginRemoval -1"},
        {"EndInsertion", [](P& o) { return Num(o.EndInsertion()); }, none, refusedClosed, asked, "EndInsertion"},
        {"EndRemoval", [](P& o) { return Num(o.EndRemoval()); }, none, refusedClosed, asked, "EndRemoval"},
        {"CutPaper", [](P& o) { return Num(o.CutPaper(90)); }, none, refusedClosed, asked, "CutPaper 90"},
        {"PrintBarCode", [&](P& o) { return Num(o.PrintBarCode(2, text().Get(), 110, 50, 3, -2, -13)); }, none,
         refusedClosed, asked, "PrintBarCode 2 110 50 3 -2 -13 'A\\xE9A'"},
        {"PrintBitmap", [&](P& o) { return Num(o.PrintBitmap(4, text().Get(), -11, -1)); }, none, refusedClosed,
         asked, "PrintBitmap 4 -11 -1 'A\\xE9?'"},
        {"PrintMemoryBitmap",
         [](P& o) {
             // The length is given because the data holds a zero character; without it the view
             // would end after "BM". The expected 'BM\x00\xFFx' shows that all five characters
             // arrive, one byte each.
             plat::Bstr data(std::u16string_view(u"BM\0\u00FFx", 5));
             return Num(o.PrintMemoryBitmap(2, data.Get(), 1, -11, -2));
         },
         none, refusedClosed, asked, "PrintMemoryBitmap 2 1 -11 -2 'BM\\x00\\xFFx'"},
        {"PrintImmediate", [&](P& o) { return Num(o.PrintImmediate(2, text().Get())); }, none, refusedClosed, asked,
         "PrintImmediate 2 'A\\xC3\\xA9\\xC5\\x81'"},
        {"PrintNormal", [&](P& o) { return Num(o.PrintNormal(2, text().Get())); }, none, refusedClosed, asked,
         "PrintNormal 2 'A\\xC3\\xA9\\xC5\\x81'"},
        {"PrintTwoNormal",
         [&](P& o) {
             // A second text different from the first, so that swapped arguments would show in the
             // recorded call.
             plat::Bstr second(u"x\u00E9y");
             return Num(o.PrintTwoNormal(3, text().Get(), second.Get()));
         },
         none, refusedClosed, asked, "PrintTwoNormal 3 'A\\xE9?' 'x\\xE9y'"},
        {"RotatePrint", [](P& o) { return Num(o.RotatePrint(2, 257)); }, none, refusedClosed, asked,
         "RotatePrint 2 257"},
        {"SetBitmap", [&](P& o) { return Num(o.SetBitmap(1, 2, text().Get(), -11, -2)); }, none, refusedClosed,
         asked, "SetBitmap 1 2 -11 -2 'A\\xE9?'"},
        {"SetLogo", [&](P& o) { return Num(o.SetLogo(1, text().Get())); }, none, refusedClosed, asked,
         "SetLogo 1 'A\\xC3\\xA9\\xC5\\x81'"},
        {"TransactionPrint", [](P& o) { return Num(o.TransactionPrint(2, 11)); }, none, refusedClosed, asked,
         "TransactionPrint 2 11"},
        {"ValidateData", [&](P& o) { return Num(o.ValidateData(2, text().Get())); }, none, refusedClosed, asked,
         "ValidateData 2 'A\\xE9A'"},
        {"ChangePrintSide", [](P& o) { return Num(o.ChangePrintSide(1)); }, none, refusedClosed, asked,
         "ChangePrintSide 1"},
        {"MarkFeed", [](P& o) { return Num(o.MarkFeed(1)); }, none, refusedClosed, illegal, ""},
        {"ResetStatistics", [&](P& o) { return Num(o.ResetStatistics(text().Get())); }, none, plain, plain,
         "ResetStatistics 'A\\xE9?'"},
        {"RetrieveStatistics", [](P& o) { return RetrieveStatistics(o); }, {"104 same", false, 0},
         {"0 U_,", true, 0}, {"0 U_,", true, 0}, "RetrieveStatistics 'U_,'"},
        {"UpdateStatistics", [&](P& o) { return Num(o.UpdateStatistics(text().Get())); }, none, plain, plain,
         "UpdateStatistics 'A\\xE9?'"},
        {"CompareFirmwareVersion", [](P& o) { return CompareFirmware(o); }, illegal, illegal, illegal, ""},
        {"UpdateFirmware",
         [](P& o) {
             plat::Bstr file(u"fw.bin");
             return Num(o.UpdateFirmware(file.Get()));
         },
         illegal, illegal, illegal, ""},
        {"ClearPrintArea", [](P& o) { return Num(o.ClearPrintArea()); }, none, plain, plain, "ClearPrintArea"},
        {"PageModePrint", [](P& o) { return Num(o.PageModePrint(2)); }, none, plain, plain, "PageModePrint 2"},
        {"ClearInputProperties", [](P& o) { return Num(o.ClearInputProperties()); }, illegal, illegal, illegal, ""},
        {"DrawRuledLine",
         [](P& o) {
             plat::Bstr s(u"0,100");
             return Num(o.DrawRuledLine(2, s.Get(), 1, 1, 1, 1));
         },
         illegal, illegal, illegal, ""},
    };
    // A row lost or added without changing this number stops the test. The count has to follow the
    // printer's entries in the type tables below, which are also 27.
    ASSERT_EQ(rows.size(), 27u) << "every device method of the printer";
    for (const PrinterRow& row : rows) {
        for (Situation s : {kNoDevice, kClosed, kOpen}) {
            SCOPED_TRACE(std::string(row.name) + ", " + kSituationNames[s]);
            Rig<P, SO_PrinterDevice> rig(s, [] { return std::make_unique<SO_PrinterDevice>(nullptr); });
            if (rig.device) {
                // Set after the rig is built and before the call, because the conversion depends
                // on the printer's fields at that moment. Other values here would change the bytes
                // expected for the mapped methods.
                rig.device->CharacterSet = 65001;
                rig.device->CapMapCharacterSet = 0;
                // A marker, so that the check on DrawRuledLine below sees a value the call wrote
                // and not one the printer started with.
                rig.device->ResultCode = -77;
            }
            std::vector<std::string> reached;
            // Takes the place of the printer's own methods and answers success, so an open printer
            // gives 0 here even though it is not claimed. The next test makes some of the same
            // calls without it and gets 103.
            rig.iface.m_deviceStandIn = [&](const P::DeviceCall& c) {
                reached.push_back(Shown(c));
                return OPOS_SUCCESS;
            };
            Outcome got;
            got.result = row.call(rig.iface);
            got.reached = !reached.empty();
            got.posts = RemoveDeliveryMessages();
            // The same choice that expected[s] makes in the other tables.
            const Outcome& expected = s == kNoDevice ? row.noDevice : s == kClosed ? row.closed : row.open;
            EXPECT_EQ(got, expected);
            if (expected.reached) {
                // Compares the whole list, so the method must reach the printer exactly once and
                // with these arguments; a second call would fail the row too.
                EXPECT_EQ(reached, std::vector<std::string>{row.reaches});
            } else {
                EXPECT_TRUE(reached.empty()) << testing::PrintToString(reached);
            }
            if (rig.device && std::string_view(row.name) == "DrawRuledLine") {
                EXPECT_EQ(rig.device->ResultCode.load(), OPOS_E_ILLEGAL) << "also the printer's ResultCode";
            }
        }
    }
}

// Against the printer itself: the rows reach its methods, which answer for the printer's state (an
// open printer that is not claimed: 103).
TEST_F(EventTest, PrinterMethodsReachThePrinterService)
{
    using P = OleSO_PrinterDevice;
    // The interface object accepts the call on an open printer and posts its two requests; the
    // refusal comes from the printer, which sets its ResultCode.
    const Outcome notClaimed{"103", true, 2};
    // A sample of the methods is enough here: the test above covers the conversions and arguments,
    // and this one shows that the real service is what stands at the other end.
    const std::vector<DeviceRow<P>> rows = {
        {"PrintNormal",
         [](P& o) {
             plat::Bstr s(u"Hello");
             return Num(o.PrintNormal(2, s.Get()));
         },
         {kNoService, kClosedNotReached, notClaimed}},
        {"CutPaper", [](P& o) { return Num(o.CutPaper(100)); }, {kNoService, kClosedNotReached, notClaimed}},
        {"TransactionPrint", [](P& o) { return Num(o.TransactionPrint(2, 11)); },
         {kNoService, kClosedNotReached, notClaimed}},
        {"MarkFeed", [](P& o) { return Num(o.MarkFeed(1)); }, {kNoService, kClosedNotReached, {"106", false, 0}}},
        {"BeginInsertion", [](P& o) { return Num(o.BeginInsertion(100)); }, {kNoService, kClosedNotReached, notClaimed}},
        {"EndRemoval", [](P& o) { return Num(o.EndRemoval()); }, {kNoService, kClosedNotReached, notClaimed}},
        {"DrawRuledLine",
         [](P& o) {
             plat::Bstr s(u"0,100");
             return Num(o.DrawRuledLine(2, s.Get(), 1, 1, 1, 1));
         },
         {kIllegal, {"106", true, 0}, {"106", true, 0}}},
        {"CompareFirmwareVersion", [](P& o) { return CompareFirmware(o); }, {kIllegal, kIllegal, kIllegal}},
    };
    CheckDeviceRows<P, SO_PrinterDevice>(rows);
}

// ---- the type tables

struct Member
{
    // The name as a caller looks it up, which need not be the C++ name: "Release" belongs to
    // ReleaseDevice.
    const char* name;
    // One string, compared character for character, so the order of the parameters and the comma
    // and space between them count.
    const char* params;
};

// The order is part of what is tested, since the position gives the dispatch id: OpenService is
// 0x60010000 and SetPropertyString, the thirteenth, is 0x6001000C. An entry put in the middle
// would shift the ids of all later members, including those of the device.
const Member kCommonMembers[] = {
    {"OpenService", "DeviceClass, DeviceName, Disp"},
    {"Close", ""},
    {"Claim", "TimeoutMS"},
    {"Release", ""},
    {"CheckHealth", "Level"},
    {"COFreezeEvents", "Freeze"},
    {"ClearInput", ""},
    {"ClearOutput", ""},
    {"DirectIO", "Command, pData, pString"},
    {"GetPropertyNumber", "PropIndex"},
    {"GetPropertyString", "PropIndex"},
    {"SetPropertyNumber", "PropIndex, Number"},
    {"SetPropertyString", "PropIndex, String"},
};

// These follow the 13 common members, so BeginInsertion is 0x6001000D and DrawRuledLine, at
// position 39, is 0x60010027.
const std::vector<Member> kPrinterMembers = {
    {"BeginInsertion", "Timeout"},
    {"BeginRemoval", "Timeout"},
    {"EndInsertion", ""},
    {"EndRemoval", ""},
    {"CutPaper", "Percentage"},
    {"PrintBarCode", "Station, Data, Symbology, Height, Width, Alignment, TextPosition"},
    {"PrintBitmap", "Station, FileName, Width, Alignment"},
    {"PrintMemoryBitmap", "Station, Data, Type, Width, Alignment"},
    {"PrintImmediate", "Station, Data"},
    {"PrintNormal", "Station, Data"},
    {"PrintTwoNormal", "Station, Data1, Data2"},
    {"RotatePrint", "Station, Rotation"},
    {"SetBitmap", "BitmapNumber, Station, FileName, Width, Alignment"},
    {"SetLogo", "Location, Data"},
    {"TransactionPrint", "Station, Control"},
    {"ValidateData", "Station, Data"},
    {"ChangePrintSide", "Side"},
    {"MarkFeed", "Type"},
    {"ResetStatistics", "String"},
    {"RetrieveStatistics", "pString"},
    {"UpdateStatistics", "String"},
    {"CompareFirmwareVersion", "FirmwareFileName, pResult"},
    {"UpdateFirmware", "FirmwareFileName"},
    {"ClearPrintArea", ""},
    {"PageModePrint", "Control"},
    {"ClearInputProperties", ""},
    {"DrawRuledLine", "Station, PositionList, LineDirection, LineWidth, LineStyle, LineColor"},
};
// The same name may have another id in another class: RetrieveStatistics is 0x60010010 here
// (position 16) but 0x60010012 in the MICR table (position 18). An id is therefore good only for
// the interface it was asked from.
const std::vector<Member> kDrawerMembers = {
    {"OpenDrawer", ""},
    {"WaitForDrawerClose", "BeepTimeout, BeepFrequency, BeepDuration, BeepDelay"},
    {"ResetStatistics", "String"},
    {"RetrieveStatistics", "pString"},
    {"UpdateStatistics", "String"},
    {"CompareFirmwareVersion", "FirmwareFileName, pResult"},
    {"UpdateFirmware", "FirmwareFileName"},
    {"ClearInputProperties", ""},
};
// The four insertion and removal methods have the same ids as in the printer's table, as both
// lists start with them; from the fifth entry on the two go apart.
const std::vector<Member> kMICRMembers = {
    {"BeginInsertion", "Timeout"},
    {"BeginRemoval", "Timeout"},
    {"EndInsertion", ""},
    {"EndRemoval", ""},
    {"ResetStatistics", "String"},
    {"RetrieveStatistics", "pString"},
    {"UpdateStatistics", "String"},
    {"CompareFirmwareVersion", "FirmwareFileName, pResult"},
    {"UpdateFirmware", "FirmwareFileName"},
    {"ClearInputProperties", ""},
};
// ClearImage and DefineCropArea stand between the removal and the end methods, so EndInsertion is
// 0x60010011 here and 0x6001000F for the MICR.
const std::vector<Member> kScannerMembers = {
    {"BeginInsertion", "Timeout"},
    {"BeginRemoval", "Timeout"},
    {"ClearImage", "By"},
    {"DefineCropArea", "CropAreaID, X, Y, Cx, Cy"},
    {"EndInsertion", ""},
    {"EndRemoval", ""},
    {"RetrieveImage", "CropAreaID"},
    {"RetrieveMemory", "By"},
    {"StoreImage", "CropAreaID"},
    {"ResetStatistics", "String"},
    {"RetrieveStatistics", "pString"},
    {"UpdateStatistics", "String"},
    {"CompareFirmwareVersion", "FirmwareFileName, pResult"},
    {"UpdateFirmware", "FirmwareFileName"},
    {"ClearInputProperties", ""},
};

// Names, dispatch ids (0x60010000 + position from OpenService), parameter names and return kinds,
// as the standard dispatch built over the table answers them.
template <class Iface>
void CheckTable(const char* interfaceName, const std::vector<Member>& deviceMembers)
{
    SCOPED_TRACE(interfaceName);
    const plat::InterfaceInfo& info = Iface::TypeInfo();
    EXPECT_STREQ(info.name, interfaceName);
    // Common members first and the device's after them, the same order in which the ids are
    // counted.
    std::vector<Member> all(std::begin(kCommonMembers), std::end(kCommonMembers));
    all.insert(all.end(), deviceMembers.begin(), deviceMembers.end());
    // An ASSERT and not an EXPECT, because the loop below indexes info.members by the positions of
    // this list. It also catches a member added to the type table but not to the expectations.
    ASSERT_EQ(info.memberCount, all.size());

    Iface iface;
    plat::ComPtr<plat::IUnknown> inner;
    // No outer object is given, so the dispatch stands by itself. It comes back as IUnknown and
    // IDispatch has to be asked for. The interface object is declared before it and outlives it.
    ASSERT_EQ(plat::CreateStdDispatch(nullptr, &iface, info, inner.Put()), plat::S_OK);
    plat::ComPtr<plat::IDispatch> dispatch;
    ASSERT_EQ(inner->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid()), plat::S_OK);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        // Widens the name one character at a time, which is right because the member names are
        // plain ASCII.
        const std::u16string wide(all[i].name, all[i].name + strlen(all[i].name));
        const plat::OLECHAR* names[] = {wide.c_str()};
        plat::DISPID id = 0;
        // Asks for a single name; 1033 is the locale id of US English.
        ASSERT_EQ(dispatch->GetIDsOfNames(plat::IID_NULL, names, 1, 1033, &id), plat::S_OK);
        EXPECT_EQ(id, static_cast<plat::DISPID>(0x60010000 + i));
        const plat::MemberInfo& m = info.members[i];
        EXPECT_STREQ(m.paramNames, all[i].params);
        // Three kinds of return are expected: a string from GetPropertyString, nothing from the
        // two setters, and a 32-bit integer from all other members, GetPropertyNumber among them.
        const bool isGetString = std::string_view(all[i].name) == "GetPropertyString";
        const bool isSetter = std::string_view(all[i].name).starts_with("SetProperty");
        EXPECT_EQ(m.returnType, isGetString ? plat::VT_BSTR : isSetter ? plat::VT_EMPTY : plat::VT_I4);
    }
}

TEST(InterfaceTables, NamesDispatchIdsAndParameters)
{
    // Each name must match the one in the type table exactly, with its leading underscore.
    CheckTable<OleSO_PrinterDevice>("_I_SO_PrinterDevice", kPrinterMembers);
    CheckTable<OleSO_DrawerDevice>("_I_SO_DrawerDevice", kDrawerMembers);
    CheckTable<OleSO_MICRDevice>("_I_SO_MICRDevice", kMICRMembers);
    CheckTable<OleSO_ScannerDevice>("_I_SO_ScannerDevice", kScannerMembers);
}

// ---- the delivery rules around the methods that end or reset the use of the device

TEST_F(EventTest, ClearOutputDiscardsEventsQueuedBeforeAndDuringItsWork)
{
    Rig<OleSO_DrawerDevice, TestDevice> rig(kOpen, [] { return std::make_unique<TestDevice>(); });
    rig.device->Fire_OutputComplete(1, 0, 0);
    // Queues a second event while the device is still doing its clearing. If the interface object
    // emptied the queue before calling the device, this event would survive; finding it gone shows
    // that events are discarded after the device's work.
    rig.device->onClearOutput = [&] { rig.device->Fire_OutputComplete(2, 0, 0); };
    EXPECT_EQ(rig.iface.ClearOutput(), OPOS_SUCCESS);
    // An ASSERT, since the next check reads the first entry of the snapshot.
    ASSERT_EQ(rig.device->Queued(), 1u) << "the status update of the rig stays";
    EXPECT_EQ(rig.device->Events().Snapshot()[0].kind, kEventStatusUpdate);
    RemoveDeliveryMessages();
}

// Each clear discards its own events only, and only when the service accepted the call; a refused
// call (a closed MICR answers ClearInput with 101) discards nothing. Status updates survive both.
TEST_F(EventTest, ClearsDiscardTheirOwnEventsOnlyWhenAccepted)
{
    struct Row
    {
        const char* what;
        Situation situation;
        std::function<int32_t(OleSO_MICRDevice&)> call;
        int32_t result;
        // An empty list means that nothing may stay, not even the rig's status update.
        std::vector<int32_t> left; // the first argument of each event left, in order
    };
    // Before the call the queue holds 7, 9, 1, 2, 111, 112. ClearInput removes the data event 1
    // and the input error 112, which leaves 7, 9, 2, 111; ClearOutput removes the output complete
    // event 2 and the output error 111, which leaves 7, 9, 1, 112. Close removes everything,
    // status updates included.
    const std::vector<Row> rows = {
        {"ClearInput", kOpen, [](OleSO_MICRDevice& o) { return o.ClearInput(); }, OPOS_SUCCESS, {7, 9, 2, 111}},
        {"ClearOutput", kOpen, [](OleSO_MICRDevice& o) { return o.ClearOutput(); }, OPOS_SUCCESS, {7, 9, 1, 112}},
        {"ClearInput closed", kClosed, [](OleSO_MICRDevice& o) { return o.ClearInput(); }, OPOS_E_CLOSED,
         {7, 9, 1, 2, 111, 112}},
        {"ClearOutput closed", kClosed, [](OleSO_MICRDevice& o) { return o.ClearOutput(); }, OPOS_E_CLOSED,
         {7, 9, 1, 2, 111, 112}},
        {"Release closed", kClosed, [](OleSO_MICRDevice& o) { return o.ReleaseDevice(); }, OPOS_E_CLOSED,
         {7, 9, 1, 2, 111, 112}},
        {"Close", kOpen, [](OleSO_MICRDevice& o) { return o.Close(); }, OPOS_SUCCESS, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig<OleSO_MICRDevice, TestDevice> rig(row.situation, [] { return std::make_unique<TestDevice>(); });
        int32_t response = OPOS_ER_CLEAR;
        // Each event has a different first argument, so the list of what is left names the events
        // without looking at their kinds.
        rig.device->Fire_StatusUpdateEvent(9, 0, 0);
        rig.device->Fire_DataEvent(1, 0, 0);
        rig.device->Fire_OutputComplete(2, 0, 0);
        // The locus decides which clear an error belongs to. The two errors differ in it and in
        // their code, so dropping the wrong one would show.
        rig.device->Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 0);
        rig.device->Fire_Error(112, 0, OPOS_EL_INPUT, &response, 0, 0);
        EXPECT_EQ(row.call(rig.iface), row.result);
        std::vector<int32_t> left;
        for (const EventEntry& e : rig.device->Events().Snapshot())
            left.push_back(e.arg1);
        EXPECT_EQ(left, row.left);
        RemoveDeliveryMessages();
    }
}

TEST_F(EventTest, DisablingReleasesOneWaitingProducerBeforeTheDeviceIsDisabled)
{
    Rig<OleSO_DrawerDevice, TestDevice> rig(kOpen, [] { return std::make_unique<TestDevice>(); });
    // Atomic because the producer's thread writes it while the test's thread runs on.
    std::atomic<bool> released{false};
    std::thread producer([&] {
        rig.device->Fire_StatusUpdateEvent(2001, 1, 1); // waits on its completion event
        released = true;
    });
    // nothing is pumped here: only the interface method can release the producer
    for (int i = 0; i < 500 && rig.device->Queued() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The rig's status update and the producer's. The wait above gives the thread up to 500 looks
    // of 10 ms, about five seconds, to queue its event; going on earlier could disable the device
    // before there was anyone to release.
    ASSERT_EQ(rig.device->Queued(), 2u);
    RemoveDeliveryMessages();
    // The call under test. Since no message is pumped, the waiting event is not delivered by the
    // usual path, and this method has to end the wait itself.
    rig.iface.SetPropertyNumber(PIDX_DeviceEnabled, 0);
    // Part of the check: if the setter did not release the producer, this would not return. After
    // it, released has its final value.
    producer.join();
    EXPECT_TRUE(released);
    // Releasing the producer must not replace the setter's own work: the device still gets the
    // call, and gets it once.
    EXPECT_EQ(rig.device->Hits("SetPropertyNumber"), 1);
    RemoveDeliveryMessages();
}

// Strings travel with the character set the device has at that call, and reach it as bytes with
// their length in bytes.
TEST_F(EventTest, TextGoesToTheDeviceInItsCurrentCharacterSetCountedInBytes)
{
    Rig<OleSO_MICRDevice, TestDevice> rig(kOpen, [] { return std::make_unique<TestDevice>(); });
    // Four characters chosen to have different lengths in the two sets: three umlauts and the euro
    // sign.
    plat::Bstr text(u"\u00e4\u00f6\u00fc\u20ac");
    rig.device->CharacterSet = 997; // UTF-8
    rig.iface.SetPropertyString(PIDX_DeviceDescription, text.Get());
    // Nine bytes for four characters: two for each umlaut and three for the euro sign. A length
    // counted in characters would have cut the text after the second umlaut.
    EXPECT_EQ(rig.device->stringSet, "\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac");
    rig.device->CharacterSet = 1252; // the next call converts with the set it finds
    rig.iface.SetPropertyString(PIDX_DeviceDescription, text.Get());
    // The same text is now four bytes, one for each character, with the euro sign at 80 in code
    // page 1252. A character set remembered from the first call would have given the nine bytes
    // again.
    EXPECT_EQ(rig.device->stringSet, "\xe4\xf6\xfc\x80");
    RemoveDeliveryMessages();
}

} // namespace
} // namespace evtest

// The common service object interface: the state table, OpenService, and the strings that cross
// the boundary (conversions by character set, DirectIO answers, property strings).
#include "tests/events/event_fixture.h"

#include "core/narrow_text.h"
#include "platform/codepage.h"

namespace evtest {
namespace {

// Drives a service object through OleSO_DeviceCommon and checks two things: the answer the caller
// gets and what arrived at the TestDevice behind it. A table of calls runs against a wrapper with
// no device, a closed service and an open one. Later fixture tests follow strings out to the
// device as bytes and back, steered by the device's CharacterSet. The NarrowText tests call the
// conversion code directly and need neither window nor service. Expectations lean on TestDevice:
// it counts hits, reads numeric properties as index times ten, and adds one to DirectIO data.
std::string Utf8(plat::BSTR b)
{
    return plat::BstrToUtf8(b);
}

// One common method called the way the interface layer calls it; the answer as text.
struct Method
{
    const char* name;
    std::function<std::string(OleSO_DeviceCommon&)> call;
    // Expected answers are text so that numbers, strings and calls without a result share one
    // table. 104 is OPOS_E_NOSERVICE and 101 is OPOS_E_CLOSED; "-" stands for a setter, which
    // returns nothing and can only be judged by the hit count.
    const char* noDevice;
    const char* closed;
    bool reachedClosed; // the device is called while closed
    // For a numeric property this is the index times ten, as TestDevice answers it: "90" for State
    // means PIDX_State is 9. It proves the value came from the device and not from the wrapper.
    const char* open;
};

std::string Num(int32_t v)
{
    return std::to_string(v);
}

const std::vector<Method>& Methods()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid. The lambdas capture nothing; a new row must work on the object it is handed.
    static const std::vector<Method> methods = {
        {"Claim", [](OleSO_DeviceCommon& o) { return Num(o.Claim(100)); }, "104", "101", false, "0"},
        {"Release", [](OleSO_DeviceCommon& o) { return Num(o.Release()); }, "104", "101", false, "0"},
        {"CheckHealth", [](OleSO_DeviceCommon& o) { return Num(o.CheckHealth(1)); }, "104", "101", false,
         "0"},
        {"COFreezeEvents", [](OleSO_DeviceCommon& o) { return Num(o.COFreezeEvents(plat::VARIANT_TRUE)); },
         "104", "101", false, "0"},
        {"ClearInput", [](OleSO_DeviceCommon& o) { return Num(o.ClearInput()); }, "104", "101", false, "0"},
        {"ClearOutput", [](OleSO_DeviceCommon& o) { return Num(o.ClearOutput()); }, "104", "101", false, "0"},
        {"DirectIO",
         [](OleSO_DeviceCommon& o) {
             int32_t data = 0;
             plat::BSTR text = plat::BstrAlloc(u"abc");
             // The string goes in by address, so the call may replace it. The free below therefore
             // uses whatever the variable holds afterwards.
             const int32_t r = o.DirectIO(1, &data, &text);
             plat::BstrFree(text);
             return Num(r);
         },
         "104", "101", false, "0"},
        {"SetPropertyNumber",
         [](OleSO_DeviceCommon& o) {
             o.SetPropertyNumber(PIDX_FreezeEvents, 0);
             return std::string("-");
         },
         "-", "-", true, "-"},
        {"SetPropertyString",
         [](OleSO_DeviceCommon& o) {
             plat::Bstr s(u"value");
             o.SetPropertyString(PIDX_DeviceName, s.Get());
             return std::string("-");
         },
         "-", "-", true, "-"},
        {"GetPropertyNumber(State)",
         [](OleSO_DeviceCommon& o) { return Num(o.GetPropertyNumber(PIDX_State)); }, "104", "1", false, "90"},
        {"GetPropertyNumber(ResultCode)",
         [](OleSO_DeviceCommon& o) { return Num(o.GetPropertyNumber(PIDX_ResultCode)); }, "104", "101", false,
         "60"},
        {"GetPropertyNumber(DeviceEnabled)",
         [](OleSO_DeviceCommon& o) { return Num(o.GetPropertyNumber(PIDX_DeviceEnabled)); }, "104", "0",
         false, "30"},
        {"GetPropertyString",
         [](OleSO_DeviceCommon& o) {
             // The caller owns the returned string; attaching it hands that ownership to s, which
             // frees it on return.
             plat::Bstr s = plat::Bstr::Attach(o.GetPropertyString(PIDX_DeviceName));
             return s.Utf8();
         },
         "[Error]", "[Error]", false, "text"},
        {"Close", [](OleSO_DeviceCommon& o) { return Num(o.Close()); }, "104", "101", false, "0"},
    };
    return methods;
}

// Global because the sink lambda has no captures and needs somewhere to store what it receives.
// The test clears it first, so a repeated run starts from zero.
std::vector<std::string> g_boxes;

TEST_F(EventTest, CommonMethodsByState)
{
    g_boxes.clear();
    SetErrorBoxSink(
        [](const char* text, const char* title) { g_boxes.push_back(std::string(title) + ": " + text); });
    for (const Method& m : Methods()) {
        SCOPED_TRACE(m.name);
        {
            OleSO_DeviceCommon ole; // no device
            EXPECT_EQ(m.call(ole), m.noDevice);
        }
        {
            // A fresh service per row and state keeps the effect of one call, such as Close, out
            // of the next row.
            Service s;
            EXPECT_EQ(m.call(s.ole), m.closed);
            // Closed calls are answered before the device, with the two setters as the exception:
            // they are passed on and count one hit.
            EXPECT_EQ(s.device.TotalHits(), m.reachedClosed ? 1 : 0);
        }
        {
            Service s;
            ASSERT_EQ(s.Open(), OPOS_SUCCESS);
            // Opening has already counted one hit, so only the difference belongs to the call
            // under test.
            const int before = s.device.TotalHits();
            EXPECT_EQ(m.call(s.ole), m.open);
            EXPECT_EQ(s.device.TotalHits() - before, 1) << "the device is reached once";
            EXPECT_EQ(plat::PendingMessages(), 0u) << "the common methods post nothing themselves";
        }
    }
    // Removed before the ASSERT below, which leaves the test when it fails and would skip any
    // cleanup after it.
    SetErrorBoxSink(nullptr);
    // Every row ran once without a device, yet the whole table gives a single box.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "KRV OPOS Service Object: ERROR:no worker class instanciated!");
}

TEST_F(EventTest, CloseAndReleaseWhileDelivering)
{
    // Close tests delivering before closed, Release closed before delivering
    Service s;
    // Sets the delivery mark by hand, so the checks run without a real event or a second thread.
    s.device.Events().SetInsideDelivery(1);
    EXPECT_EQ(s.ole.Close(), OPOS_E_ILLEGAL);
    EXPECT_EQ(s.device.ResultCode.load(), OPOS_E_ILLEGAL);
    // Cleared so the next check can tell that Release on a closed service returns its error
    // without storing it in ResultCode, whereas the refused Close above did store it.
    s.device.ResultCode = 0;
    EXPECT_EQ(s.ole.Release(), OPOS_E_CLOSED);
    EXPECT_EQ(s.device.ResultCode.load(), 0);
    s.device.Events().SetInsideDelivery(0);
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.device.Events().SetInsideDelivery(1);
    EXPECT_EQ(s.ole.Release(), OPOS_E_ILLEGAL);
    EXPECT_EQ(s.device.ResultCode.load(), OPOS_E_ILLEGAL);
    // Now the service is open as well, and Close is still refused; the refusal must leave it open,
    // as the next line checks.
    EXPECT_EQ(s.ole.Close(), OPOS_E_ILLEGAL);
    EXPECT_TRUE(s.ole.IsOpen());
    EXPECT_EQ(s.device.TotalHits(), 1) << "only the open reached the device";
    s.device.Events().SetInsideDelivery(0);
}

TEST_F(EventTest, OpenService)
{
    Service s;
    plat::Bstr cls(u"POSPrinter"), name(u"PrinterOne");
    EXPECT_EQ(s.ole.OpenService(cls.Get(), name.Get(), nullptr), OPOS_E_NOSERVICE) << "no control object";
    EXPECT_FALSE(s.ole.IsOpen());

    s.device.openResult = OPOS_E_NOHARDWARE;
    EXPECT_EQ(s.ole.OpenService(cls.Get(), name.Get(), s.dispatch.Get()), OPOS_E_NOHARDWARE);
    EXPECT_FALSE(s.ole.IsOpen());
    EXPECT_EQ(s.ole.CallbackValid(kCallbackStatusUpdate), 0) << "a failed open disconnects";
    EXPECT_FALSE(s.ole.Control());
    EXPECT_EQ(GetDeviceNameAbbreviation(), "Prin") << "set even by a failed open";

    s.device.openResult = OPOS_SUCCESS;
    EXPECT_EQ(s.ole.OpenService(cls.Get(), name.Get(), s.dispatch.Get()), OPOS_SUCCESS)
        << "a failed open can be retried";
    EXPECT_EQ(s.device.openedClass, "POSPrinter");
    EXPECT_EQ(s.device.openedName, "PrinterOne");
    // The tag is the low 32 bits of the control object's dispatch pointer as eight lowercase hex
    // digits: a pointer ending in 0012abcd gives "0012abcd". Wrapper and device must both carry
    // it.
    char tag[16];
    snprintf(
        tag, sizeof tag, "%08lx",
        static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.dispatch.Get()))));
    EXPECT_STREQ(s.ole.InstanceTag(), tag);
    EXPECT_STREQ(s.device.m_InstanceTag, tag);
    for (int i = 0; i < kCallbackCount; ++i)
        EXPECT_EQ(s.ole.CallbackValid(i), 1) << kCallbackNames[i];
    // These ids are the ones kFullMembers assigns, 1 for SOData and 5 for SOStatusUpdate, so they
    // were looked up by name in the control object.
    EXPECT_EQ(s.ole.CallbackId(kCallbackData), 1);
    EXPECT_EQ(s.ole.CallbackId(kCallbackStatusUpdate), 5);

    EXPECT_EQ(s.ole.OpenService(cls.Get(), name.Get(), s.dispatch.Get()), OPOS_E_ILLEGAL) << "already open";
    EXPECT_EQ(s.ole.Close(), OPOS_SUCCESS);
    EXPECT_FALSE(s.ole.Control());
    EXPECT_EQ(s.ole.OpenService(cls.Get(), name.Get(), s.dispatch.Get()), OPOS_SUCCESS);
    // The three are the failed open, the retry and the reopen after Close. The calls without a
    // control object and on an open service were turned away before the device.
    EXPECT_EQ(s.device.Hits("OpenService"), 3);
}

TEST_F(EventTest, PropertyStringsTextAndBinary)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    // The explicit length keeps the embedded NUL; without it the string would end after "ab".
    s.device.propertyString = std::string("ab\0c\x81", 5);
    s.device.binaryIndex = 7;
    // For index 7 the device writes 5 bytes and reports 5. For index 8 it adds a NUL and reports
    // 6, so the same five characters are expected only if the wrapper drops that last byte.
    plat::Bstr binary = plat::Bstr::Attach(s.ole.GetPropertyString(7));
    EXPECT_EQ(binary.View(), std::u16string_view(u"ab\0c\u0081", 5)) << "a binary property keeps every byte";
    plat::Bstr text = plat::Bstr::Attach(s.ole.GetPropertyString(8));
    EXPECT_EQ(text.View(), std::u16string_view(u"ab\0c\u0081", 5)) << "a text property loses its terminator";

    // embedded NULs, an unpaired surrogate and a long text reach the device whole
    plat::Bstr odd(std::u16string_view(u"a\0b\xD800z", 5));
    s.ole.SetPropertyString(1, odd.Get());
    EXPECT_EQ(s.device.stringSet, std::string("a\0b?z", 5));
    s.device.CharacterSet = 997;
    s.ole.SetPropertyString(1, odd.Get());
    // The unpaired surrogate becomes U+FFFD, three bytes in UTF-8, so 4 + 3 = 7 bytes. Under the
    // single-byte set above it was one '?', giving 5.
    EXPECT_EQ(s.device.stringSet, std::string("a\0b\xEF\xBF\xBDz", 7));
    const std::u16string big(1000000, u'\u00E9');
    plat::Bstr large(big);
    s.ole.SetPropertyString(1, large.Get());
    // U+00E9 takes two bytes in UTF-8, so a million characters make two million bytes; with
    // character set 0 below each is the single byte E9.
    EXPECT_EQ(s.device.stringSet.size(), 2000000u) << "the length is in bytes";
    s.device.CharacterSet = 0;
    s.ole.SetPropertyString(1, large.Get());
    EXPECT_EQ(s.device.stringSet, std::string(1000000, '\xE9'));
}

TEST_F(EventTest, DirectIOAnswersOfAnyLength)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.device.directIOReply = [](const std::string& in) {
        std::string out = in;
        for (char& c : out)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return out;
    };
    // Covers the empty string, both sides of 200 and a much longer text. The reply has the length
    // of the question, so TestDevice, which cuts at the incoming length, passes it whole.
    for (size_t n : {0u, 1u, 199u, 200u, 201u, 5000u}) {
        SCOPED_TRACE(n);
        std::u16string in(n, u'a');
        // Cycling through the alphabet makes a shifted, repeated or missing piece show up, which a
        // run of one letter would hide.
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<char16_t>(u'a' + i % 26);
        plat::BSTR text = plat::BstrAlloc(in);
        int32_t data = 41;
        EXPECT_EQ(s.ole.DirectIO(5, &data, &text), OPOS_SUCCESS);
        EXPECT_EQ(data, 42);
        std::string expected(n, 'A');
        for (size_t i = 0; i < n; ++i)
            expected[i] = static_cast<char>('A' + i % 26);
        EXPECT_EQ(Utf8(text), expected);
        plat::BstrFree(text);
    }
    // a shorter answer
    s.device.directIOReply = [](const std::string&) { return std::string("OK"); };
    plat::BSTR text = plat::BstrAlloc(u"a longer question");
    int32_t data = 0;
    EXPECT_EQ(s.ole.DirectIO(5, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(Utf8(text), "OK");
    plat::BstrFree(text);

    // UTF-8: the device sees bytes and their byte length; the answer has as many characters as the
    // device's bytes (ANSI on the way back), never more
    s.device.directIOReply = nullptr;
    // With no reply set, the device leaves the text and its length alone. The two characters go
    // out as 2 + 3 = 5 bytes, and each byte comes back as one character.
    s.device.CharacterSet = 997;
    text = plat::BstrAlloc(u"\u00E9\u20AC");
    EXPECT_EQ(s.ole.DirectIO(5, &data, &text), OPOS_SUCCESS);
    EXPECT_EQ(s.device.directIOIn, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(plat::BstrLen(text), 5u);
    plat::BstrFree(text);

    // closed: the device is not reached, the string comes back as it went
    EXPECT_EQ(s.ole.Close(), OPOS_SUCCESS);
    s.device.CharacterSet = 0;
    text = plat::BstrAlloc(u"keep");
    EXPECT_EQ(s.ole.DirectIO(5, &data, &text), OPOS_E_CLOSED);
    EXPECT_EQ(Utf8(text), "keep");
    plat::BstrFree(text);
}

TEST(NarrowText, CodePagesOfCharacterSets)
{
    // The four East Asian sets keep their own number, 997 and 197 mean UTF-8 (65001), and the
    // other sets listed fall back to 1252. That includes 65001 itself, which MapCodePage below
    // treats differently.
    const std::pair<int32_t, uint32_t> narrow[] = {{932, 932}, {936, 936},   {949, 949},
                                                   {950, 950}, {997, 65001}, {197, 65001},
                                                   {0, 1252},  {437, 1252},  {65001, 1252}};
    for (auto [cs, cp] : narrow)
        EXPECT_EQ(NarrowCodePage(cs), cp) << cs;
    struct Row
    {
        int32_t cs;
        bool plain;
        uint32_t cp;
    };
    // The plain flag changes the answer for the same set: 101 gives 437 without it and 1252 with
    // it, and 1201 gives 65001 or 1252.
    const Row map[] = {
        {101, false, 437},   {998, false, 437},    {999, false, 1252},    {197, false, 65001},
        {997, false, 65001}, {1201, false, 65001}, {65001, false, 65001}, {18030, false, 54936},
        {10, false, 10},     {1048, false, 1048},  {850, false, 850},     {65001, true, 65001},
        {997, true, 65001},  {1201, true, 1252},   {932, true, 932},      {101, true, 1252}};
    for (const Row& r : map)
        EXPECT_EQ(MapCodePage(r.cs, r.plain), r.cp) << r.cs << " plain " << r.plain;
}

TEST(NarrowText, MapCharacterSet)
{
    // One conversion: the set and the two flags choose the path, in is the UTF-16 text and out the
    // exact bytes expected.
    struct Row
    {
        int32_t cs;
        bool map;
        bool plain;
        std::u16string in;
        std::string out;
    };
    // Three outcomes for a character that does not fit: a table or a plain code page gives '?',
    // while the low-byte path keeps the lower half, so U+0141 turns into 41, the letter A. Sets 10
    // and 1048 also move the space, to A0 and 98.
    const Row rows[] = {
        {10, true, false, u"A \uFF71", "\x41\xA0\xB1"},
        {10, true, false, u"\u2581\u256F\u2550\u2592Z\u4E00",
         "\x80\x9F\xE0\xFE"
         "Z?"},
        {1048, true, false, u" \u0410\u04D8", "\x98\xC0\xA3"},
        {1048, true, false, u"\u4E00", "?"},
        {1252, false, false, u"\u0141A\u00E9", "\x41\x41\xE9"}, // map off: low bytes
        {10, false, false, u"\uFF71", "\x71"},                  // map off wins over the table
        {1252, true, false, u"\u00E9\u0141", "\xE9\x41"},       // map on, no table, no multi-byte page
        {932, true, false, u"\u3042A", "\x82\xA0\x41"},
        {997, false, false, u"\u00E9", "\xC3\xA9"}, // 997 converts even with map off
        {197, true, false, u"\u20AC", "\xE2\x82\xAC"},
        {932, false, true, u"\u3042", "\x82\xA0"}, // plain: the code page
        {1252, false, true, u"\u00E9\u4E00", "\xE9?"},
        {65001, false, true, u"\u00E9", "\xC3\xA9"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "set " << r.cs << " map " << r.map << " plain " << r.plain);
        CNarrowText text;
        text.SetMapFlags(r.map, r.plain);
        plat::Bstr in(r.in);
        ASSERT_TRUE(text.MapCharacterSet(in.Get(), r.cs));
        EXPECT_EQ(std::string(text.View()), r.out);
        EXPECT_EQ(text.Length(), static_cast<int32_t>(r.out.size()));
        // The terminator lies just past the counted length and is not part of it.
        EXPECT_EQ(text.Text()[text.Length()], 0);
    }
}

TEST(NarrowText, ConversionsOfAnyBstr)
{
    // A null string counts as empty text, not as an error, and Text() can still be read.
    CNarrowText none(nullptr, 0);
    EXPECT_FALSE(none.IsError());
    EXPECT_EQ(none.Length(), 0);
    EXPECT_STREQ(none.Text(), "");

    plat::Bstr sjis(u"\u3042\u3044");
    CNarrowText dbcs(sjis.Get(), 932);
    EXPECT_EQ(dbcs.Length(), 4) << "lengths are in bytes";

    // The temporary Bstr is gone after this statement, so the checks below rest on what inPlace
    // holds itself.
    CNarrowText inPlace(plat::Bstr(u"hello").Get(), 0);
    inPlace.SetLength(99);
    EXPECT_EQ(inPlace.Length(), 5) << "an answer never claims more than its buffer";
    inPlace.SetLength(-3);
    EXPECT_EQ(inPlace.Length(), 0);

    char buffer[4];
    // The size works both ways: capacity going in, bytes written including the terminator coming
    // out. "hello" is cut to "hel" plus NUL, 4 bytes; the second text gives 2 + 1 = 3. It must be
    // set again before each call.
    int32_t size = sizeof buffer;
    BstrToAnsi(plat::Bstr(u"hello").Get(), buffer, &size);
    EXPECT_STREQ(buffer, "hel");
    EXPECT_EQ(size, 4);
    size = sizeof buffer;
    BstrToAnsi(plat::Bstr(u"h\u00E9").Get(), buffer, &size);
    EXPECT_STREQ(buffer, "h\xE9");
    EXPECT_EQ(size, 3);
}

} // namespace
} // namespace evtest

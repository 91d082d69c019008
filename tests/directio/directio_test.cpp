// DirectIO against the simulator's non-volatile memory, user data and flash: one table of commands
// with what they answer and what reached the printer, then the file downloads, the flash erase's
// marks and the check flip.
#include "tests/directio/directio_fixture.h"

#include "tests/support/isolate.h"

#include <fstream>
#include <functional>

namespace {

using namespace diotest;

// Runs DirectIO calls on the service and checks both sides of each: the result, data, text and
// length the caller gets back, and the bytes the simulator received. For the table, a Setup puts
// the service and the simulated printer into a known state, a Row adds the call and its expected
// outcome, and a single loop applies them one after another. There 106 stands with calls that send
// nothing and 111 with calls that fail after something was sent. The later tests make several
// calls in a row, because what they check is the state one call leaves for the next.
struct Setup {
    // The defaults describe a printer on which the extended commands work, so a row names only
    // what differs. Designated initialisers must follow the order of these members.
    int32_t type = 12;
    int32_t torvane = 1;
    int32_t async = 0;
    int32_t station = kStationReceipt;
    int32_t pageMode = 0;
    // Left empty, the row runs on a freshly reset simulator state.
    std::function<void(sim::PrinterState&)> printer{}; // the simulated printer's state
    std::vector<sim::Fault> faults{};
};

// The input of one DirectIO call and everything expected from it. A refused call must hand back
// its data, text and length unchanged, so those rows repeat their inputs as the expected values.
struct Row {
    const char* what;
    Setup setup;
    int32_t command, data;
    std::string text;
    // Given apart from the text because it may be larger: the 2775 rows pass "" with 80, and Call
    // then supplies 80 zero bytes.
    int32_t length;
    // expected
    int32_t result, dataOut;
    // Compared as a prefix only; when empty, the buffer is not checked at all.
    std::string textOut; // the buffer's first bytes afterwards
    int32_t lengthOut;
    // The complete traffic of the call; empty means that nothing may reach the printer.
    Bytes sent;
};

// The bytes of a 4940 call: a fixed prefix, the low byte of the data argument, then the value if
// there is one. Data 0x4083 thus becomes 1D 49 40 83, and 0x4080 with "00000042" becomes 1D 49 40
// 80 followed by the eight digits.
Bytes Diag(uint8_t sub, std::string_view value = {})
{
    return Join({{0x1D, 0x49, 0x40, sub}, B(value)});
}

// Presets one memory item for a read to find. The lambda holds copies of both arguments, since it
// runs only later, when the loop hands it to the simulator.
std::function<void(sim::PrinterState&)> Memory(uint8_t item, std::string value)
{
    return [item, value](sim::PrinterState& s) { s.memory[item] = value; };
}

// Presets the status byte that the commands ending in 1D 72 04 judge, or turn into a text in the
// case of 2775.
std::function<void(sim::PrinterState&)> StatusFour(uint8_t b)
{
    return [b](sim::PrinterState& s) { s.statusFour = b; };
}

TEST_F(DirectIOSim, CommandTable)
{
    // The longest user data record that is accepted; the row with one more byte is refused with
    // 106.
    const std::string u256(256, 'u');
    // User data addresses travel low byte first: 2739 with 0x0201 sends 1B 27 01 02. For 2752 the
    // lowest byte is the count, so 0x020105 asks for 5 bytes at 0x0201; success leaves 0x0201 in
    // data and 5 in length. A diagnostics answer is the item byte, the value and 0D, and the rows
    // with a wrong echo or a wrong last byte show that either one spoils it.
    const Row rows[] = {
        // remote diagnostics
        {"4083 reads the receipt line tally", {.printer = Memory(0x83, "00001234")}, 4940, 0x4083, "00000000", 8,
         0, 0x4083, "00001234", 8, Diag(0x83)},
        {"4080 with a letter", {}, 4940, 0x4080, "12AB5678", 8, 106, 0x4080, "12AB5678", 8, {}},
        {"4080 with 7 bytes", {}, 4940, 0x4080, "1234567", 7, 106, 0x4080, "1234567", 7, {}},
        {"4080 writes the tally", {}, 4940, 0x4080, "00000042", 8, 0, 0x4080, "00000042", 8, Diag(0x80, "00000042")},
        {"4081 writes with verification", {}, 4940, 0x4081, "00000043", 8, 0, 0x4081, "00000043", 8,
         Diag(0x81, "00000043")},
        {"4082 clears and reads back 0", {.printer = Memory(0x83, "00000099")}, 4940, 0x4082, "z", 1, 0, 0x4082, "z", 1,
         Join({Diag(0x82), Diag(0x83)})},
        {"4082 read back not 0", {.faults = {sim::Fault::Garbage(Join({{0x83}, B("10000000"), {0x0D}}))}}, 4940, 0x4082,
         "z", 1, 111, 0x4082, "z", 1, Join({Diag(0x82), Diag(0x83)})},
        {"a wrong echo", {.faults = {sim::Fault::Garbage(Join({{0x87}, B("00000001"), {0x0D}}))}}, 4940, 0x4083,
         "00000000", 8, 111, 0x4083, "00000000", 8, Diag(0x83)},
        {"an answer without 0D", {.faults = {sim::Fault::Garbage(Join({{0x83}, B("00000001"), {'X'}}))}}, 4940,
         0x4083, "00000000", 8, 111, 0x4083, "00000000", 8, Diag(0x83)},
        {"an answer longer than the buffer", {.printer = Memory(0x83, "00001234")}, 4940, 0x4083, "0000", 4, 111,
         0x4083, "0000", 4, Diag(0x83)},
        {"40BB off the Torvane platform", {.torvane = 0}, 4940, 0x40BB, "00000000", 8, 106, 0x40BB, "00000000", 8, {}},
        {"40BB on the Torvane platform", {.printer = Memory(0xBB, "00000007")}, 4940, 0x40BB, "00000000", 8, 0, 0x40BB,
         "00000007", 8, Diag(0xBB)},
        {"40B9 is no sub-command", {}, 4940, 0x40B9, "00000000", 8, 106, 0x40B9, "00000000", 8, {}},
        {"4088 on type 6", {.type = 6}, 4940, 0x408B, "00000000", 8, 106, 0x408B, "00000000", 8, {}},
        {"40C7 needs the extended command type", {.type = 4}, 4940, 0x40C7, "00000000", 8, 106, 0x40C7, "00000000", 8,
         {}},
        {"4023 the serial number", {.printer = Memory(0x23, "A1B2C3D4E5")}, 4940, 0x4023, std::string(10, ' '), 10, 0,
         0x4023, "A1B2C3D4E5", 10, Diag(0x23)},
        {"4020 takes ten bytes", {}, 4940, 0x4020, "123456789", 9, 106, 0x4020, "123456789", 9, {}},
        {"4024 the model with letters", {}, 4940, 0x4024, "KRV ZQ99 MOI R2", 15, 0, 0x4024, "KRV ZQ99 MOI R2", 15,
         Diag(0x24, "KRV ZQ99 MOI R2")},
        {"4027 the model", {}, 4940, 0x4027, std::string(20, ' '), 20, 0, 0x4027,
         "KRV ZQ64 MO- R1" + std::string(5, ' '), 15, Diag(0x27)},
        {"4022 is no sub-command", {}, 4940, 0x4022, "", 0, 106, 0x4022, "", 0, {}},
        {"4940 without the extended set", {.type = 1}, 4940, 0x4083, "00000000", 8, 106, 0x4083, "00000000", 8, {}},
        {"4940 in AsyncMode", {.async = 1}, 4940, 0x4083, "00000000", 8, 106, 0x4083, "00000000", 8, {}},
        {"4940 in page mode", {.pageMode = 1}, 4940, 0x4083, "00000000", 8, 106, 0x4083, "00000000", 8, {}},
        // 2775: the flash's result as a text
        {"2775 bit 04", {.printer = StatusFour(0x04)}, 2775, 0, "", 80, 0, 2775,
         "User data storage write failed, area not erased", 47, {0x1D, 0x72, 0x04}},
        {"2775 bit 08", {.printer = StatusFour(0x08)}, 2775, 0, "", 80, 0, 2775,
         "Flash logo area not adequate for recent definition", 50, {0x1D, 0x72, 0x04}},
        {"2775 bit 20", {.printer = StatusFour(0x20)}, 2775, 0, "", 80, 0, 2775,
         "Thermal user-defined characters written to flash", 48, {0x1D, 0x72, 0x04}},
        {"2775 bit 40", {.printer = StatusFour(0x40)}, 2775, 0, "", 80, 0, 2775,
         "Impact user-defined characters written to flash", 47, {0x1D, 0x72, 0x04}},
        {"2775 nothing", {}, 2775, 0, "", 80, 0, 2775, "Result = 0, action successful or no characters in flash", 55,
         {0x1D, 0x72, 0x04}},
        {"2775 into a short buffer", {}, 2775, 0, "", 10, 111, 0, "", 10, {0x1D, 0x72, 0x04}},
        {"2775 without the extended set", {.type = 1}, 2775, 0, "", 80, 106, 0, "", 80, {}},
        // user data
        {"2739 0 bytes", {}, 2739, 0x12, "", 0, 106, 0x12, "", 0, {}},
        {"2739 256 bytes", {}, 2739, 0x0201, u256, 256, 0, 0x0201, u256, 256,
         Join({{0x1B, 0x27, 0x01, 0x02}, B(u256), {0x1D, 0x72, 0x04}})},
        {"2739 257 bytes", {}, 2739, 0x12, u256 + "u", 257, 106, 0x12, u256 + "u", 257, {}},
        {"2739 data above FFFFFF", {}, 2739, 0x1000000, "ab", 2, 106, 0x1000000, "ab", 2, {}},
        {"2739 not written", {.printer = StatusFour(0x01)}, 2739, 0x0304, "ab", 2, 111, 0x0304, "ab", 2,
         Join({{0x1B, 0x27, 0x04, 0x03}, B("ab"), {0x1D, 0x72, 0x04}})},
        {"2739 in AsyncMode", {.async = 1}, 2739, 0x12, "ab", 2, 106, 0x12, "ab", 2, {}},
        {"2752 reads a record",
         {.printer = [](sim::PrinterState& s) { s.userData[0x0201] = B("hello"); }}, 2752, 0x020105, "", 8, 0,
         0x0201, std::string("hello\0\0\0", 8), 5, {0x1B, 0x34, 0x01, 0x02}},
        {"2752 count longer than the record", {.printer = [](sim::PrinterState& s) { s.userData[0x0201] = B("hello"); }},
         2752, 0x020106, "", 8, 111, 0x020106, std::string(8, '\0'), 8, {0x1B, 0x34, 0x01, 0x02}},
        // flash
        {"4050", {}, 4050, 0, "", 0, 0, 0, "", 0, {0x1D, 0x40, 0x32}},
        {"4049", {}, 4049, 0, "", 0, 0, 0, "", 0, {0x1D, 0x40, 0x31, 0x1D, 0xFF}},
        {"4049 in AsyncMode", {.async = 1}, 4049, 0, "", 0, 106, 0, "", 0, {}},
        {"4096 off ZQ7X", {}, 4096, 0, "abc", 3, 106, 0, "abc", 3, {}},
        // options
        {"500 the scanner", {}, 500, 0, "", 0, 0, 1, "", 0, {}},
        {"28799 the scanner", {}, 28799, 7, "", 0, 0, 1, "", 0, {}},
        {"16576 on a stored-image type", {}, 16576, 0, "", 0, 106, 0, "", 0, {}},
        {"16576 on type 9", {.type = 9}, 16576, 0, "", 0, 0, 0, "", 0, {0x1D, 0x81, 0x03, 0x02, 0x1D, 0xFF}},
        {"16578", {}, 16578, 0, "3,7", 3, 0, 0, "3,7", 3, {0x1D, 0x8C, 0x07, 0x03}},
        {"16578 a above 255", {}, 16578, 0, "256,7", 5, 106, 0, "256,7", 5, {}},
        {"16578 one number", {}, 16578, 0, "3", 1, 106, 0, "3", 1, {}},
        {"16578 on type 9", {.type = 9}, 16578, 0, "3,7", 3, 106, 0, "3,7", 3, {}},
        {"16577 w negative", {}, 16577, 0, "c:\\logo.bmp,50,1,2,-1", 21, 106, 0, "c:\\logo.bmp,50,1,2,-1", 21, {}},
        {"16577 p negative", {}, 16577, 0, "c:\\logo.bmp,-5,1,2,100", 22, 106, 0, "c:\\logo.bmp,-5,1,2,100", 22, {}},
        {"16577 a equals b", {}, 16577, 0, "c:\\logo.bmp,50,2,2,100", 22, 106, 0, "c:\\logo.bmp,50,2,2,100", 22, {}},
        {"16577 b above 255", {}, 16577, 0, "c:\\logo.bmp,50,1,256,100", 24, 106, 0, "c:\\logo.bmp,50,1,256,100", 24,
         {}},
        {"16577 no .bmp", {}, 16577, 0, "c:\\logo.png,50,1,2,100", 22, 106, 0, "c:\\logo.png,50,1,2,100", 22, {}},
        {"16577 on type 9", {.type = 9}, 16577, 0, "c:\\logo.bmp,50,1,2,100", 22, 106, 0, "c:\\logo.bmp,50,1,2,100",
         22, {}},
        {"20640 off type 7", {}, 20640, 1, "", 0, 106, 1, "", 0, {}},
        {"20640 on type 7", {.type = 7}, 20640, 1, "", 0, 0, 1, "", 0, {}},
        {"20641 with 2 on type 7", {.type = 7}, 20641, 2, "", 0, 106, 2, "", 0, {}},
        {"20641 with 1 on type 7", {.type = 7}, 20641, 1, "", 0, 0, 1, "", 0, {0x1B, 0x63, 0x34, 0x01}},
        {"20642 4", {}, 20642, 4, "", 0, 106, 4, "", 0, {}},
        {"20642 2", {}, 20642, 2, "", 0, 0, 2, "", 0, {}},
        {"20643", {}, 20643, 77, "", 0, 0, 77, "", 0, {}},
        {"20644 off the slip", {}, 20644, 0, "", 0, 106, 0, "", 0, {}},
        {"20645", {}, 20645, 0, "", 0, 106, 0, "", 0, {}},
        {"an unknown command", {}, 1234, 5, "x", 1, 106, 5, "x", 1, {}},
        {"500 in page mode", {.pageMode = 1}, 500, 0, "", 0, 106, 0, "", 0, {}},
    };
    // The rows share one service object, so the settings below are written again for each row;
    // otherwise a row with page mode or another type would change the outcome of those after it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        printer.m_myPrinter_type = r.setup.type;
        printer.m_bTorvanePlatform = r.setup.torvane;
        printer.m_AsyncMode = r.setup.async;
        printer.m_myStation = r.setup.station;
        printer.m_myPageModeControl = r.setup.pageMode;
        // The scanner rows expect this 1 in data, whatever data held before: 28799 goes in with 7
        // and comes back with 1.
        printer.m_HasScanner = 1;
        printer.m_PaperCategory = 3;
        printer.m_PaperFormVersion = 2;
        // Reset before the row's own change is applied, so that a memory item or status byte from
        // an earlier row cannot answer this one.
        sim.SetState(sim::PrinterState{});
        // Rows without a printer change hold an empty std::function, and calling one of those
        // throws.
        if (r.setup.printer)
            sim.Update(r.setup.printer);
        sim.ScriptFaults(r.setup.faults);
        // Comes after the setup and right before the call, so that the bytes compared below belong
        // to this row alone.
        sim.ClearLog();

        const Outcome out = Call(r.command, r.data, r.text, r.length);
        EXPECT_EQ(out.result, r.result);
        // The result must also be stored in the service, where it is read separately from the
        // return value.
        EXPECT_EQ(printer.ResultCode.load(), r.result);
        EXPECT_EQ(out.data, r.dataOut);
        EXPECT_EQ(out.length, r.lengthOut);
        // The 4027 row spells out all 20 bytes of its buffer, so it also checks that the five
        // blanks after the 15-character model stay untouched.
        if (!r.textOut.empty()) {
            EXPECT_EQ(out.text.substr(0, r.textOut.size()), r.textOut);
        }
        // The simulator works on its own thread and may still be taking bytes when DirectIO
        // returns, hence the wait for the expected count. The comparison covers all that was
        // received, so surplus bytes fail the row too.
        EXPECT_EQ(ReceivedAtLeast(r.sent.size()), r.sent);
    }
}

// What the commands leave in the printer and the service: the written tally reads back, a cleared
// one reads zeros, the options are kept, the flash erase forgets the images stored in flash only.
TEST_F(DirectIOSim, EffectsStay)
{
    EXPECT_EQ(Call(4940, 0x4084, "00000012").result, 0);
    // The write can return before the simulator has stored the value, so the test waits for the
    // value itself before reading it back.
    ASSERT_TRUE(krvtest::WaitUntil([&] { return sim.State().DiagnosticsValue(0x87) == "00000012"; }));
    // The buffer starts with other digits than the expected ones, here and in the read after the
    // clear, so a read that left it alone would not pass.
    EXPECT_EQ(Call(4940, 0x4087, "00000000").text, "00000012");
    EXPECT_EQ(Call(4940, 0x4086, "z").result, 0);
    EXPECT_EQ(Call(4940, 0x4087, "99999999").text, "00000000");

    // Needs no wait before the read: 2739 ends with a status request and judges the answer, which
    // comes after the record.
    EXPECT_EQ(Call(2739, 0x0A0B, "record").result, 0);
    // Address 0x0A0B with the count 6, the length of "record", in the lowest byte.
    const Outcome read = Call(2752, 0x0A0B06, "", 6);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.text, "record");
    EXPECT_EQ(read.data, 0x0A0B);

    // With both flags off, 20643 still answers 0 but keeps nothing: the option stays 0. Once
    // m_bCode128 is set, the same call stores 40.
    printer.m_bCode128 = 0;
    printer.m_bEAN128 = 0;
    printer.m_BarcodeLengthOption = 0;
    EXPECT_EQ(Call(20643, 40).result, 0);
    EXPECT_EQ(printer.m_BarcodeLengthOption.load(), 0);
    printer.m_bCode128 = 1;
    EXPECT_EQ(Call(20643, 40).result, 0);
    EXPECT_EQ(printer.m_BarcodeLengthOption.load(), 40);
    EXPECT_EQ(Call(20642, 3).result, 0);
    EXPECT_EQ(printer.m_DownloadedBitImageDensity, 3);

    // Image 5 is marked as stored in flash with 'F', image 6 with 'R', and both as loaded. The
    // erase must clear both marks of image 5 to the number 0, not to the character '0', and leave
    // image 6 as it was.
    printer.m_Renderer.m_BitmapStorage[5] = 'F';
    printer.m_Renderer.m_BitmapLoaded[5] = '1';
    printer.m_Renderer.m_BitmapStorage[6] = 'R';
    printer.m_Renderer.m_BitmapLoaded[6] = '1';
    EXPECT_EQ(Call(4049, 0).result, 0);
    EXPECT_EQ(printer.m_Renderer.m_BitmapStorage[5], 0);
    EXPECT_EQ(printer.m_Renderer.m_BitmapLoaded[5], 0);
    EXPECT_EQ(printer.m_Renderer.m_BitmapStorage[6], 'R');
    EXPECT_EQ(printer.m_Renderer.m_BitmapLoaded[6], '1');
}

// 16577 stores the bitmap with SetBitmap (receipt, centred) and prints the pair a, b with the
// percentage, which stops at 100; SetBitmap's refusal is the answer, and nothing is printed then.
TEST_F(DirectIOSim, LogoWithPercentage)
{
    const std::string bmp = std::string(KRV_SOURCE_DIR) + "/testapp/test.bmp";
    printer.m_RecLineDots = 576;
    printer.m_bRecBitmapSupported = 1;
    sim.ClearLog();
    // The percentage 150 is above the limit on purpose; the bytes expected below carry 100.
    const Outcome out = Call(16577, 0, bmp + ",150,1,2,200");
    // No fixed result is assumed: 16577 must answer what SetBitmap itself answers for the same
    // file, width and alignment. The print is checked only if that is 0.
    ASSERT_EQ(out.result, printer.SetBitmap(1, kStationReceipt, bmp.c_str(), 200, -2));
    if (out.result == 0) {
        // The percentage stands between the two image numbers: 1, 100, 2. The pair 1B 61 01 and 1B
        // 61 00 around the print switches centring on and then off again.
        const Bytes tail = {0x1B, 0x61, 0x01, 0x1D, 0x8B, 0x01, 100, 0x02, 0x1B, 0x61, 0x00};
        // Only the end of the traffic is compared, since the bytes of the stored image come first.
        // The size test has to precede the comparison, because stepping back 11 bytes from the end
        // of a shorter vector is invalid.
        EXPECT_TRUE(krvtest::WaitUntil([&] {
            const Bytes got = sim.Received();
            return got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - 11);
        })) << "the print of the pair after the stored image";
    }
    // Drops the traffic of the successful print, so that the empty log below speaks for the
    // missing file alone.
    sim.ClearLog();
    EXPECT_NE(Call(16577, 0, krvtest::TestDir() + "/missing.bmp,50,1,2,100").result, 0);
    EXPECT_TRUE(sim.Received().empty());
}

// 2250 writes 1D 22 32 and the file; 2251 adds 1D 72 04 and judges the answer's bit 08. Files of
// any size up to 1 MB go whole; a larger one, or one that is not there, is refused.
TEST_F(DirectIOSim, FileDownloads)
{
    // Writes a file of `size` bytes that repeats A to Z and returns the same bytes for the
    // comparison. Truncation matters because the loop below reuses one path for several sizes. The
    // stream is closed on return, before DirectIO opens the file.
    const auto write = [](const std::string& path, size_t size) {
        Bytes bytes(size);
        for (size_t k = 0; k < size; ++k)
            bytes[k] = static_cast<uint8_t>('A' + k % 26);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(f.flush().good());
        return bytes;
    };
    // Both ends of the accepted range are included: an empty file, which sends just the command
    // bytes, and one of exactly kDirectIOFileMax bytes.
    for (const size_t size : {size_t{0}, size_t{299}, size_t{300}, kDirectIOFileMax}) {
        SCOPED_TRACE(size);
        const std::string path = krvtest::TestDir() + "/download.bin";
        const Bytes file = write(path, size);
        for (const bool withStatus : {false, true}) {
            sim.ClearLog();
            const Outcome out = Call(withStatus ? 2251 : 2250, 0, path);
            EXPECT_EQ(out.result, 0);
            // The two commands also differ in their third byte: 31 when the status is asked for
            // afterwards, 32 when it is not.
            Bytes want = Join({{0x1D, 0x22, static_cast<uint8_t>(withStatus ? 0x31 : 0x32)}, file});
            if (withStatus)
                want = Join({want, {0x1D, 0x72, 0x04}});
            const Bytes got = ReceivedAtLeast(want.size());
            // The count is checked on its own, so a failure tells a transfer of the wrong length
            // from one with changed bytes.
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
    const std::string big = krvtest::TestDir() + "/big.bin";
    // One byte over the limit. It is refused with 106, while a file that cannot be found gives
    // 111; neither sends anything, not even the command bytes.
    write(big, kDirectIOFileMax + 1);
    sim.ClearLog();
    EXPECT_EQ(Call(2250, 0, big).result, 106);
    EXPECT_EQ(Call(2251, 0, krvtest::TestDir() + "/missing.bin").result, 111);
    EXPECT_TRUE(sim.Received().empty());

    const std::string small = krvtest::TestDir() + "/small.bin";
    write(small, 10);
    // Bit 08 fails the download although the file itself was sent. The value 07 sets the three
    // bits below it and still passes, so those do not count here, whereas bit 01 fails a 2739.
    sim.Update([](sim::PrinterState& s) { s.statusFour = 0x08; });
    EXPECT_EQ(Call(2251, 0, small).result, 111);
    sim.Update([](sim::PrinterState& s) { s.statusFour = 0x07; });
    EXPECT_EQ(Call(2251, 0, small).result, 0);
    // The same small file that has just been accepted is now refused, so AsyncMode alone is the
    // cause.
    printer.m_AsyncMode = 1;
    EXPECT_EQ(Call(2250, 0, small).result, 106);
}

// The check flip on the slip: 1B 77 46 1B 76, then rounds of two real-time requests. The status
// byte of 1B 76 (no bit of 98 set) makes the second round the last; a jammed slip fails it.
TEST_F(DirectIOSim, CheckFlip)
{
    // The flip is run at the slip station, so the station has to be changed from its initial
    // setting before the first call.
    printer.m_myStation = kStationSlip;
    const Bytes flip = {0x1B, 0x77, 0x46, 0x1B, 0x76};
    const Bytes round = {0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02};
    sim.ClearLog();
    EXPECT_EQ(Call(kDirectIOCheckFlip, 0).result, 0);
    // The whole traffic is compared, so a third round would fail this as surely as a missing
    // second one.
    EXPECT_EQ(sim.Received(), Join({flip, round, round}));

    // With the jam set, the flip command still goes out, and the first round's answers end the
    // call with 111.
    sim.Update([](sim::PrinterState& s) { s.errorBits = 0x04; });
    sim.ClearLog();
    EXPECT_EQ(Call(kDirectIOCheckFlip, 0).result, 111);
    EXPECT_EQ(sim.Received(), Join({flip, round}));

    // offline: every byte has a bit of 98 set, so all ten rounds run
    sim.Update([](sim::PrinterState& s) {
        // The jam from the previous call has to be cleared, or it would end this one after the
        // first round as well.
        s.errorBits = 0;
        s.offline = true;
    });
    sim.ClearLog();
    EXPECT_EQ(Call(kDirectIOCheckFlip, 0).result, 0);
    // The flip's 5 bytes and ten rounds of 6 make 65 bytes. Using up all the rounds is not an
    // error: the call still answers 0.
    Bytes ten = flip;
    for (int k = 0; k < 10; ++k)
        ten = Join({ten, round});
    EXPECT_EQ(sim.Received(), ten);
}

} // namespace

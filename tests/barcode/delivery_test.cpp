// What PrintBarCode delivers: the exact bytes the simulated printer receives and the time-out the
// output path is given, a group sent once at its last member, barcodes stored as lines while rotated
// printing collects them, and nothing sent (with the state kept) when a call is refused.
#include "tests/barcode/barcode_support.h"
#include "tests/output/output_fixture.h"

#include "core/opos.h"

using namespace outputtest;
using texttest::H;

namespace {

// Drives PrintBarCode, and PrintNormal with a barcode embedded in its text, against a simulated
// printer and compares what arrives with the expected bytes. Tests go through Ready first, which
// sets the device object and the simulator to one printer type and then empties both records.
// Those records are read side by side: calls holds what was handed to the output path with its
// time-out, while the simulator's log, filtered by Printed, holds the bytes. A barcode that is
// refused or only collected must leave both empty.
class BarcodeDelivery : public OutputSim {
protected:
    void SetUp() override { Open(false); }

    // The log and calls are emptied last, so nothing recorded while getting ready counts as
    // barcode output. Tests that loop over rows call this again for each one, and their checks on
    // the number of calls depend on it.
    void Ready(int32_t type)
    {
        bctest::SetUpForBarcodes(printer, type);
        ReadyToPrint(printer);
        sim.SetPrinterType(type);
        sim.SetState({});
        sim.ClearLog();
        calls.clear();
    }

    int32_t Print(int32_t station, const std::string& data, int32_t symbology, int32_t height, int32_t width,
                  int32_t alignment, int32_t textPosition)
    {
        return printer.PrintBarCode(station, data.data(), static_cast<int32_t>(data.size()), symbology, height, width,
                                    alignment, textPosition);
    }

    // The bytes of every exchange, the status traffic of the output path left out.
    std::string Printed()
    {
        std::string out;
        for (const auto& item : sim::DecodeAll(sim.Received(), sim::PrinterCommands(printer.m_myPrinter_type))) {
            if (item.kind == sim::DecodedItem::Kind::Command) {
                const std::string_view name = item.spec->name;
                // Only recognised commands can be dropped here. Text and other items stay in the
                // result, so stray bytes still make a comparison fail.
                if (name == "real-time status request" || name == "printer status" || name == "completion wait option")
                    continue;
            }
            // One space between items gives the same string as Hex over the joined bytes, which
            // lets a test compare several commands with one literal.
            out += (out.empty() ? "" : " ") + sim::Hex(item.bytes);
        }
        return out;
    }
};

TEST_F(BarcodeDelivery, UpcAExactBytesAndNoExtraTime)
{
    Ready(0);
    // The arguments can be followed into the bytes: 190 over the 95 modules of a UPC-A symbol
    // gives the 2 in 1D 77, height 80 is 0x50 in 1D 68, -2 centres with 1B 61 01, and -13 puts the
    // digits below with 1D 48 02. The final 1B 61 00 returns to left alignment, so later output is
    // not centred.
    ASSERT_EQ(Print(kStationReceipt, "012345678905", 101, 80, 190, -2, -13), OPOS_SUCCESS);
    EXPECT_EQ(Printed(), sim::Hex(H("1B 61 01 1D 77 02 1D 68 50 1D 48 02 1D 6B 00 '012345678905' 00 1B 61 00")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].timeout, static_cast<uint32_t>(kDefaultCommTimeout));
    EXPECT_EQ(printer.ResultCode.load(), OPOS_SUCCESS);
}

TEST_F(BarcodeDelivery, QrCodeWithItsExtraTime)
{
    Ready(11);
    // Twenty digits fit the smallest symbol, 21 modules wide, and 168 / 21 gives the module size 8
    // in 31 43 08. The length 17 00 before the data is 23: three fixed bytes plus the 20 digits.
    ASSERT_EQ(Print(kStationReceipt, "12345678901234567890", 204, 168, 168, -2, -11), OPOS_SUCCESS);
    EXPECT_EQ(Printed(), sim::Hex(H("1B 61 01 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 08 1D 28 6B 03 00 31 45 30 "
                                    "1D 28 6B 17 00 31 50 30 '12345678901234567890' 1D 28 6B 03 00 31 51 48 1B 61 00")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].timeout, 250u + kDefaultCommTimeout);
}

TEST_F(BarcodeDelivery, SlipExtraTimeByPrinterType)
{
    // Types 9, 43 and 44 wait 5000 longer on the slip station; types 11 and 0 get the default
    // time-out alone.
    for (const auto& [type, extra] : {std::pair{9, 5000u}, {43, 5000u}, {44, 5000u}, {11, 0u}, {0, 0u}}) {
        SCOPED_TRACE(type);
        Ready(type);
        // This has to follow Ready, which resets the simulator's state. The simulated sensors and
        // the device object's own fields must agree that a slip is present before the print call.
        sim.Update([](sim::PrinterState& st) { st.slipSensor1 = st.slipSensor2 = true; });
        printer.m_myStation = kStationSlip;
        printer.m_SlpEmpty = 0;
        ASSERT_EQ(Print(kStationSlip, "012345678905", 101, 50, 2, -1, -11), OPOS_SUCCESS)
            << printer.ResultCodeExtended.load();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].timeout, extra + kDefaultCommTimeout);
    }
}

TEST_F(BarcodeDelivery, GroupIsSentOnceAtTheThirdCall)
{
    Ready(0);
    printer.m_bISZQ7X = 1;
    const std::string ean = "012345678901";
    // 0x2000 added to the symbology opens the group, a plain 605 continues it and 0x4000 closes
    // it. The first two calls report success although nothing has been sent yet.
    EXPECT_EQ(Print(kStationReceipt, ean, 0x2000 + 605, 50, 2, -2, -11), OPOS_SUCCESS);
    EXPECT_EQ(Print(kStationReceipt, ean, 605, 50, 2, -2, -11), OPOS_SUCCESS);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(Print(kStationReceipt, ean, 0x4000 + 605, 50, 2, -2, -11), OPOS_SUCCESS);
    const std::string bc = sim::Hex(H("1D 6B 02 '012345678901' 00"));
    // Alignment, width, height and text position appear once, ahead of the three barcodes, and the
    // whole group lies between 1D 6B FF 01 and 1D 6B FF 00.
    EXPECT_EQ(Printed(), sim::Hex(H("1D 6B FF 01 1B 61 01 1D 77 02 1D 68 32 1D 48 00")) + " " + bc + " " + bc + " " + bc +
                             " " + sim::Hex(H("1D 6B FF 00 1B 61 00")));
    EXPECT_EQ(calls.size(), 1u);
    // a member after the group was sent has no group to join
    EXPECT_EQ(Print(kStationReceipt, ean, 0x4000 + 605, 50, 2, -2, -11), OPOS_E_ILLEGAL);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(BarcodeDelivery, RefusalsSendNothingAndKeepTheState)
{
    // An extended value of 0 means that the row does not check ResultCodeExtended. The state
    // function may be null when the printer needs no preparation.
    struct Row {
        const char* what;
        int32_t type;
        std::function<void(SO_PrinterDevice&)> state;
        int32_t station;
        int32_t width;
        int32_t result, extended;
    };
    // The asynchronous row tells two checks apart: with the cover open a synchronous call would
    // end in OPOS_EPTR_COVER_OPEN, so OPOS_E_ILLEGAL shows that the call got as far as the width.
    const Row rows[] = {
        {"journal", 0, nullptr, kStationJournal, 2, OPOS_E_ILLEGAL, 0},
        {"cover open", 0, [](auto& p) { p.m_CoverOpen = 1; }, kStationReceipt, 2, OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN},
        {"receipt empty", 0, [](auto& p) { p.m_RecEmpty = 1; }, kStationReceipt, 2, OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY},
        {"cover open, asynchronous: no test, then width 0", 0, [](auto& p) { p.m_CoverOpen = 1; p.m_AsyncMode = 1; },
         kStationReceipt, 0, OPOS_E_ILLEGAL, 0},
        {"rotation special then a bad width", 11, [](auto& p) { p.RotateSpecial = 257; }, kStationReceipt, -1,
         OPOS_E_ILLEGAL, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ready(r.type);
        if (r.state)
            r.state(printer);
        EXPECT_EQ(Print(r.station, "012345678905", 101, 50, r.width, -1, -11), r.result);
        EXPECT_EQ(printer.ResultCode.load(), r.result);
        if (r.extended) {
            EXPECT_EQ(printer.ResultCodeExtended.load(), r.extended);
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(Printed(), "");
        // The row with RotateSpecial set is the one this matters for: a call refused for its width
        // must not leave rotation switched on.
        EXPECT_EQ(printer.m_merkRotate.load(), 0);
        // The rows share one printer, so these flags are cleared to keep one row's condition from
        // deciding the result of the next.
        printer.m_CoverOpen = 0;
        printer.m_RecEmpty = 0;
        printer.m_AsyncMode = 0;
    }
}

TEST_F(BarcodeDelivery, RotatedPrintingStoresBarcodesAsLines)
{
    Ready(11);
    // as RotatePrint(receipt, right 90 | barcode) leaves a printer with page mode
    printer.m_merkRotate = 1;
    printer.m_bBarcodeRotation = 1;
    printer.m_bRotationStore = 1;
    // Sizes are given in thousandths of an inch under this map mode, so 2000 is 2 inches and 1000
    // is 1 inch. The dot width of 0.125 mm agrees with the resolution: 25.4 / 0.125 is about 203.
    printer.m_PageModeDotsPerInch = 203;
    printer.MapMode = 3;
    printer.ReceiptModel().DotWidth_Mm = 0.125;
    ASSERT_EQ(Print(kStationReceipt, "012345678905", 101, 500, 2000, -1, -11), OPOS_SUCCESS);
    ASSERT_EQ(Print(kStationReceipt, "12345", 204, 1000, 1000, -1, -11), OPOS_SUCCESS);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Printed(), "");
    ASSERT_EQ(printer.m_Renderer.m_myRotatePrintStore.GetLineCount(), 2u);
    const CAttributeText upc = printer.m_Renderer.m_myRotatePrintStore.GetLineCopy(0);
    EXPECT_TRUE(upc.isBCLine);
    EXPECT_EQ(upc.bcWidth, 406); // 2 inches at 203 dpi
    // the barcode closes with a line feed; the rotation stays for RotatePrint to end
    EXPECT_EQ(sim::Hex(Bytes(upc.GetText().begin(), upc.GetText().end())),
              sim::Hex(H("1B 61 00 1D 77 04 1D 68 4C 1D 48 00 1D 6B 00 '012345678905' 00 1B 61 00 0A")));
    EXPECT_EQ(printer.m_merkRotate.load(), 1);
    const CAttributeText qrLine = printer.m_Renderer.m_myRotatePrintStore.GetLineCopy(1);
    EXPECT_TRUE(qrLine.isBCLine);
    EXPECT_EQ(qrLine.bcWidth, 203);
    // Empties the store, since no RotatePrint call follows here to end the rotation.
    printer.ClearLines();
}

} // namespace

namespace {

TEST_F(BarcodeDelivery, BarcodeInPrintDataReachesThePrinter)
{
    Ready(0);
    // The fields carry the same values as the direct UPC-A call: symbology 101, height 80, width
    // 190, alignment -2, text position -13, then the data up to the closing e. The number before R
    // is the length of this sequence, 32 here, and is computed so that it stays right when the
    // sequence is edited.
    const std::string seq = "s101h80w190a-2t-13d012345678905e";
    const texttest::Bytes data = texttest::D("Total 12.00\nESC|" + std::to_string(seq.size()) + "R" + seq + "Thanks\n");
    ASSERT_EQ(printer.PrintNormal(kStationReceipt, reinterpret_cast<const char*>(data.data()),
                                  static_cast<int32_t>(data.size())),
              OPOS_SUCCESS);
    const std::string printed = Printed();
    const std::string barcode =
        sim::Hex(H("1B 61 01 1D 77 02 1D 68 50 1D 48 02 1D 6B 00 '012345678905' 00 1B 61 00"));
    EXPECT_NE(printed.find(barcode), std::string::npos) << printed;
    // The barcode has to keep its place in the text, after the line before it and ahead of the
    // text that follows.
    EXPECT_LT(printed.find(sim::Hex(H("'Total'"))), printed.find(barcode));
    EXPECT_GT(printed.find(sim::Hex(H("'Thanks'"))), printed.find(barcode));
    EXPECT_EQ(texttest::DecodesWhole(sim.Received(), 0), "");
}

} // namespace

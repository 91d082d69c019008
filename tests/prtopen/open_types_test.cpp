// The open of every printer type on an entry that holds only its port settings: the values the open
// sets and the entry it leaves behind, against one golden table (tests/prtopen/golden/open_types.txt;
// KRV_UPDATE_GOLDEN=1 writes it anew).
#include "tests/prtopen/open_fixture.h"

#include <iomanip>

using namespace opentest;

namespace {

// Opens printers on fresh entries and checks both the state and the store they leave. OpenType
// copies everything into an Opened while the printer is still open, and the first test prints
// these records side by side for the golden comparison. The second test opens one entry twice and
// compares dumps and the store's write counter.
struct Opened
{
    // Element i belongs to Numbers()[i], and texts follows Texts() in the same way.
    std::vector<long> numbers;
    std::vector<std::string> texts;
    std::string entry;
};

Opened OpenType(int32_t type)
{
    // Without this, defaults written by the previous type's open would still be in the entry.
    ClearStore();
    MakePrinterEntry("Printer1", type);
    Opened o;
    P printer(nullptr);
    EXPECT_EQ(printer.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS) << "type " << type;
    for (const auto& [name, get] : Numbers())
        o.numbers.push_back(get(printer));
    for (const auto& [name, get] : Texts())
        o.texts.push_back(get(printer));
    // Taken before Close, so the dump shows the entry as the open left it.
    o.entry = DumpEntry("Printer1");
    EXPECT_EQ(pPrtSO.Peek(), &printer);
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
    EXPECT_EQ(printer.State.load(), OPOS_S_CLOSED);
    return o;
}

} // namespace

TEST_F(OpenTest, EveryPrinterTypeOnAnEmptyEntry)
{
    std::vector<Opened> opened;
    for (int32_t type : kTypes)
        opened.push_back(OpenType(type));

    std::ostringstream out;
    out << "# The open of each printer type on an entry with only its port settings (DTR, COM5, 9600, "
           "NONE)\n";
    out << "# and its PrinterType. Numbers by type:\n";
    // A width holds for one output only, so it is set again for each column. Eleven places just
    // fit -2147483648.
    out << std::left << std::setw(32) << "type";
    for (int32_t type : kTypes)
        out << std::right << std::setw(11) << type;
    out << "\n";
    // Rows are values and columns are types, so every type must be opened before the first row is
    // printed.
    for (size_t i = 0; i < Numbers().size(); ++i) {
        out << std::left << std::setw(32) << Numbers()[i].first;
        for (const Opened& o : opened)
            out << std::right << std::setw(11) << o.numbers[i];
        out << "\n";
    }
    for (size_t t = 0; t < opened.size(); ++t) {
        out << "\n==== type " << kTypes[t] << "\n";
        for (size_t i = 0; i < Texts().size(); ++i)
            out << Texts()[i].first << "=\"" << opened[t].texts[i] << "\"\n";
        out << opened[t].entry;
    }
    ExpectGolden("open_types.txt", out.str(), "prtopen");
}

// A second open of the same entry finds every default in place and writes nothing.
TEST_F(OpenTest, ReopenFromTheWrittenEntryWritesNothing)
{
    for (int32_t type : {0, 7, 12, 43}) {
        SCOPED_TRACE(type);
        ClearStore();
        MakePrinterEntry("Printer1", type);
        P printer(nullptr);
        ASSERT_EQ(printer.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
        const std::string first = DumpEntry("Printer1");
        ASSERT_EQ(printer.Close(), OPOS_SUCCESS);
        // Counted after Close, so that writes made while closing are not charged to the second
        // open.
        const uint64_t writes = reg::StoreWriteCount();
        ASSERT_EQ(printer.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
        EXPECT_EQ(DumpEntry("Printer1"), first);
        // Equal dumps would not reveal a value rewritten with the same content; the counter does.
        EXPECT_EQ(reg::StoreWriteCount(), writes) << "the store was rewritten";
        EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
    }
}

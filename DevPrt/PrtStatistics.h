// The printer's statistics: the UnifiedPOS statistics of the printer (and of the MICR reader that
// shares it) kept as counters in the printer's non-volatile memory, reset, read and written through
// remote diagnostics. The pure parts (tables, names, the XML document) are here for the tests; the
// methods are SO_PrinterDevice's (DevPrt/PrtStatistics.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class SO_DeviceCommon;

namespace prtstats {

// One statistic: its name and the remote-diagnostics sub-commands that read, write and clear it
// (-1: not available).
struct Row {
    const char* name;
    int32_t read, write, clear;
    bool slipOnly;
};

// The tables a request works on: the UnifiedPOS table (or the MICR table) and, for the printer's own
// statistics, the manufacturer table (13 rows on the Torvane platform, else 3).
struct Tables {
    std::span<const Row> upos;
    std::span<const Row> manufacturer; // empty for the MICR statistics
    bool slip = false;                 // slip-only rows take part
};
Tables TablesFor(bool micr, bool torvane, bool slip);

// A row a token selected, with the table it is from.
struct Selected {
    const Row* row;
    bool manufacturer;
};

// The comma-separated tokens of a names text: "A,B" gives A and B, "A," gives A and an empty token,
// "" one empty token.
std::vector<std::string_view> Tokens(std::string_view text);

// Appends the rows `name` selects ("U_", "All UPOS Tallies", "M_", "All KRV Tallies", "All Tallies",
// "" or one statistic's name); false when it names nothing.
bool Select(const Tables& tables, std::string_view name, std::vector<Selected>& out);

// The eight characters UpdateStatistics writes for `value`: left-padded with "0"; nothing when the
// value is longer than eight characters.
std::optional<std::string> CounterText(std::string_view value);

// One statistic's element ("Parameter", or "ManufacturerSpecific" for the manufacturer's).
std::string Element(bool manufacturer, std::string_view name, std::string_view value);

// What the document says about the device.
struct Equipment {
    std::string category;  // "POSPrinter" or "MICR"
    std::string interface; // the channel's protocol text
    std::string model;     // the first four characters of the latest device name opened
    std::string serial;    // ten characters
    std::string firmware;  // twelve characters
};

// The statistics document: the template with the equipment and the elements filled in, LF line ends.
std::string Document(const Equipment& equipment, std::string_view elements);

} // namespace prtstats

// The MICR service's statistics, run on the printer service it shares (`printer`, the POSPrinter
// peer): the three MICR tallies under the printer's state rules. Without a printer: "PVOID void" to
// the debugger output, and 1.
int32_t ResetMICRStatistics(const char* names, SO_DeviceCommon* printer);
int32_t RetrieveMICRStatistics(char** pText, SO_DeviceCommon* printer);
int32_t UpdateMICRStatistics(const char* settings, SO_DeviceCommon* printer);

// The printer statistics' names: byte 0 chooses MICR statistics (bit 0), the Torvane platform (bit 1),
// a slip station (bit 2) and, with bit 3, that the text after byte 1 is repeated byte 1 times (so
// texts grow long and names repeat). The tokens join back into the text; a text whose tokens are all
// known gives a whole document with one element per selected row.
#include "DevPrt/PrtStatistics.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text = piece;
    if (flags & 0x08)
        for (int k = 0; k < data[1]; ++k)
            text += "," + piece;
    const prtstats::Tables tables = prtstats::TablesFor(flags & 0x01, flags & 0x02, flags & 0x04);

    std::string joined;
    std::vector<prtstats::Selected> rows;
    bool known = true;
    bool first = true;
    for (std::string_view token : prtstats::Tokens(text)) {
        joined += (first ? "" : ",") + std::string(token);
        first = false;
        known = known && prtstats::Select(tables, token, rows);
    }
    if (joined != text)
        std::abort();
    if (!known)
        return 0;
    std::string elements;
    for (const prtstats::Selected& s : rows) {
        if (s.row->slipOnly && !tables.slip)
            std::abort();
        elements += prtstats::Element(s.manufacturer, s.row->name, "00000000");
    }
    const std::string doc = prtstats::Document({"POSPrinter", "DTR", "Prin", "0123456789", "000000000000"}, elements);
    size_t count = 0;
    for (size_t at = 0; (at = doc.find("</Value>", at)) != std::string::npos; ++at)
        ++count;
    if (count != rows.size() || doc.size() < elements.size() || doc.compare(doc.size() - 12, 12, "</UPOSStat>\n") != 0)
        std::abort();
    return 0;
}

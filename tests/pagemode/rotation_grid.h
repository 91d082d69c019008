// Reading a transposed block back: the column lines the printer prints (each ended by 0A or a 1B 4A
// feed) replayed into a grid of character cells, one string per printed column line, so that a block
// can be compared with the lines that went in.
#pragma once

#include "DevPrt/LineModel.h"
#include "sim/commands.h"

#include <string>
#include <vector>

namespace rotatetest {

// The column lines of `bytes` as a printer of `type` reads them; commands other than the feed
// (print mode, attributes) are skipped, and text after the last column end is a line of its own.
inline std::vector<std::string> ColumnLines(const std::vector<uint8_t>& bytes, int type)
{
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (const auto& item : sim::DecodeAll(bytes, sim::PrinterCommands(type))) {
        if (item.kind == sim::DecodedItem::Kind::Text) {
            for (uint8_t b : item.bytes) {
                if (b == '\n') {
                    lines.push_back(current);
                    current.clear();
                    open = false;
                } else {
                    current.push_back(static_cast<char>(b));
                    open = true;
                }
            }
        } else if (item.kind == sim::DecodedItem::Kind::Command && item.spec->name == std::string_view("feed dots")) {
            lines.push_back(current);
            current.clear();
            open = false;
        }
    }
    if (open)
        lines.push_back(current);
    return lines;
}

// A line buffer holding `lines` as finished lines.
inline void Fill(CLineBuffer& store, const std::vector<std::string>& lines)
{
    store.ClearLines();
    for (const std::string& l : lines) {
        CAttributeText t;
        t.AppendString(l);
        store.AddToCurrentLine(t, 0, t.Length(), true);
    }
}

} // namespace rotatetest

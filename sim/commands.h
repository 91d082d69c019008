// The printer's command set as the simulator (and the tests) know it: one table of commands with
// their lengths, and a decoder that splits a received byte stream into commands, print text, and
// bytes it cannot place.
//
// Table rules (checked by the tests): no prefix is the start of another prefix, so a command is
// recognised as soon as its bytes are in, whatever chunks they came in. A command whose length
// depends on its parameters names a function that tells the data length from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Upper bound for the data of a variable-length command; a longer one is bad input.
constexpr size_t kMaxCommandData = 1u << 20;

// What a length rule that reads the bytes received so far finds.
enum class Measure {
    NeedMore, // the length depends on bytes that have not come yet
    Complete, // `length` holds the bytes after the prefix (parameters and data)
    Refused,  // an impossible value
};

struct CommandSpec {
    std::string_view name;
    std::array<uint8_t, 4> prefix;
    uint8_t prefixLen;
    uint8_t params; // fixed parameter bytes after the prefix
    // Data bytes that follow the parameters, computed from them; false for an impossible value.
    // nullptr: none.
    bool (*dataLength)(std::span<const uint8_t> params, size_t& length) = nullptr;
    // For a length found inside the data (a count per character, a terminator): from every byte
    // after the prefix received so far (the fixed parameters are in). Wins over dataLength.
    Measure (*measure)(std::span<const uint8_t> body, size_t& length) = nullptr;

    std::span<const uint8_t> Prefix() const { return {prefix.data(), prefixLen}; }
};

// The printer type the simulator and the tests decode for when none is named (the fixtures' type).
constexpr int kDefaultPrinterType = 1;

// The commands the printer model knows, as a printer of `printerType` reads them: some commands
// take a parameter only on some types (1B 47), some bytes are commands only on some (1A, 19, 16).
std::span<const CommandSpec> PrinterCommands(int printerType);
std::span<const CommandSpec> PrinterCommands();

// The entry with that name, nullptr when there is none.
const CommandSpec* FindCommand(std::string_view name, std::span<const CommandSpec> table = PrinterCommands());

struct DecodedItem {
    enum class Kind {
        Command,  // a whole command of the table
        Text,     // print data: printable bytes, LF, CR, HT
        Unknown,  // control bytes no table entry starts with (or a length the entry refuses)
        CutShort, // the start of a command whose remaining bytes never came
    };
    Kind kind = Kind::Unknown;
    const CommandSpec* spec = nullptr; // Command, CutShort
    uint64_t offset = 0;               // position of the first byte in the stream
    std::vector<uint8_t> bytes;        // every byte of the item
    std::vector<uint8_t> params;       // Command: the fixed parameters
    std::vector<uint8_t> data;         // Command: the variable data
};

class CommandDecoder {
public:
    explicit CommandDecoder(std::span<const CommandSpec> table = PrinterCommands());

    // Decodes what the bytes complete and appends the items to `out`. The start of a command whose
    // remaining bytes have not come yet is held back until they do (or until Finish).
    void Feed(std::span<const uint8_t> bytes, std::vector<DecodedItem>& out);

    // End of the stream (or of a pause): a command held back is reported as cut short.
    void Finish(std::vector<DecodedItem>& out);

    // Bytes held back.
    size_t Pending() const { return m_pending.size(); }

private:
    // Length of the command starting at `at` in m_pending: > 0 complete, 0 needs more bytes,
    // SIZE_MAX no command starts there. `spec` gets the entry.
    size_t Match(size_t at, const CommandSpec*& spec, bool& refused) const;

    std::span<const CommandSpec> m_table;
    std::array<bool, 256> m_starts{}; // the bytes some command starts with (print text starts none)
    std::vector<uint8_t> m_pending;
    uint64_t m_pendingOffset = 0;
};

// Remote diagnostics 1D 49 40 s: what sub-command s does to its item of the non-volatile memory (the
// item is s with its two low bits cleared), and how long the item's value is (8 for a counter, 10
// the serial number, 15 the class and model number, 12, 4 for the other returns).
enum class DiagOperation { None, Write, Clear, Return };
DiagOperation DiagnosticsOperation(uint8_t sub);
size_t DiagnosticsValueLength(uint8_t sub);

// Every item of a whole byte block (a command cut short at its end included); print text that is
// not interrupted is one item.
std::vector<DecodedItem> DecodeAll(std::span<const uint8_t> bytes, std::span<const CommandSpec> table = PrinterCommands());

// A line for people: "1D 04 02  real-time status request (02)", "text \"abc\"", ...
std::string Describe(const DecodedItem& item);

// Hexadecimal bytes separated by spaces.
std::string Hex(std::span<const uint8_t> bytes);

} // namespace sim

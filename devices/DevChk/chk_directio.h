// The check scanner's DirectIO commands as a table of their own: the listing commands -1 and -2,
// the role, address, entry point, sides and eject path settings, the tag record listing (303) and
// the fixed debugging text (400). The service checks open and claim first and keeps the settings.
#pragma once

#include <cstdint>
#include <string>

struct ChkDirectIOSettings {
    int32_t isServer = 0;
    std::string address = "127.0.0.1";
    // The address was named (CheckScannerIPAddress in the store, or DirectIO 3), not the default:
    // in server role only that peer is taken.
    bool addressNamed = false;
    int32_t entryPoint = 3;
    int32_t sides = 0;
    int32_t ejectPath = 3;
};

struct ChkDirectIOOutcome {
    int32_t result = 0;
    std::string trace;      // the service's trace line (commands 1 and 2)
    std::string debugLine;  // the debugger output line (command 303)
};

constexpr int32_t kChkDirectIORows = 12;
constexpr size_t kChkAddressMax = 256;
constexpr size_t kChkTagBytesMax = 506;

// Row r (0-11) of the listing: its command number and name; false outside the table.
bool ChkDirectIORow(int32_t row, int32_t* command, const char** name);

// Runs `command`. pData, text and *pLength (in: the text's capacity; out: the length written) may
// be null where a command does not use them. The text is bytes, not terminated.
ChkDirectIOOutcome ChkDirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength,
                               ChkDirectIOSettings& settings);

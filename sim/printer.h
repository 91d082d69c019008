// The printer model: what the printer answers, from a state the test sets. It answers each
// request by itself, as the device does, so an exchange that writes several requests gets one
// answer byte per request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/commands.h"

namespace sim {

// The MICR reader in the slip path, as a test scripts it. A cheque waits outside until the jaws open
// (1B 71, or 18 on its own) and comes in `insertAfterMs` later; the release (1C 0C 18) lets it out
// `removeAfterMs` later. While it is in, both slip sensors see it and the read command (1B 77 n)
// answers the scripted status byte and code line.
struct MicrReader {
    bool busy = false;          // 1B 76 sets bit 0x10 (the reader is busy)
    bool healthFailure = false; // 1B 76 sets bit 0x08
    uint8_t fitted = 0x08;      // the answer to 1D 49 02 (bit 0x08: a reader is fitted)
    bool chequeWaiting = false; // a cheque comes in at the next jaw command
    uint32_t insertAfterMs = 0;
    uint32_t removeAfterMs = 0;
    bool chequeIn = false;
    enum class Read {
        Full,    // the status byte, then the line and CR (for status 3 the line only after 10 05 02)
        Silent,  // nothing at all
        HalfWay, // the status byte and the first `halfWay` characters of the line, no CR
    };
    Read read = Read::Full;
    uint8_t status = 0;
    std::string line; // in reader symbols: & amount, ' dash, ( on-us, ) transit
    size_t halfWay = 0;
    bool awaitingResume = false; // status 3 was sent; the line follows 10 05 02
    // The answer to the eject (1D BA n; the MICR's 1D BA 03 too): 10 bytes beginning 1D 49 BA.
    std::array<uint8_t, 10> scannerEject{0x1D, 0x49, 0xBA, 0, 0, 0, 0, 0, 0, 0};
    // The scan (1D B8 01 entry sides): the 14-byte reply 1D 49 B8, scanStatus, 0, the sensor byte,
    // four bytes 0 and the transfer count (little-endian: scanTransfer, or when it is negative the
    // size of scanImage), then scanImage on the same link (single-channel mode). scanSilent: no reply.
    uint8_t scanStatus = 0;
    bool scanSilent = false;
    int64_t scanTransfer = -1;
    std::vector<uint8_t> scanImage;
    // The check scanner's top sensor (bit 0x02 of its sensor byte); the slip sensors are the
    // printer's, the cover bit 0x08 the printer's cover.
    bool scannerTop = false;
    bool scannerSilent = false; // 1D B7 gets no answer
};

struct PrinterState {
    bool coverOpen = false;
    bool nearEnd = false;
    bool paperEmpty = false;
    bool offline = false;
    bool slipSensor1 = false; // status bit 0x20
    bool slipSensor2 = false; // status bit 0x40
    // The station the commands selected last: 1C slip (4), 1E receipt (2), 1B 63 30 n n.
    uint8_t station = 2;
    // The character code table the commands selected last (1B 74 n): the one the text prints from.
    // 0 at power-on; a printer switched off forgets it (Simulator::SetPowered).
    uint8_t codeTable = 0;
    // Error bits of real-time request 3: 0x04 slip jam, 0x08 knife, 0x20 fatal, 0x40 recoverable.
    uint8_t errorBits = 0;
    // The drawer sensor on the printer's drawer port: bit 0x04 of the answer to 1D 04 01 and of
    // byte 0 of the automatic status block. Which level means "open" is the drawer's setting.
    bool drawerSensor = false;
    // Automatic status (1D 61 n, n not 0): the printer sends its 4-byte status block by itself
    // whenever the block changes. The commands it receives switch it as well; a printer switched
    // off forgets it.
    bool automaticStatus = false;
    // Answer to "model information" (1D 49 40 27): 17 bytes, an 'I' at index 12 when a check
    // scanner is fitted; none while modelSilent.
    std::array<uint8_t, 17> modelInfo = ModelInfo(false);
    bool modelSilent = false;
    // No answer to "printer status" (1B 76): a completion status that never comes.
    bool statusSilent = false;
    MicrReader micr{};

    // ---- DirectIO and remote diagnostics
    // The non-volatile memory of remote diagnostics, by the item's return sub-command (0x83 the
    // receipt line tally, 0x23 the serial number, ...): a write (1D 49 40 base or base+1, value)
    // stores the value, a clear (base+2) stores zeros, a return (base+3) answers the sub-command,
    // the value and 0D. An item never written answers zeros of its length (DiagnosticsValueLength).
    // The class and model number (0x27) is `modelInfo` above, which a write of 24 or 25 changes.
    std::map<uint8_t, std::string> memory{};
    // The user data memory: 1B 27 p0 p1 d1..dn stores the record d1..dn at address p0 + 256 * p1,
    // 1B 34 p0 p1 answers the record stored there and 0D (only 0D where none was stored).
    std::map<uint32_t, std::vector<uint8_t>> userData{};
    // The answer to 1D 72 04 (a user-data write, a file download, the flash's state).
    uint8_t statusFour = 0;
    // The option of 1B 63 34 n.
    uint8_t stopOnPaperLow = 0;

    // The value of a remote-diagnostics item as the printer holds it.
    std::string DiagnosticsValue(uint8_t sub) const;

    // The model reply of a printer with or without a check scanner: the sub-command 27, the class
    // and model number, 0D.
    static constexpr std::array<uint8_t, 17> ModelInfo(bool scanner)
    {
        const char* text = scanner ? "\x27KRV ZQ64 MOI R1\r" : "\x27KRV ZQ64 MO- R1\r";
        std::array<uint8_t, 17> reply{};
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<uint8_t>(text[i]);
        return reply;
    }
};

// The printer is offline: switched so, or stopped by an open cover or the receipt's paper end.
bool Offline(const PrinterState& s);

// The receipt prints nothing now: its paper is out or the cover is open (the printer stops; what
// it receives for the receipt meanwhile is lost, as on the device).
bool HeldBack(const PrinterState& s);

// An item that puts something on the paper or moves it: print text, bar codes, images and logos,
// feeds and cuts.
bool PrintsOnPaper(const DecodedItem& item);

// The request a host asks, after a job, whether what came before it printed: "printer status"
// (1B 76, inside the completion wait option as well). The printer answers it in the order of what
// it received, once everything before it has printed; a request behind output that came while the
// receipt could not print (and so never prints) is not answered. It answers with the status as it
// stands, so a request behind output that printed is answered even once the paper has run out
// after that output.
bool IsCompletionRequest(const DecodedItem& item);

// The automatic status block: byte 0 0x10 | drawer sensor 0x04 | offline 0x08 | cover 0x20; byte 1 0; byte 2
// paper end 0x0C, near end 0x03, no slip document 0x60, slip sensor 2 clear 0x40; byte 3
// recoverable error 0x40.
std::array<uint8_t, 4> StatusBlock(const PrinterState& s);

// Applies a decoded item's effect on the state (automatic status on or off, the station and the
// code table selected); true when it had one.
bool ApplyCommand(PrinterState& s, const DecodedItem& item);

// Answer to "printer status" (1B 76) and "real-time status" (10 04 n): near end 0x01, cover 0x02,
// empty 0x04, slip sensors 0x20 and 0x40, offline 0x80; to 1B 76 the MICR reader adds its health
// failure 0x08 and busy 0x10.
uint8_t StatusByte(const PrinterState& s);

// The check scanner's answer to 1D B7: 10 bytes, the sensor byte at 5 (slip sensors 0x20 and 0x40,
// top sensor 0x02, cover 0x08).
std::vector<uint8_t> ScannerStatus(const PrinterState& s);

// The check scanner's reply to the scan command (and the image bytes after it).
std::vector<uint8_t> ScannerScanReply(const PrinterState& s);

// Answer to "real-time status request" (1D 04 n). Every answer has bit 0x10 set and never both 0x01
// and 0x80, so that it reads as a real-time byte:
//   n 1: offline 0x08 (switched off line, cover open or paper end), drawer sensor 0x04;
//   n 2: cover 0x04, printing stopped by the paper end 0x20, 0x40 while an error is pending;  n 3: the error bits;
//   n 4: near end 0x0C, empty 0x60;  n 5: slip sensor 2 clear 0x40, slip sensor 1 clear 0x20.
uint8_t RealTimeByte(const PrinterState& s, uint8_t n);

// One stored logo as the logo table (1D 9C 00 01) reports it.
struct LogoRecord {
    uint8_t number = 0;
    uint16_t width = 0;  // dots
    uint16_t height = 0; // dots
};

// The reply to the logo table request: the count byte, then a record of 35 bytes per logo (number
// at byte 0, height at bytes 7-8 and width at bytes 9-10, little-endian; the rest 0). Cut after
// `keep` bytes (a record that comes short).
std::vector<uint8_t> LogoTableReply(const std::vector<LogoRecord>& logos, size_t keep = SIZE_MAX);

// The answer to one decoded item; empty when it has none (the logo table is the simulator's).
std::vector<uint8_t> ReplyTo(const PrinterState& s, const DecodedItem& item);

// ApplyCommand and the answer in one step, with the MICR reader's progress (a read of status 3 waits
// for 10 05 02): what the simulator does with each item, in order.
std::vector<uint8_t> Respond(PrinterState& s, const DecodedItem& item);

} // namespace sim

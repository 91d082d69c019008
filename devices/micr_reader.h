// The MICR reader's answer, byte by byte: one status byte, then the cheque's code line in reader
// symbols up to CR. The reader sends the E13B amount, dash, on-us and transit symbols as '&', '\'',
// '(' and ')'; MICRCharMap turns them into 'a', '-', 'o' and 't' (by unsigned value, every other byte
// stands for itself). A line holds at most CMICRData::kRawDataChars characters; the next character
// fails the read. CR ends the line, which is then parsed into the record's fields.
//
// Two sources feed it: the read thread with the bytes from the port, and DeliverMICR with the MICR
// text a check scanner found in its image. They differ only in how a status byte above 4 counts:
// the reader's is a stopping error (204 / 4), the scanner's an error of its own (-1).
//
// The status table (OPOS extended code / the reader's own number):
//   0 good read; 1 partial read (data when partial data is allowed, else 203 / 1); 2 error 204 / 2;
//   3 error 206 / 3, the reader is told to go on (10 05 02) and the line is still read;
//   4 and above: error 204 / 4, nothing more is read.
// A read that ends before its status byte came, or that fails after a good one, reports -1.
#pragma once

#include "devices/micr_data.h"

#include <array>
#include <cstdint>

// The reader's symbol map.
class MICRCharMap {
public:
    MICRCharMap();
    char operator[](uint8_t b) const { return m_map[b]; }

private:
    std::array<char, 256> m_map;
};

// The extended codes of the MICR service.
constexpr int32_t kMicrExtNoCheck = 201;   // EndInsertion: no cheque in
constexpr int32_t kMicrExtCheck = 202;     // EndRemoval: the cheque is still in
constexpr int32_t kMicrExtPartial = 203;    // OPOS_EMICR_...: partial read
constexpr int32_t kMicrExtBadRead = 204;    // read error
constexpr int32_t kMicrExtNoData = 206;     // status 3: the reader found nothing it could read
constexpr int32_t kMicrExtNoStatus = -1;    // the read failed without a status to tell why

// What a finished read or delivery becomes: a data event, or an error event with its codes.
struct MicrOutcome {
    bool data = false;
    int32_t resultCode = 0;
    int32_t resultCodeExtended = 0;
};

class CMICRLineReader {
public:
    enum class Source { Reader, Scanner };
    // What the caller does next.
    enum class Next {
        More,   // feed the next byte
        Resume, // write 10 05 02 to the reader, then feed the next byte
        Done,   // the answer is complete (line ended, stopped or failed): feed nothing more
    };

    // Fills `record` (cleared by the caller); a line ended by CR is parsed with `formats`.
    CMICRLineReader(CMICRData& record, const CheckFormatMap& formats, Source source);

    Next Feed(uint8_t byte);
    // The answer ended before it was complete (time-out, no byte): the read has failed.
    void Fail() { m_failed = true; }
    // The read failed with these codes (the read command could not be written).
    void FailWith(int32_t oposCode, int32_t ownCode);
    // A text that ended without CR: what was stored stays in the record, terminated, unparsed.
    void EndOfText();

    bool HasStatus() const { return m_hasStatus; }
    uint8_t StatusByte() const { return m_status; }
    bool LineEnded() const { return m_lineEnded; }
    bool Failed() const { return m_failed; }
    size_t Characters() const { return m_length; }

    // The event this answer becomes.
    MicrOutcome Outcome(bool allowPartialData, bool useOwnStatusCodes) const;

private:
    void Terminate();

    CMICRData& m_record;
    const CheckFormatMap& m_formats;
    Source m_source;
    bool m_hasStatus = false;
    uint8_t m_status = 0xFF;
    int32_t m_oposCode = kMicrExtNoStatus;
    int32_t m_ownCode = kMicrExtNoStatus;
    bool m_lineEnded = false;
    bool m_stopped = false;
    bool m_failed = false;
    size_t m_length = 0;
};

// The whole answer of one text at once (DeliverMICR): the first byte is the status byte, the rest
// the line; a text without CR keeps its characters unparsed. `record` must be cleared.
MicrOutcome ReadMICRText(CMICRData& record, const CheckFormatMap& formats, const uint8_t* text, size_t length,
                         bool allowPartialData, bool useOwnStatusCodes);

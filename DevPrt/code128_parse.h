// Code 128 data in the OPOS notation ("{A", "{B", "{C" or the start bytes 'g', 'h', 'i', then data
// with "{1" FNC1, "{S" shift, "{{" the brace, ...) translated into Code 128 symbol values: a start
// value 103 to 105 followed by values 0 to 102. The printer adds the check character and the stop.
//
// One parser per barcode, on the thread of the print call; it keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class COposTrace;

class Code128Parse
{
  public:
    // flags: bits 0-1 the printer's Code128Parse value, bit 2 its Code128Parse18 value.
    Code128Parse(int32_t symbology, uint32_t flags, COposTrace* trace);

    // Parses by the method that the symbology and the flags chose. Method 0 returns 0 and leaves
    // data, length and output alone. Otherwise, once the value buffer exists, every return (also
    // 106) leaves the buffer in `output`, points `data` at it and sets `length` to the number of
    // values written so far. Results: 0, 106 (notation broken), 111 (no memory).
    int32_t Parse(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output);

    // Method 1: data characters of code sets A and B as their code minus 32.
    int32_t ParseCode128(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output);
    // Method 2: shift-aware; control characters through code set A or a shift.
    int32_t ParseCode128Shift(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output);
    // Copy check for printers that encode the text themselves: a control character (0x00-0x1F)
    // stops the copy with 106 and the bytes copied so far; otherwise 0 and all bytes.
    int32_t AutoParseCode128(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output);

    // Puts `byte` in front of the data: output receives the new bytes, data points at them and
    // length grows by one. Throws std::bad_alloc when there is no memory.
    static void PrependByte(uint8_t byte, const uint8_t*& data, int32_t& length,
                            std::vector<uint8_t>& output);

    int32_t Method() const { return m_method; }

  private:
    int32_t Run(bool shiftAware, const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output);
    int32_t Body(bool shiftAware, const uint8_t* in, std::size_t n, std::size_t pos,
                 std::vector<uint8_t>& values);
    int32_t Sequence(bool shiftAware, uint8_t x, uint8_t& value) const;
    void AlignDigits(const uint8_t* in, std::size_t n, std::size_t& pos, std::vector<uint8_t>& values);
    int32_t DataCharacter(bool shiftAware, uint8_t b, uint8_t& value) const;
    void TraceInput(const char* name, const uint8_t* data, int32_t length) const;
    int32_t Fail(int line) const;

    int32_t m_codeSet = 0;  // 0 before the start, then 'A', 'B' or 'C'
    uint32_t m_pairing = 0; // code set C digits are read two at a time
    COposTrace* m_trace;    // not owned; may be null (nothing is written then)
    uint32_t m_shift = 0;   // "{S" seen, until the next data character
    int32_t m_symbology;
    uint32_t m_flags;
    int32_t m_method;
};

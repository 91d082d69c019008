// The barcode request as print data writes it ("ESC|#R" followed by "s…h…w…a…t…d…e") and the group
// buffer of the multi-barcode mode, in which the printer receives a run of barcodes as one command
// (1D 6B FF 01 ... 1D 6B FF 00).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The parameters of one barcode of print data.
struct BarCodeRecord {
    int32_t lSymbology = 0;
    int32_t lAlign = 0;
    int32_t lHeight = 0;
    int32_t lWidth = 0;
    int32_t lTextPos = 0;
    std::vector<uint8_t> sData;
};

// Reads "s<n>h<n>w<n>a<n>t<n>d<data>e" (numbers in decimal with an optional minus sign, each within
// 32 bits). False unless the text is longer than one byte, exactly `announced` bytes long and of
// that form; the data runs from after the "d" to the last byte, which is the "e".
bool ParseBarCodeSequence(const uint8_t* text, size_t length, size_t announced, BarCodeRecord& record);

// The group buffer of one printer: the commands of the group being built. Under the printer's
// rendering lock.
class CBarCodeInfo
{
  public:
    virtual ~CBarCodeInfo() = default;
    // Opens a group: 1D 6B FF 01.
    void BeginBarCodeGroup();
    void AddBarCode(const std::vector<uint8_t>& command);
    // The group's command: the buffer, then 1D 6B FF 00 1B 61 00.
    void GetBarCodeCommand(std::vector<uint8_t>& out) const;
    void ClearBarCode() { m_buffer.clear(); }
    // A group was opened and has not been sent or dropped.
    bool IsOpen() const { return !m_buffer.empty(); }
    const std::vector<uint8_t>& Buffer() const { return m_buffer; }

  private:
    std::vector<uint8_t> m_buffer;
};

// The printer-station memory: the named shared section "KRVOPOS_ZQ64_PrinterStation", seen by every
// process, in which the printer, MICR and check scanner services mark per port whether a document (a
// cheque or a slip) is in the printer's slip path. Twelve slots of signed 32-bit little-endian values
// at offset 4 * index: kStationFree (2) or kStationDocument (4). The port index of a service is its
// m_PortNumber - 1 (COM1 is 0, the USB channel 9); an index outside 0..11 uses slot 9.
//
// The process that starts the section (no live process holds it) sets every slot to 2; a process that
// attaches to a held section leaves the slots as they are. Slot operations are atomic across
// processes (the section's mutex, "Mutex_KRVOPOS_ZQ64_PrinterStation", is created with the section and
// never taken).
#pragma once

#include <cstdint>
#include <memory>

namespace plat {
class NamedMutex;
class SharedSection;
} // namespace plat

constexpr int32_t kStationFree = 2;     // no document
constexpr int32_t kStationDocument = 4; // a document is inserted
constexpr int32_t kStationSlots = 12;
constexpr int32_t kStationSlotOther = 9; // USB, COM10, COM13 and above, TCP ports

extern const char kPrinterStationName[];      // "KRVOPOS_ZQ64_PrinterStation"
extern const char kPrinterStationMutexName[]; // "Mutex_KRVOPOS_ZQ64_PrinterStation"

class CPrinterStation {
public:
    // Creates or opens the section and its mutex.
    CPrinterStation();
    ~CPrinterStation();
    CPrinterStation(const CPrinterStation&) = delete;
    CPrinterStation& operator=(const CPrinterStation&) = delete;

    // Writes `value` into the slot of `portIndex`; answers the slot's previous value.
    int32_t ExchangeStationSlot(int32_t portIndex, int32_t value);
    int32_t GetStationSlot(int32_t portIndex);

    // True when this object started the section (and set its slots to 2).
    bool CreatedHere() const { return m_bCreated; }
    // False when the section could not be created; the slots then read 2 and writes are lost.
    bool Usable() const { return m_pView != nullptr; }

    static int32_t SlotOf(int32_t portIndex)
    {
        return portIndex >= 0 && portIndex < kStationSlots ? portIndex : kStationSlotOther;
    }

private:
    std::shared_ptr<plat::SharedSection> m_hSection;
    std::shared_ptr<plat::NamedMutex> m_hMutex;
    bool m_bCreated = false;
    int32_t* m_pView = nullptr;
};

// The printer-station memory of this process, made on first use (the library's load makes it).
CPrinterStation& GetPrinterStation();
int32_t ExchangeStationSlot(int32_t portIndex, int32_t value);
int32_t GetStationSlot(int32_t portIndex);

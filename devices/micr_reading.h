// bMICRReading: set while the MICR service reads a cheque over the printer's channel. The cash
// drawer's status polls skip their exchanges while it is set, so that no drawer request lands in the
// middle of the reader's answer. One flag for the whole process, defined with the drawer service.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> bMICRReading;

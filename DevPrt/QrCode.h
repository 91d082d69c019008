// QR code sizing and commands: the class of the data (numeric, alphanumeric, byte, Kanji), the
// smallest version that holds it at the configured error correction level, and the printer's QR
// function commands (1D 28 6B ...). The printer encodes the symbol itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qr {

constexpr int32_t kNumeric = 1;
constexpr int32_t kAlphanumeric = 2;
constexpr int32_t kByte = 3;
constexpr int32_t kKanji = 4;

// 1 every byte a digit, 2 digits and upper-case letters A-Z (at least one letter), 3 anything else,
// -1 empty data.
int32_t GetBarCodeDataClass(const uint8_t* data, size_t length);

// Characters version `version` (1-40) holds at `level` (0-3) in the mode of `dataClass` (1-4); 0 for
// values outside those ranges.
int32_t Capacity(int32_t dataClass, int32_t level, int32_t version);

// Modules per side (17 + 4 v) of the smallest version whose capacity is at least `length`;
// `fallback` when none is, or the class or level is not known.
int32_t GetQRModules(int32_t dataClass, size_t length, int32_t fallback, int32_t level);

// The command: alignment byte (0-2), model 2, module size, error correction level, the data stored,
// the stored symbol printed, alignment left.
std::vector<uint8_t> BuildCommand(uint8_t alignment, int32_t moduleSize, int32_t level, const uint8_t* data,
                                  size_t length);

} // namespace qr

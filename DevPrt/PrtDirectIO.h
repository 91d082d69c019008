// The printer's DirectIO command numbers that other parts of the service use, and the bounds of
// its commands.
#pragma once

#include <cstddef>
#include <cstdint>

// KRV_REMOTE_DIAGNOSTICS: the sub-command in the data selects the item of the printer's
// non-volatile memory and what is done to it.
constexpr int32_t kDirectIORemoteDiagnostics = 4940;
// KRV_EXECUTE_CHECK_FLIP on the slip.
constexpr int32_t kDirectIOCheckFlip = 20644;
// The largest file DirectIO 2250 and 2251 download (a larger one is refused with 106).
constexpr size_t kDirectIOFileMax = size_t{1} << 20;

// The POSPrinter's own property indexes (OPOS release 1.14) that the property code names.
#pragma once

#include <cstdint>

namespace prtidx {

// Gives names to the numbers by which a caller picks a printer property, as compile-time constants
// that SetPropertyNumberBody can use as case labels. The values belong to the published interface,
// so renumbering one would send a caller's write to another property; gaps in the sequence are
// numbers that have no name here.
constexpr int32_t kAsyncMode = 8001;
constexpr int32_t kCharacterSet = 8002;
constexpr int32_t kFlagWhenIdle = 8005;
constexpr int32_t kJrnLetterQuality = 8007;
constexpr int32_t kJrnLineChars = 8008;
constexpr int32_t kJrnLineHeight = 8009;
constexpr int32_t kJrnLineSpacing = 8010;
constexpr int32_t kJrnLineWidth = 8011;
constexpr int32_t kMapMode = 8013;
constexpr int32_t kRecEmpty = 8014;
constexpr int32_t kRecLetterQuality = 8015;
constexpr int32_t kRecLineChars = 8016;
constexpr int32_t kRecLineHeight = 8017;
constexpr int32_t kRecLineSpacing = 8018;
constexpr int32_t kRecLinesToPaperCut = 8019;
constexpr int32_t kRecLineWidth = 8020;
constexpr int32_t kSlpEmpty = 8024;
constexpr int32_t kSlpLetterQuality = 8025;
constexpr int32_t kSlpLineChars = 8026;
constexpr int32_t kSlpLineHeight = 8027;
constexpr int32_t kSlpLinesNearEndToEnd = 8028;
constexpr int32_t kSlpLineSpacing = 8029;
constexpr int32_t kSlpLineWidth = 8030;
constexpr int32_t kRotateSpecial = 8036;
constexpr int32_t kCartridgeNotify = 8037;
constexpr int32_t kJrnCurrentCartridge = 8039;
constexpr int32_t kRecCurrentCartridge = 8041;
constexpr int32_t kSlpCurrentCartridge = 8044;
constexpr int32_t kMapCharacterSet = 8045;
constexpr int32_t kPageModeHorizontalPosition = 8047;
constexpr int32_t kPageModePrintDirection = 8048;
constexpr int32_t kPageModeStation = 8049;
// 8050 is also the upper end of the 8001 to 8050 range SetPropertyNumberBody accepts, so naming
// 8051 would need that check widened too.
constexpr int32_t kPageModeVerticalPosition = 8050;

} // namespace prtidx

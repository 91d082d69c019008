// The OPOS BinaryConversion of input strings and the extra time-out of long print data.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// Converts `in` by the BinaryConversion property `conversion`: 0 (NONE) and any unknown value pass the
// input through; 1 (NIBBLE) makes one byte of every two characters "0".."?" (0x30..0x3F);
// 2 (DECIMAL) makes one byte of every three decimal digits (a blank counts as "0", the number is
// taken modulo 256). On success *outData and *outLength describe the result, and *owned holds the
// new buffer when one was made (else null). Input that does not fit the conversion answers 106
// before anything is allocated; *outData/*outLength then describe the input.
int32_t BinaryConvert(const char** outData, int32_t* outLength, const char* in, int32_t inLength,
                      std::unique_ptr<char[]>* owned, int32_t conversion);

// The time-out to allow for printing `data` in units of `unit` bytes that take `unitTime` ms each:
// unitTime * (n + 1) for n = length / unit above 1, else unitTime. A unit of 0 or less gives no
// extra time.
int32_t CalcExtraTimeout(int32_t unit, std::string_view data, int32_t unitTime);

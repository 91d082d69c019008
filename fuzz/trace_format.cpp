// Format strings through both renderers of a trace line (the file's rules and printf's), with one
// argument of each kind; neither may read or write out of bounds, and both stay within their limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fmt(reinterpret_cast<const char*>(data), size);
    int local = 0;
    const std::string text(300, 't');
    const plat::FmtArg args[] = {
        -12345, 4000000000u, 2.5, text, static_cast<const void*>(&local), static_cast<const char*>(nullptr),
        'c',    int64_t{-1}};
    std::string file;
    COposTrace::FormatToFile(&file, fmt, args);
    if (file.size() > kTraceMaxMessage)
        abort();
    const std::string dbg = plat::FormatPrintf(fmt, args, kTraceMaxMessage);
    if (dbg.size() > kTraceMaxMessage)
        abort();
    return 0;
}

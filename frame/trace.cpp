// Placeholder until the trace object is built: every line is dropped.
#include "frame/trace.h"

bool TraceWanted(const COposTrace*, int, int) { return false; }
int TraceV(COposTrace*, int, int, const char*, std::span<const plat::FmtArg>) { return 0; }
int TraceLevelV(COposTrace*, int, const char*, std::span<const plat::FmtArg>) { return 0; }
int TraceTextV(COposTrace*, const char*, std::span<const plat::FmtArg>) { return 0; }
int TraceRawV(COposTrace*, const char*, std::span<const plat::FmtArg>) { return 0; }

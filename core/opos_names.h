// The names under which the trace prints OPOS values.
#pragma once

#include <cstdint>

// "OPOS_SUCCESS", "ERROR:OPOS_E_CLOSED", ...; "" for any other value.
const char* ResultCodeName(int32_t result);
// "OPOS_EL_OUTPUT", ...; any other value as "?(=%ld)" (in a buffer of the calling thread).
const char* ErrorLocusName(int32_t locus);
// "OPOS_ER_RETRY", ...; any other value as "?(%ld)" (in a buffer of the calling thread).
const char* ErrorResponseName(int32_t response);
// Status-update and power-state names ("PTR_SUE_COVER_OPEN", "OPOS_PS_ONLINE", ...), or
// "Unknown SUE value".
const char* StatusUpdateName(int32_t code);

/*
 * Turns numeric OPOS values into the names printed in trace lines. Each public lookup scans its
 * own fixed table and differs in what it gives for a value without a row: an empty string, a fixed
 * text, or the number formatted into a buffer of the calling thread. The caller never gets null
 * and never owns the returned pointer; text from a thread's buffer holds until that thread next
 * formats a value through the same function.
 */
#include "core/opos_names.h"

#include <cstdio>

#include "core/opos.h"

namespace {

struct CodeName
{
    int32_t code;
    const char* name;
};

// Failures carry the ERROR: prefix in the name itself, so a trace line needs no test of its own to
// mark them.
constexpr CodeName kResultNames[] = {
    {OPOS_SUCCESS, "OPOS_SUCCESS"},
    {OPOS_E_CLOSED, "ERROR:OPOS_E_CLOSED"},
    {OPOS_E_CLAIMED, "ERROR:OPOS_E_CLAIMED"},
    {OPOS_E_NOTCLAIMED, "ERROR:OPOS_E_NOTCLAIMED"},
    {OPOS_E_NOSERVICE, "ERROR:OPOS_E_NOSERVICE"},
    {OPOS_E_DISABLED, "ERROR:OPOS_E_DISABLED"},
    {OPOS_E_ILLEGAL, "ERROR:OPOS_E_ILLEGAL"},
    {OPOS_E_NOHARDWARE, "ERROR:OPOS_E_NOHARDWARE"},
    {OPOS_E_OFFLINE, "ERROR:OPOS_E_OFFLINE"},
    {OPOS_E_NOEXIST, "ERROR:OPOS_E_NOEXIST"},
    {OPOS_E_EXISTS, "ERROR:OPOS_E_EXISTS"},
    {OPOS_E_FAILURE, "ERROR:OPOS_E_FAILURE"},
    {OPOS_E_TIMEOUT, "ERROR:OPOS_E_TIMEOUT"},
    {OPOS_E_BUSY, "ERROR:OPOS_E_BUSY"},
    {OPOS_E_EXTENDED, "ERROR:OPOS_E_EXTENDED"},
};

// Holds the printer's status codes and the power states together, which works because the ranges
// 11 to 1001 and 2000 to 2004 do not meet. Codes of other device classes are not listed.
constexpr CodeName kStatusUpdateNames[] = {
    {PTR_SUE_COVER_OPEN, "PTR_SUE_COVER_OPEN"},
    {PTR_SUE_COVER_OK, "PTR_SUE_COVER_OK"},
    {PTR_SUE_JRN_EMPTY, "PTR_SUE_JRN_EMPTY"},
    {PTR_SUE_JRN_NEAREMPTY, "PTR_SUE_JRN_NEAREMPTY"},
    {PTR_SUE_JRN_PAPEROK, "PTR_SUE_JRN_PAPEROK"},
    {PTR_SUE_REC_EMPTY, "PTR_SUE_REC_EMPTY"},
    {PTR_SUE_REC_NEAREMPTY, "PTR_SUE_REC_NEAREMPTY"},
    {PTR_SUE_REC_PAPEROK, "PTR_SUE_REC_PAPEROK"},
    {PTR_SUE_SLP_EMPTY, "PTR_SUE_SLP_EMPTY"},
    {PTR_SUE_SLP_NEAREMPTY, "PTR_SUE_SLP_NEAREMPTY"},
    {PTR_SUE_SLP_PAPEROK, "PTR_SUE_SLP_PAPEROK"},
    {PTR_SUE_JRN_CARTRIDGE_EMPTY, "PTR_SUE_JRN_CARTRIDGE_EMPTY"},
    {PTR_SUE_JRN_CARTRIDGE_NEAREMPTY, "PTR_SUE_JRN_CARTRIDGE_NEAREMPTY"},
    {PTR_SUE_JRN_HEAD_CLEANING, "PTR_SUE_JRN_HEAD_CLEANING"},
    {PTR_SUE_JRN_CARTRIDGE_OK, "PTR_SUE_JRN_CARTRIDGE_OK"},
    {PTR_SUE_REC_CARTRIDGE_EMPTY, "PTR_SUE_REC_CARTRIDGE_EMPTY"},
    {PTR_SUE_REC_CARTRIDGE_NEAREMPTY, "PTR_SUE_REC_CARTRIDGE_NEAREMPTY"},
    {PTR_SUE_REC_HEAD_CLEANING, "PTR_SUE_REC_HEAD_CLEANING"},
    {PTR_SUE_REC_CARTRIDGE_OK, "PTR_SUE_REC_CARTRIDGE_OK"},
    {PTR_SUE_SLP_CARTRIDGE_EMPTY, "PTR_SUE_SLP_CARTRIDGE_EMPTY"},
    {PTR_SUE_SLP_CARTRIDGE_NEAREMPTY, "PTR_SUE_SLP_CARTRIDGE_NEAREMPTY"},
    {PTR_SUE_SLP_HEAD_CLEANING, "PTR_SUE_SLP_HEAD_CLEANING"},
    {PTR_SUE_SLP_CARTRIDGE_OK, "PTR_SUE_SLP_CARTRIDGE_OK"},
    {PTR_SUE_IDLE, "PTR_SUE_IDLE"},
    {OPOS_PS_UNKNOWN, "OPOS_PS_UNKNOWN"},
    {OPOS_PS_ONLINE, "OPOS_PS_ONLINE"},
    {OPOS_PS_OFF, "OPOS_PS_OFF"},
    {OPOS_PS_OFFLINE, "OPOS_PS_OFFLINE"},
    {OPOS_PS_OFF_OFFLINE, "OPOS_PS_OFF_OFFLINE"},
};

constexpr CodeName kLocusNames[] = {
    {OPOS_EL_OUTPUT, "OPOS_EL_OUTPUT"},
    {OPOS_EL_INPUT, "OPOS_EL_INPUT"},
    {OPOS_EL_INPUT_DATA, "OPOS_EL_INPUT_DATA"},
};

constexpr CodeName kResponseNames[] = {
    {OPOS_ER_RETRY, "OPOS_ER_RETRY"},
    {OPOS_ER_CLEAR, "OPOS_ER_CLEAR"},
    {OPOS_ER_CONTINUEINPUT, "OPOS_ER_CONTINUEINPUT"},
};

// A linear scan that returns the first match, with null left for the callers to replace by their
// own text.
template <size_t N> const char* Find(const CodeName (&table)[N], int32_t code)
{
    for (const CodeName& e : table) {
        if (e.code == code)
            return e.name;
    }
    return nullptr;
}

// The name, or the number written by `fmt` into `buf`.
template <size_t N>
const char* NameOrNumber(const CodeName (&table)[N], int32_t code, const char* fmt, char (&buf)[32])
{
    if (const char* name = Find(table, code))
        return name;
    // The cast matches %ld where long is wider than int32_t. The longest result,
    // "?(=-2147483648)", is 15 characters and fits the 32 bytes.
    std::snprintf(buf, sizeof buf, fmt, static_cast<long>(code));
    return buf;
}

} // namespace

const char* ResultCodeName(int32_t result)
{
    const char* name = Find(kResultNames, result);
    return name ? name : "";
}

const char* ErrorLocusName(int32_t locus)
{
    // Separate from the buffer of ErrorResponseName, so one trace line can print an unknown locus
    // and an unknown response together.
    thread_local char text[32];
    return NameOrNumber(kLocusNames, locus, "?(=%ld)", text);
}

const char* ErrorResponseName(int32_t response)
{
    thread_local char text[32];
    return NameOrNumber(kResponseNames, response, "?(%ld)", text);
}

const char* StatusUpdateName(int32_t code)
{
    const char* name = Find(kStatusUpdateNames, code);
    return name ? name : "Unknown SUE value";
}

// The trace of a service object: every unit writes its diagnostic lines through the trace object of
// its service object, with a topic number, a level, a printf-style format and its arguments (by
// convention the first argument is the source line number).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/format.h"

class COposTrace;

// Topic numbers used by the library (the full word table lives with the trace).
enum TraceTopic : int {
    T_None = 0,
    T_COM_Traffic = 3,
    T_ChkTags = 9,
    T_CircularBuffer = 10,
    T_Code128Parse = 11,
    T_DataMove = 13,
    T_Dev_chk = 14,
    T_Dev_draw = 15,
    T_Dev_micr = 16,
    T_Dev_prt = 17,
    T_Dev_prt_AsyncSend = 18,
    T_Dev_prt_Transaction = 19,
    T_Frame_e = 22,
    T_Helper = 23,
    T_HighLightEntry = 24,
    T_image = 25,
    T_imageio = 26,
    T_MakeBlock = 28,
    T_Olesodev = 29,
    T_Oledevco = 30,
    T_Nexus = 36,
    T_PtrClassRead = 38,
    T_Quantize = 39,
    T_regkey = 41,
    T_RS232Thread = 43,
    T_SendCmdSequence = 44,
    T_Sh_com = 45,
    T_Sodev = 46,
    T_SysWide = 50,
    T_tcp = 51,
    T_TcpThread = 52,
    T_TcpThread2 = 53,
    T_tif2bmp = 54,
    T_tiff6 = 56,
    T_WinSocet = 61,
    T_xBarCodeInfo = 62,
    T_xTiffToBitmap = 63,
};

// Non-template entry points; a null trace object writes nothing.
int TraceV(COposTrace* t, int topic, int level, const char* fmt, std::span<const plat::FmtArg> args);
int TraceLevelV(COposTrace* t, int level, const char* fmt, std::span<const plat::FmtArg> args);
int TraceTextV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args);
int TraceRawV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args);

// Cheap filter test done before the arguments are captured (no formatting, no clock).
bool TraceWanted(const COposTrace* t, int topic, int level);

template <class... A>
int Trace(COposTrace* t, int topic, int level, const char* fmt, const A&... a)
{
    if (!TraceWanted(t, topic, level))
        return 0;
    if constexpr (sizeof...(A) == 0) {
        return TraceV(t, topic, level, fmt, {});
    } else {
        const plat::FmtArg arr[] = {plat::FmtArg(a)...};
        return TraceV(t, topic, level, fmt, arr);
    }
}

template <class... A>
int TraceLevel(COposTrace* t, int level, const char* fmt, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        return TraceLevelV(t, level, fmt, {});
    } else {
        const plat::FmtArg arr[] = {plat::FmtArg(a)...};
        return TraceLevelV(t, level, fmt, arr);
    }
}

template <class... A>
int TraceText(COposTrace* t, const char* fmt, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        return TraceTextV(t, fmt, {});
    } else {
        const plat::FmtArg arr[] = {plat::FmtArg(a)...};
        return TraceTextV(t, fmt, arr);
    }
}

template <class... A>
int TraceRaw(COposTrace* t, const char* fmt, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        return TraceRawV(t, fmt, {});
    } else {
        const plat::FmtArg arr[] = {plat::FmtArg(a)...};
        return TraceRawV(t, fmt, arr);
    }
}

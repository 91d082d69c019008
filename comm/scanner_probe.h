// The question whether a check scanner is fitted to the printer of a channel, asked by the printer
// and the MICR services at their open or claim: the model information 1D 49 40 27 answers 17 bytes,
// with an 'I' as the 13th byte when a scanner is fitted. The answer is kept in the device entry
// ("CheckedForScanner", "HasScanner") and read from there afterwards.
//
// The question is asked only with the port's named mutex held (200 ms at most): a reply read while
// another user talks on the port could be someone else's. Without it the answer is "not fitted" for
// this once and nothing is kept. Up to four rounds: 17 bytes with the 13th an 'I' is fitted, 17 bytes
// without any 'I' is not; anything else (an 'I' elsewhere, a short reply) asks again. Only a definite
// reply is kept, and only where the entry holds none yet.
#pragma once

#include <string>

class SO_DeviceCommon;

// One trace line: its level and format (null: not written). Each format takes the source line first.
struct ScannerProbeLine {
    int level = 0;
    const char* format = nullptr;
};

// The trace lines of one service, under its topic.
struct ScannerProbeTexts {
    int topic = 0;
    ScannerProbeLine enter, exit;
    ScannerProbeLine keyFailed; // (line, entry path)
    ScannerProbeLine perform;
    ScannerProbeLine notLocked;
    ScannerProbeLine model; // (line, the reply as text)
    ScannerProbeLine installed, notInstalled, maybe;
    ScannerProbeLine shortReply; // (line, bytes read, read result) after each short round
    ScannerProbeLine gaveUp;     // (line, bytes read, read result) after the last round undecided
};

// The answer for the service's channel; `entryPath` is the service's device entry below
// HKEY_LOCAL_MACHINE. `writeBackChecked`: a missing "CheckedForScanner" is written as 0 when read.
bool CheckForScanner(SO_DeviceCommon& service, const std::string& entryPath, bool writeBackChecked,
                     const ScannerProbeTexts& texts);

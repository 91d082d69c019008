// One parsed cheque code line and the parser that splits an E13B line into the OPOS MICR fields.
//
// The code line is text in which the E13B symbols stand as 't' (transit), 'o' (on-us), 'a' (amount)
// and '-' (dash); digits and blanks stand as themselves. The symbols are case-sensitive.
#pragma once

#include <cstddef>
#include <map>
#include <string>

class COposTrace;

// Cheque formats by transit number (exact, case-sensitive match) -> template of A/S/X letters.
using CheckFormatMap = std::map<std::string, std::string>;

// Property indexes of the MICR text properties.
enum : long {
    PIDXMicr_AccountNumber = 1006001,
    PIDXMicr_Amount = 1006002,
    PIDXMicr_BankNumber = 1006003,
    PIDXMicr_EPC = 1006004,
    PIDXMicr_RawData = 1006005,
    PIDXMicr_SerialNumber = 1006006,
    PIDXMicr_TransitNumber = 1006007,
};

class CMICRData {
public:
    // Capacities in characters including the terminator. RawData holds a full line of
    // kRawDataChars characters and still has room for its terminator.
    static constexpr size_t kRawDataChars = 256;

    char RawData[kRawDataChars + 1];
    char AccountNumber[128];
    char Amount[128];
    char BankNumber[8];
    char EPC[4];
    char SerialNumber[32];
    char TransitNumber[128];
    long CheckType;   // 1 personal, 2 business, 99 not determined
    long CountryCode; // always 99

    CMICRData() { Clear(); }

    // Empties the seven text fields; CheckType and CountryCode become 99.
    void Clear();

    // Stores a line as RawData, cut to kRawDataChars characters, terminated.
    void SetRawData(const char* line, size_t length);

    // The field read rule of the MICR text properties (1006001 to 1006007). Account, bank, serial
    // and transit number answer their digits and the field is rewritten to those digits; the other
    // fields answer as stored. The text is cut to *length - 1 characters and terminated; *length
    // becomes the number of characters copied plus one. Answers false (nothing written) for any
    // other index.
    bool GetPropertyString(long index, char* buffer, long* length, COposTrace* trace);
};

// Parses data.RawData into the other fields of the same record. Never fails: what cannot be found
// stays as it was.
void ParseMICRLine(CMICRData& data, const CheckFormatMap& checkFormats);

// Copies into dest the text of src after the opening and before the closing character, at most
// size - 2 characters, terminated. Answers 1, or 0 (dest unchanged) when a delimiter is missing.
int ExtractMICRField(char* dest, size_t size, const char* src, char open, char close);

// Removes leading and trailing blanks of a terminated text in place.
void TrimBlanks(char* text);

// Copies the digits among the first n characters of src (stopping at a terminator); answers the
// end of what was written (the caller terminates). dest may be src.
char* DigitsOnly(char* dest, const char* src, size_t n);

// The four fixed layouts of the on-us field: each answers a position in the line, or -1.
long MatchLayoutA(const char* line);
long MatchLayoutB(const char* line);
long MatchLayoutC(const char* line);
long MatchLayoutD(const char* line);

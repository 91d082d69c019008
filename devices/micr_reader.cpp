/*
 * Turns a status byte and a code line, fed one byte at a time, into the record's raw text and one
 * final outcome. Feed sets the error codes from the status byte, then maps and stores characters
 * until something ends the answer. Outcome is asked afterwards and weighs the status against the
 * failure flag. ReadMICRText drives the same steps over a complete text.
 */
#include "devices/micr_reader.h"

#include "core/opos.h"

MICRCharMap::MICRCharMap()
{
    // The identity fill comes first because the symbol entries below overwrite parts of it.
    for (size_t i = 0; i < m_map.size(); ++i)
        m_map[i] = static_cast<char>(i);
    m_map[static_cast<uint8_t>('&')] = 'a';
    m_map[static_cast<uint8_t>('\'')] = '-';
    m_map[static_cast<uint8_t>('(')] = 'o';
    m_map[static_cast<uint8_t>(')')] = 't';
}

namespace {
const MICRCharMap& CharMap()
{
    static const MICRCharMap map;
    return map;
}

constexpr uint8_t kCR = 0x0D;
} // namespace

CMICRLineReader::CMICRLineReader(CMICRData& record, const CheckFormatMap& formats, Source source)
    : m_record(record), m_formats(formats), m_source(source)
{
}

void CMICRLineReader::FailWith(int32_t oposCode, int32_t ownCode)
{
    m_failed = true;
    m_oposCode = oposCode;
    m_ownCode = ownCode;
}

void CMICRLineReader::Terminate()
{
    // After a full line m_length equals kRawDataChars, so RawData needs one place beyond that
    // count.
    m_record.RawData[m_length] = '\0';
}

void CMICRLineReader::EndOfText()
{
    Terminate();
}

CMICRLineReader::Next CMICRLineReader::Feed(uint8_t byte)
{
    if (m_stopped || m_lineEnded || m_failed)
        return Next::Done;
    if (!m_hasStatus) {
        m_hasStatus = true;
        m_status = byte;
        switch (byte) {
        case 0: return Next::More; // a good read has no code of its own
        case 1: m_oposCode = kMicrExtPartial; m_ownCode = 1; return Next::More;
        case 2: m_oposCode = kMicrExtBadRead; m_ownCode = 2; return Next::More;
        case 3: m_oposCode = kMicrExtNoData; m_ownCode = 3; return Next::Resume;
        case 4:
            m_oposCode = kMicrExtBadRead;
            m_ownCode = 4;
            break;
        default:
            if (m_source == Source::Scanner) {
                m_oposCode = m_ownCode = kMicrExtNoStatus;
                return Next::More;
            }
            m_oposCode = kMicrExtBadRead;
            m_ownCode = 4;
            break;
        }
        // Status 4 of a scanner text gets here too: its line is still stored and parsed, though
        // the outcome stays 204 / 4.
        if (m_source == Source::Scanner)
            return Next::More;
        m_stopped = true;
        return Next::Done;
    }
    if (byte == kCR) {
        Terminate();
        m_lineEnded = true;
        ParseMICRLine(m_record, m_formats);
        return Next::Done;
    }
    // CR is tested before this limit, so a line of exactly kRawDataChars characters still ends
    // well.
    if (m_length >= CMICRData::kRawDataChars) {
        Terminate();
        m_failed = true; // the record holds no more
        return Next::Done;
    }
    m_record.RawData[m_length++] = CharMap()[byte];
    return Next::More;
}

MicrOutcome CMICRLineReader::Outcome(bool allowPartialData, bool useOwnStatusCodes) const
{
    // Status 1 without allowPartialData falls through to the error: OPOS_E_EXTENDED with 203, or
    // OPOS_E_FAILURE with 1.
    const bool goodStatus = m_hasStatus && (m_status == 0 || (m_status == 1 && allowPartialData));
    if (!m_failed && goodStatus)
        return {true, OPOS_SUCCESS, 0};
    MicrOutcome error;
    error.resultCode = useOwnStatusCodes ? OPOS_E_FAILURE : OPOS_E_EXTENDED;
    error.resultCodeExtended = useOwnStatusCodes ? m_ownCode : m_oposCode;
    return error;
}

MicrOutcome ReadMICRText(CMICRData& record, const CheckFormatMap& formats, const uint8_t* text, size_t length,
                         bool allowPartialData, bool useOwnStatusCodes)
{
    CMICRLineReader reader(record, formats, CMICRLineReader::Source::Scanner);
    size_t at = 0;
    // A null text counts as empty and fails for want of a status. Resume just continues, as there
    // is no reader to write to.
    while (text && at < length && reader.Feed(text[at]) != CMICRLineReader::Next::Done)
        ++at;
    if (!reader.HasStatus())
        reader.Fail();
    else if (!reader.LineEnded())
        reader.EndOfText();
    return reader.Outcome(allowPartialData, useOwnStatusCodes);
}

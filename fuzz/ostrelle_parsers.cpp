// Ostrelle's readings of what a user types, on arbitrary text (UTF-8 or Latin-1): the printer page's
// escape decoding (ParseMe, with and without hex decoding), the bar code page's, the sample page's
// Parse, the typed numbers (Conversions::Leading and Whole), the bar code page's symbology names,
// and the scanner page's saving of typed image bytes and its tag byte builders. Only static
// functions: no widget is made. Input: [what][text].
// A decoding without hex decoding keeps the text; a whole number reads back from its own text; the
// saved bytes are the text's ANSI codes up to the first character the table does not hold.
#include "testapp/Conversions.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QBuffer>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "ostrelle parsers: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t what = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto n = static_cast<qsizetype>(size - 1);
    const QString text = (what & 0x80) ? QString::fromLatin1(bytes, n) : QString::fromUtf8(bytes, n);

    switch (what % 6) {
    case 0: {
        const bool yes = true, no = false;
        (void)frmPrinter::ParseMe(text, true);
        Check(frmPrinter::ParseMe(text, true, &yes) == text, "ParseMe without hex decoding changed the text");
        Check(frmPrinter::ParseMe(text, false, &no).isEmpty(), "ParseMe without code gave text");
        (void)frmBMBC::ParseMe(text);
        break;
    }
    case 1:
        (void)frm_Sample::Parse(text);
        (void)frm_Sample::isHexString(text);
        (void)frm_Sample::strstr(text, text.left(text.size() / 2));
        break;
    case 2: {
        bool fits = true;
        (void)Conversions::Leading(text, &fits);
        int32_t v = 0;
        if (Conversions::Whole(text, &v)) {
            int32_t again = 0;
            Check(Conversions::Whole(Conversions::Plain(v), &again) && again == v, "a whole number that does not read back");
        }
        break;
    }
    case 3: {
        const int32_t code = frmBMBC::SymbologyCode(text);
        (void)frmBMBC::SampleData(code, static_cast<int32_t>(text.size() % 8));
        break;
    }
    case 4: {
        QByteArray saved;
        QBuffer file(&saved);
        file.open(QIODevice::WriteOnly);
        const bool all = frmCheckScanner::WriteImageBytes(file, text);
        qsizetype k = 0;
        for (; k < text.size(); ++k) {
            uint8_t code = 0;
            if (!Conversions::AnsiCode(text[k], &code))
                break;
            Check(k < saved.size() && static_cast<uint8_t>(saved[k]) == code, "a saved byte differs");
        }
        Check(saved.size() == k && all == (k == text.size()), "saved bytes beyond the table's characters");
        break;
    }
    default: {
        // the first four characters' low bytes, as any 32-bit value (corpus/ostrelle_parsers/tag-bytes-high-bits)
        uint32_t bits = 0;
        for (qsizetype k = 0; k < std::min<qsizetype>(text.size(), 4); ++k)
            bits = bits * 256 + text[k].unicode() % 256;
        const auto v = static_cast<int32_t>(bits);
        Check(frmCheckScanner::ShortToBytesMotorola(v).size() == 2 && frmCheckScanner::ShortToBytesIntel(v).size() == 2,
              "a short as other than two characters");
        Check(frmCheckScanner::LongToBytesMotorola(v).size() == 4 && frmCheckScanner::LongToBytesIntel(v).size() == 4,
              "a long as other than four characters");
        (void)frmCheckScanner::FormatVersion(v);
        break;
    }
    }
    return 0;
}

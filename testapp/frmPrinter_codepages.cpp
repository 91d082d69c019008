// The display names of the printer's character sets.
#include "testapp/frmPrinter.h"

namespace {

// A table row pairs the text to match with the name to show. Both members point at string
// literals, so a row owns nothing and the table can be built at compile time.
struct CodePageName
{
    const char* key;
    const char* name;
};

// Searched in this order; the key is compared exactly (" 850" and "0850" are not "850").
constexpr CodePageName kCodePages[] = {
    {"437", "437-US"},
    {"737", "737-Greek"},
    {"850", "850-Multilingual"},
    {"852", "852-Slavic"},
    {"857", "857-Turkish"},
    {"858", "858-Eurosymbol"},
    {"860", "860-Portuguese"},
    {"862", "862-Hebrew"},
    {"863", "863-French"},
    {"864", "864-Arabic"},
    {"865", "865-Nordic"},
    {"866", "866-Cyrillic"},
    {"720", "720-Arabic"},
    {"775", "775-Baltic"},
    {"1252", "1252-Latin-1"},
    {"1048", "1048-Kazakh"},
    {"997", "997-Unicode"},
    {"1256", "1256-Arabic"},
    {"950", "950-Traditional Chinese"},
    {"936", "936-Simplified Chinese"},
    {"932", "932-Kanji"},
    {"949", "949-Hangul (Korean)"},
    {"874", "874-Thai"},
    {"1250", "1250-Central European"},
    {"1251", "1251-Cyrillic"},
    {"1255", "1255-Hebrew"},
    {"998", "998-ASCII"},
    {"999", "999-ANSI"},
    {"101", "101-US"},
    {"1254", "1254-Turkish"},
    {"1257", "1257-Baltic"},
    {"28591", "28591-Latin-1"},
    {"28592", "28592-Central European"},
    {"28594", "28594-Baltic"},
    {"28596", "28596-Arabic"},
    {"28599", "28599-Turkish"},
    {"28605", "28605-Latin-9"},
    {"10", "10-KATAKANA"},
};

} // namespace

// Scans the table from the top and returns the name of the first equal key: "1252" passes fourteen
// rows and gives "1252-Latin-1" at the fifteenth. A key listed twice would answer with its earlier
// row.
QString frmPrinter::getListString(const QString& Key)
{
    for (const CodePageName& c : kCodePages)
        if (Key == QLatin1String(c.key))
            return QString::fromLatin1(c.name);
    // An empty or unlisted key ends here, so the result is never empty. A caller cannot tell such
    // a key from a real "999", which gives the same name.
    return QStringLiteral("999-ANSI");
}

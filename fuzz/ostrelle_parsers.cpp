// Ostrelle's readings of what a user types and of what the service answers, on arbitrary text
// (UTF-8 or Latin-1): the printer page's escape decoding (ParseMe, with and without hex decoding),
// the bar code page's, the sample page's Parse, the typed numbers (Conversions::Leading and Whole),
// the bar code page's symbology names, the scanner page's saving of typed image bytes and its tag
// byte builders; and testapp/PageInput.h: the bar code page's PrintBarCode boxes, the scanner
// page's DirectIO list as the service answers it and its typed DirectIO request. No widget is made.
// Input: [what][text]; `what` bit 7: the text is Latin-1; bit 6: the readers of PageInput, whose
// inputs begin with a few bytes of their own (see below).
// A decoding without hex decoding keeps the text; a whole number reads back from its own text; the
// saved bytes are the text's ANSI codes up to the first character the table does not hold; the
// PageInput readers answer what the boxes and answers hold, and the list never grows past what the
// service answered.
#include "testapp/Conversions.h"
#include "testapp/PageInput.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QBuffer>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include "fuzz/check.h"

namespace {

using fuzzcheck::Check;

QString Text(bool latin1, const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto n = static_cast<qsizetype>(size);
    return latin1 ? QString::fromLatin1(bytes, n) : QString::fromUtf8(bytes, n);
}

// [symbology][boxes][height "\n" data]: the symbology a code of the page's (or, with bit 7, one
// near the top of the 32-bit range), the boxes multiple, start and stop in bits 0-2.
void BarCode(bool latin1, const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    constexpr int32_t kCodes[] = {PageInput::kCode128, 101, 108, 109, 204, 501, 0, -1};
    const int32_t symbology = (data[0] & 0x80) ? INT32_MAX - (data[0] & 0x7F) : kCodes[data[0] % std::size(kCodes)];
    const PageInput::BarCodeBoxes boxes{
        .symbology = symbology,
        .data = Text(latin1, data + 2, size - 2).section(QLatin1Char('\n'), 1),
        .height = Text(latin1, data + 2, size - 2).section(QLatin1Char('\n'), 0, 0),
        .multiple = (data[1] & 1) != 0,
        .startMultiple = (data[1] & 2) != 0,
        .stopMultiple = (data[1] & 4) != 0};
    const std::optional<PageInput::BarCodeCall> call = PageInput::BarCode(boxes);
    int32_t height = 0;
    Check(call.has_value() == Conversions::Whole(boxes.height, &height), "a bar code call without a whole height");
    if (!call)
        return;
    Check(call->height == height, "another height than typed");
    Check(call->data == (symbology == PageInput::kCode128 ? frmBMBC::ParseMe(boxes.data) : boxes.data),
          "other data than typed");
    const uint32_t flags = (data[1] & 1 ? 501u : 0u) + (data[1] & 2 ? 0x2000u : 0u) + (data[1] & 4 ? 0x4000u : 0u);
    Check(static_cast<uint32_t>(call->symbology) - static_cast<uint32_t>(symbology) == flags,
          "a symbology that lost or gained flags");
}

// The service's answers to the DirectIO list, one a call: [result][data: 4 bytes][length][text];
// a call past the input's end fails.
void DirectIOList(bool latin1, const uint8_t* data, size_t size)
{
    size_t at = 0;
    int calls = 0;
    bool countRead = false;
    int32_t answeredCount = 0;
    std::vector<QString> answers;
    const PageInput::DirectIOList list = PageInput::ReadDirectIOList([&](int32_t command, int32_t& value, QString& text) {
        Check(text.size() == PageInput::kListBuffer, "a list buffer of another length");
        Check(command == (calls == 0 ? -1 : -2) && (calls == 0 || value == calls - 1), "a list call out of order");
        ++calls;
        if (size - at < 6)
            return 111;
        const int32_t rc = data[at] % 4 == 0 ? 0 : 100 + data[at];
        uint32_t v = 0;
        std::memcpy(&v, data + at + 1, 4);
        value = static_cast<int32_t>(v);
        const size_t n = std::min<size_t>(data[at + 5], size - at - 6);
        text = Text(latin1, data + at + 6, n);
        at += 6 + n;
        if (calls == 1) {
            countRead = rc == 0;
            answeredCount = value;
        }
        else
            answers.push_back(text);
        return rc;
    });
    Check(list.read == (countRead && answeredCount > 0), "a list read without a count");
    Check(list.names.size() == static_cast<qsizetype>(list.commands.size()), "names and commands apart");
    Check(list.names.size() <= std::max(answeredCount, 0) && list.names.size() < calls, "more entries than answered");
    Check(list.status.isEmpty() == (list.read && list.names.size() == answeredCount), "a status that does not fit the list");
    for (qsizetype k = 0; k < list.names.size(); ++k)
        Check(list.names[k] == Conversions::Fixed(answers[static_cast<size_t>(k)], PageInput::kListBuffer),
              "an entry other than answered");
}

// [row][rows][commands][number "\n" text]
void DirectIORequest(bool latin1, const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    const int row = static_cast<int8_t>(data[0]);
    const int rows = data[1] % 16;
    std::vector<int32_t> commands(data[2] % 16);
    for (size_t k = 0; k < commands.size(); ++k)
        commands[k] = static_cast<int32_t>(1000 + k);
    const QString all = Text(latin1, data + 3, size - 3);
    const QString number = all.section(QLatin1Char('\n'), 0, 0), text = all.section(QLatin1Char('\n'), 1);
    PageInput::DirectIORequest request;
    const PageInput::RequestFault fault = PageInput::ReadDirectIORequest(text, number, row, rows, commands, &request);
    int32_t value = 0;
    const bool whole = Conversions::Whole(number, &value);
    const bool chosen = row >= 0 && row < rows && static_cast<size_t>(row) < commands.size();
    using PageInput::RequestFault;
    Check(fault == (!whole ? RequestFault::NotWhole : !chosen ? RequestFault::NoRequest : RequestFault::None),
          "a request fault that does not fit the boxes");
    Check(request.buffer == Conversions::Fixed(text, PageInput::kRequestBuffer), "a request buffer other than typed");
    if (fault == RequestFault::None)
        Check(request.data == value && request.command == commands[static_cast<size_t>(row)], "another request than chosen");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t what = data[0];
    const bool latin1 = what & 0x80;
    if (what & 0x40) {
        switch (what % 3) {
        case 0:
            BarCode(latin1, data + 1, size - 1);
            break;
        case 1:
            DirectIOList(latin1, data + 1, size - 1);
            break;
        default:
            DirectIORequest(latin1, data + 1, size - 1);
            break;
        }
        return 0;
    }
    const QString text = Text(latin1, data + 1, size - 1);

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

/*
 * Turns the texts typed on two pages into arguments for control calls, and reads a DirectIO list
 * one entry at a time. Typed numbers pass through Conversions::Whole before use. Nothing here
 * shows a box: a failure goes back as an empty optional, a status text or a RequestFault, and the
 * caller decides what to tell the user.
 */
#include "testapp/PageInput.h"

#include "testapp/Conversions.h"
#include "testapp/frmBMBC.h"

#include "core/opos.h"

namespace PageInput {

namespace {

constexpr uint32_t kMultiple = 501;
constexpr uint32_t kStartMultiple = 0x2000;
constexpr uint32_t kStopMultiple = 0x4000;

} // namespace

std::optional<BarCodeCall> BarCode(const BarCodeBoxes& boxes)
{
    BarCodeCall call;
    if (!Conversions::Whole(boxes.height, &call.height))
        return std::nullopt;
    // The choice of decoder looks at the bare symbology, before the flags below change the number.
    call.data = boxes.symbology == kCode128 ? frmBMBC::ParseMe(boxes.data) : boxes.data;
    // The flags are added as unsigned numbers, so any typed symbology wraps instead of
    // overflowing. Code 128 with the first two boxes ticked gives 110 + 501 + 8192 = 8803.
    const uint32_t flags = (boxes.multiple ? kMultiple : 0) + (boxes.startMultiple ? kStartMultiple : 0) +
                           (boxes.stopMultiple ? kStopMultiple : 0);
    call.symbology = static_cast<int32_t>(static_cast<uint32_t>(boxes.symbology) + flags);
    return call;
}

DirectIOList ReadDirectIOList(const DirectIOCall& directIO)
{
    DirectIOList list;
    QString buffer = Conversions::FreshFixed(kListBuffer);
    int32_t count = 0;
    QString text = buffer;
    if (directIO(-1, count, text) != OPOS_SUCCESS) {
        list.status = QStringLiteral("Failure Obtaining DIO list");
        return list;
    }
    // The call may leave a text of another length, so the buffer is made kListBuffer long again
    // before it is handed on.
    buffer = Conversions::Fixed(text, kListBuffer);
    if (count <= 0) {
        list.status = QStringLiteral("No DIO list entries");
        return list;
    }
    list.read = true;
    for (int32_t i = 0; i < count; ++i) {
        // A copy, because the call overwrites it with the command while the loop still needs i.
        int32_t data = i;
        text = buffer;
        const int32_t rc = directIO(-2, data, text);
        buffer = Conversions::Fixed(text, kListBuffer);
        if (rc != OPOS_SUCCESS) {
            list.status = QStringLiteral("Failure on Item ") + Conversions::Plain(i);
            break;
        }
        list.names << buffer;
        list.commands.push_back(data);
    }
    return list;
}

RequestFault ReadDirectIORequest(const QString& text, const QString& number, int row, int rows,
                                 const std::vector<int32_t>& commands, DirectIORequest* request)
{
    request->buffer = Conversions::Fixed(text, kRequestBuffer);
    if (!Conversions::Whole(number, &request->data))
        return RequestFault::NotWhole;
    // Both limits count: with 5 rows but only 3 commands read, row 3 answers NoRequest instead of
    // reading past the end.
    if (row < 0 || row >= rows || static_cast<size_t>(row) >= commands.size())
        return RequestFault::NoRequest;
    request->command = commands[static_cast<size_t>(row)];
    return RequestFault::None;
}

} // namespace PageInput

// What the bar code page and the check scanner page read before and after they call the control
// object: the bar code page's typed data and height with its multiple-symbol boxes, and the check
// scanner page's DirectIO texts (the service's list of its own requests, and a typed request). Plain
// functions of texts and numbers, so that they can be tried without a page.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace PageInput {

constexpr int32_t kCode128 = 110;

// The bar code page's boxes for PrintBarCode: the chosen symbology (any number), the typed data and
// height, and the three multiple-symbol boxes.
struct BarCodeBoxes
{
    int32_t symbology = 0;
    QString data;
    QString height;
    bool multiple = false;
    bool startMultiple = false;
    bool stopMultiple = false;
};

struct BarCodeCall
{
    QString data;
    int32_t symbology = 0;
    int32_t height = 0;
};

// Code 128 data with its "\" + two hexadecimal characters decoded (the printer page's decoder), any
// other data as typed; the symbology with the flags of the boxes added (501 multiple, 0x2000 its
// start, 0x4000 its end; as a 32-bit pattern); nothing when the height is not a whole number.
std::optional<BarCodeCall> BarCode(const BarCodeBoxes& boxes);

// The check scanner page's DirectIO strings travel in fixed-length buffers: 128 characters for the
// list of requests, 1024 for a request.
constexpr qsizetype kListBuffer = 128;
constexpr qsizetype kRequestBuffer = 1024;

// A DirectIO call on the page's control object.
using DirectIOCall = std::function<int32_t(int32_t command, int32_t& data, QString& text)>;

struct DirectIOList
{
    bool read = false; // false: the page keeps the list it has
    QStringList names;
    std::vector<int32_t> commands; // one a name
    QString status;                // why the list is not (whole); empty when it is
};

// The service's list of its own requests: DirectIO -1 answers how many there are, DirectIO -2 with
// data i the name of request i (in its text, one buffer handed from call to call) and its command
// (in data). A failure of the count keeps the page's list; a failure on an entry keeps the entries
// before it. Its size follows the entries read, not the count the service answers.
DirectIOList ReadDirectIOList(const DirectIOCall& directIO);

struct DirectIORequest
{
    int32_t command = 0;
    int32_t data = 0;
    QString buffer;
};

enum class RequestFault
{
    None,
    NotWhole,  // the typed number is not a whole 32-bit number
    NoRequest, // no row of the list chosen
};

// The request the page sends: the typed text in the request buffer, the typed number, and the
// command of the chosen row `row` of a list of `rows` (the commands may be fewer, after a list that
// failed part-way).
RequestFault ReadDirectIORequest(const QString& text, const QString& number, int row, int rows,
                                 const std::vector<int32_t>& commands, DirectIORequest* request);

} // namespace PageInput

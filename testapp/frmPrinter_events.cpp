// The printer page's event handlers: status updates and output completions are logged; an error
// event is logged and answered through the error box, whose answer goes back to the service.
#include "testapp/frmPrinter.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/frm_Sample.h"

using Conversions::Plain;
using Conversions::Signed;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

void frmPrinter::OPOSPOSPrinter1_StatusUpdateEvent(int32_t Data)
{
    Main().WhatSUE(Data);
    Main().AddStatusLine(T("-StatusUpdateEvent: ") + Signed(Data) + T(": ") + Main().MySUEDesc);
}

void frmPrinter::OPOSPOSPrinter1_OutputCompleteEvent(int32_t OutputID)
{
    Main().AddStatusLine(T(": Output Event Complete. ID: ") + Signed(OutputID));
}

void frmPrinter::OPOSPOSPrinter1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                                            int32_t& pErrorResponse)
{
    frm_Sample& main = Main();
    const int32_t proposed = pErrorResponse;
    main.LogErrorEvent(ResultCode, ResultCodeExtended, ErrorLocus, proposed, false);

    // the prompt, its pieces in order: the two WhatError calls are real (boxes and all)
    QString prompt = QString(35, QLatin1Char(' ')) + T("An ErrorEvent has been fired.\n\n");
    prompt += T("ResultCode: ") + Signed(ResultCode) + T(": ");
    main.WhatError(ResultCode);
    prompt += main.MyErrDesc + T("\n");
    prompt += T("ResultCodeExtended: ") + Signed(ResultCodeExtended) + T(": ");
    main.WhatError(ResultCodeExtended);
    prompt += main.MyErrDesc + T("\n");
    prompt += T("ErrorLocus:  ") + Plain(ErrorLocus) + T(" : pErrResponse: ") + Signed(proposed) + T(": ") +
              main.MyResponse + T("\n");
    prompt += T("Please take appropriate action to remedy situation and then select Retry or Ignore.\n");
    prompt += T("Selecting Abort will send illegal value for pErrorResponse of -100.");

    pErrorResponse = m_app.Prompt().ErrorEvent(prompt);
}

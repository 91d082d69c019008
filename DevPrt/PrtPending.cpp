// The printer's methods whose units are not in the library yet: 101 while closed, else 111 and a
// trace line. Each moves to its own file once its unit is built.
#include "DevPrt/SO_PrinterDevice.h"

#include "frame/opos.h"
#include "frame/trace.h"

namespace {

int32_t Pending(SO_PrinterDevice& printer, const char* method)
{
    const int32_t result = printer.State.load() == OPOS_S_CLOSED ? OPOS_E_CLOSED : OPOS_E_FAILURE;
    printer.ResultCode = result;
    Trace(printer.Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : %s: not available in this printer service, ret=%ld\n",
          __LINE__, method, static_cast<long>(result));
    return result;
}

} // namespace

int32_t SO_PrinterDevice::ResetStatistics(const char*)
{
    return Pending(*this, "ResetStatistics");
}

int32_t SO_PrinterDevice::RetrieveStatistics(char**)
{
    return Pending(*this, "RetrieveStatistics");
}

int32_t SO_PrinterDevice::UpdateStatistics(const char*)
{
    return Pending(*this, "UpdateStatistics");
}

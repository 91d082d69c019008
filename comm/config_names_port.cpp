// The table of the port settings, made of the constants in comm/config_names_port.h, which
// comm/SO_DeviceCommon_config.cpp and comm/scanner_probe.cpp read by. A new name gets its constant
// there and its place here.
#include "comm/config_names_port.h"

namespace {

constexpr ConfigName kPort[] = {
    cfg::port::kProtocol,
    cfg::port::kAddress,
    cfg::port::kPort,
    cfg::port::kBaudrate,
    cfg::port::kParity,
    cfg::port::kUsbType,
    cfg::port::kErrorDelay,
    cfg::port::kCapPowerReporting,
    cfg::port::kFlowOffTimeout,
    cfg::port::kFlowBlocksize,
    cfg::port::kCommReadTotalTimeoutConstant,
    cfg::port::kCommWriteTotalTimeoutConstant,
    cfg::port::kEnableComSem,
    cfg::port::kSingleDevice,
    cfg::port::kCommChannel,
    cfg::port::kCheckedForScanner,
    cfg::port::kHasScanner,
};

} // namespace

ConfigNames PortConfigNames() { return kPort; }

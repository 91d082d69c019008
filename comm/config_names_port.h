// The values of a device entry that comm/ reads: the port settings (SO_DeviceCommon's ConfigCom) and
// the printer's record of its scanner (comm/scanner_probe.cpp).
#pragma once

#include "core/config_names.h"

ConfigNames PortConfigNames();

// The names, one constant each (see core/config_names.h).
namespace cfg::port {
inline constexpr ConfigName kProtocol{"Protocol", ConfigKind::kText};
inline constexpr ConfigName kAddress{"Address", ConfigKind::kText};
inline constexpr ConfigName kPort{"Port", ConfigKind::kText};
inline constexpr ConfigName kBaudrate{"Baudrate", ConfigKind::kNumber};
inline constexpr ConfigName kParity{"Parity", ConfigKind::kText};
inline constexpr ConfigName kUsbType{"UsbType", ConfigKind::kNumber};
inline constexpr ConfigName kErrorDelay{"ErrorDelay", ConfigKind::kNumber};
inline constexpr ConfigName kCapPowerReporting{"CapPowerReporting", ConfigKind::kNumber};
inline constexpr ConfigName kFlowOffTimeout{"flowOffTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kFlowBlocksize{"flowBlocksize", ConfigKind::kNumber};
inline constexpr ConfigName kCommReadTotalTimeoutConstant{"CommReadTotalTimeoutConstant", ConfigKind::kNumber};
inline constexpr ConfigName kCommWriteTotalTimeoutConstant{"CommWriteTotalTimeoutConstant", ConfigKind::kNumber};
inline constexpr ConfigName kSingleDevice{"singleDevice", ConfigKind::kNumber};
inline constexpr ConfigName kCommChannel{"CommChannel", ConfigKind::kNumber};
inline constexpr ConfigName kCheckedForScanner{"CheckedForScanner", ConfigKind::kNumber};
inline constexpr ConfigName kHasScanner{"HasScanner", ConfigKind::kNumber};
} // namespace cfg::port

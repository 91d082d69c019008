// The configured device names of a device class, from the OPOS registry key.
#pragma once

#include <QString>

class App;
class QComboBox;
class QWidget;

namespace Registry {

// Adds the names of the devices configured for `deviceClass` (the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\<deviceClass>, in the store's order, leading
// blanks removed) to `combo`, which is not cleared first; `found` tells whether any was added. A
// class without a key leaves the combo box as it was. The hourglass shows meanwhile. A key that
// cannot be closed ends the program after a box.
void LoadDeviceNames(App& app, const QString& deviceClass, QComboBox* combo, QWidget* window, bool& found);

} // namespace Registry

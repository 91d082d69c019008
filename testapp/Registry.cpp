/*
 * Fills a combo box from the subkeys of one registry key. The combo box is disabled and the
 * hourglass shown while the names are read, and the key is closed before either is put back.
 */
#include "testapp/Registry.h"

#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/App.h"

#include <QComboBox>

namespace Registry {

namespace reg = plat::reg;

void LoadDeviceNames(App& app, const QString& deviceClass, QComboBox* combo, QWidget* window, bool& found)
{
    (void)window; // the hourglass covers the whole program
    reg::HKey key = 0;
    if (reg::OpenKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + deviceClass.toStdString(),
                     &key) != reg::kOk) {
        found = false;
        return;
    }
    found = false;
    combo->setEnabled(false);
    app.Prompt().Hourglass(true);
    std::string name;
    // Subkeys are asked for by position until a call answers anything but kOk.
    for (uint32_t index = 0; reg::EnumKey(key, index, &name) == reg::kOk; ++index) {
        const size_t first = name.find_first_not_of(' ');
        // A name of blanks only becomes an empty entry and still counts as found.
        combo->addItem(QString::fromStdString(first == std::string::npos ? std::string() : name.substr(first)));
        found = true;
    }
    if (reg::CloseKey(key) != reg::kOk) {
        found = false;
        // Taken off before the box, which waits for the user.
        app.Prompt().Hourglass(false);
        app.Prompt().MessageBox(QStringLiteral("Error closing registry. Ending program"));
        app.End();
        return;
    }
    app.Prompt().Hourglass(false);
    combo->setEnabled(true);
}

} // namespace Registry

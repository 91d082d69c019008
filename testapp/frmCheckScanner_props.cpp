// The check scanner page's names for values and its refresh routines: state, power state, image
// memory, the capabilities and the read-only properties, each read anew from the control object.
#include "testapp/frmCheckScanner.h"

#include "testapp/Conversions.h"
#include "testapp/Forms.h"

#include <QCheckBox>
#include <QLineEdit>

using Conversions::Plain;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

// Names and values are paired by position, so an entry must be added or moved in both lists alike:
// in StateList the second name, Idle, belongs to the second value, 2. The lists have to be filled
// before a refresh routine looks up a name in them.
void frmCheckScanner::CreateLists()
{
    ColorList.Names({T("Binary"), T("Grayscale"), T("16 Color"), T("256 Color"), T("Full Color")});
    // Powers of two, because the OPOS capability is a bit mask that can hold several entries at
    // once: 3 means Binary and Grayscale. PValues numbers the same five entries one by one, so 16
    // Color is 4 as a capability bit but 3 there.
    ColorList.Values({1, 2, 4, 8, 16});
    ColorList.PValues({1, 2, 3, 4, 5});
    ImageFormatList.Names({T("Hardware Native"), T("TIFF"), T("BMP"), T("JPEG"), T("GIF")});
    ImageFormatList.Values({1, 2, 4, 8, 16});
    ImageFormatList.PValues({1, 2, 3, 4, 5});
    PowerNotifyFlag.FalseName(T("Disabled"));
    PowerNotifyFlag.TrueName(T("Enabled"));
    PowerNotifyFlag.FalseValue(0);
    PowerNotifyFlag.TrueValue(1);
    PowerReportingList.Names({T("None"), T("Standard"), T("Advanced")});
    PowerReportingList.Values({0, 1, 2});
    // The first entry gives a property that reads 0 a text of its own; the real power states start
    // at 2000.
    PowerStateList.Names({T("<nothing>"), T("Unknown"), T("Online"), T("Off"), T("Offline"), T("OffOffLine")});
    PowerStateList.Values({0, 2000, 2001, 2002, 2003, 2004});
    StateList.Names({T("Closed"), T("Idle"), T("Busy"), T("Error")});
    StateList.Values({1, 2, 3, 4});
    ImageMemoryList.Names({T("<Invalid>"), T("Empty"), T("OK"), T("FULL")});
    ImageMemoryList.Values({0, 1, 2, 3});
}

// Also renews the power state and the image memory status, so one call brings all three boxes up
// to date.
void frmCheckScanner::RefreshState()
{
    txtState->setText(StateList.aName(OPOSCheckScanner1->State()));
    RefreshPowerState();
    RefreshImageMemoryStatus();
}

void frmCheckScanner::RefreshPowerState()
{
    txtPowerState->setText(PowerStateList.aName(OPOSCheckScanner1->GetPropertyNumber("PowerState")));
}

void frmCheckScanner::RefreshImageMemoryStatus()
{
    txtImageMemoryStatus->setText(ImageMemoryList.aName(OPOSCheckScanner1->GetPropertyNumber("ImageMemoryStatus")));
}

void frmCheckScanner::RefreshMaxCropAreas()
{
    txtMaxCropAreas->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("MaxCropAreas")));
}

void frmCheckScanner::RefreshRemainingImages()
{
    txtRemainingImagesEstimate->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("RemainingImagesEstimate")));
}

void frmCheckScanner::RefreshQualityList()
{
    const QString list = OPOSCheckScanner1->GetPropertyString("QualityList");
    // The marker tells a list that was read and is empty from a box that was not filled yet.
    txtQualityList->setText(list.isEmpty() ? T("<empty>") : list);
}

// Reads everything anew from the control object and keeps no copy besides the boxes. It also ends
// in LoadTagTypes, so a refresh puts the tag type back to BYTE while the bytes collected in
// DIOTagBytes stay.
void frmCheckScanner::RefreshCapabilities()
{
    const std::pair<QCheckBox*, const char*> caps[] = {
        {chkCapAutoGenFileID, "CapAutoGenerateFileID"},
        {chkCapAutoGenImageTagData, "CapAutoGenerateImageTagData"},
        {chkCapAutoSize, "CapAutoSize"},
        {chkCapConcurrentMicr, "CapConcurrentMICR"},
        {chkCapDefineCropArea, "CapDefineCropArea"},
        {chkCapImageTagData, "CapImageTagData"},
        {chkCapMICRDevice, "CapMICRDevice"},
        {chkCapStoreImageFiles, "CapStoreImageFiles"},
        {chkCapValidationDevice, "CapValidationDevice"},
    };
    // Compared with 0 because a COM true can arrive as -1, while the check box wants exactly 0 or
    // 1.
    for (const auto& [box, name] : caps)
        Forms::SetValue(box, BoolToCheck(OPOSCheckScanner1->GetPropertyNumber(name) != 0));
    ColorList.SetListBox(lstCapColor, OPOSCheckScanner1->GetPropertyNumber("CapColor"));
    ImageFormatList.SetListBox(lstCapImageFormat, OPOSCheckScanner1->GetPropertyNumber("CapImageFormat"));
    txtCapPowerReporting->setText(PowerReportingList.aName(OPOSCheckScanner1->GetPropertyNumber("CapPowerReporting")));
    // a change of the box runs its Click, which writes PowerNotify back with a line
    Forms::SetValue(chkPowerNotify, OPOSCheckScanner1->GetPropertyNumber("PowerNotify") != 0 ? 1 : 0);
    // Comes after the box has its new value, since the caption (Enabled or Disabled) depends on
    // it.
    PowerNotifyFlag.SetCaption(chkPowerNotify);
    txtCropAreaCount->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("CropAreaCount")));
    RefreshMaxCropAreas();
    RefreshRemainingImages();
    RefreshQualityList();
    LoadTagTypes();
}

// The check scanner page's two status bars: the control object's and the service object's
// description and version, filled after every Open whose outcome is 0.
#include "testapp/frmCheckScanner.h"

#include "testapp/Conversions.h"

#include <QLabel>
#include <QStatusBar>

using Conversions::Plain;

// The version packs three parts into one number: millions, thousands and units. For 1014121,
// 1014121 / 1000000 is 1, 1014121 / 1000 = 1014 leaves 14 after % 1000, and 1014121 % 1000 is 121.
QString frmCheckScanner::VersionMajor(int32_t version)
{
    return Plain(version / 1000000);
}

QString frmCheckScanner::VersionMinor(int32_t version)
{
    return Plain((version / 1000) % 1000);
}

QString frmCheckScanner::VersionBuild(int32_t version)
{
    return Plain(version % 1000);
}

// The parts are not padded with zeros: 1002003 shows as 1.2.3.
QString frmCheckScanner::FormatVersion(int32_t version)
{
    return VersionMajor(version) + QLatin1Char('.') + VersionMinor(version) + QLatin1Char('.') +
           VersionBuild(version);
}

// Finds the two labels by name, the bar's object name plus _1 and _2. Both must exist as children
// of the bar before this runs, because findChild gives null for a missing one and the result is
// used directly.
void frmCheckScanner::SetPanels(QStatusBar* sb, const QString& description, int32_t version)
{
    const QString name = sb->objectName();
    sb->findChild<QLabel*>(name + QStringLiteral("_1"))->setText(description);
    sb->findChild<QLabel*>(name + QStringLiteral("_2"))->setText(FormatVersion(version));
}

void frmCheckScanner::ShowControlVersion(QStatusBar* sb)
{
    const QString description = OPOSCheckScanner1->GetPropertyString("ControlObjectDescription");
    SetPanels(sb, description, OPOSCheckScanner1->GetPropertyNumber("ControlObjectVersion"));
}

void frmCheckScanner::ShowServiceVersion(QStatusBar* sb)
{
    const QString description = OPOSCheckScanner1->GetPropertyString("ServiceObjectDescription");
    SetPanels(sb, description, OPOSCheckScanner1->GetPropertyNumber("ServiceObjectVersion"));
}

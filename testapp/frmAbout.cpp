/*
 * Builds the About box in its constructor and shows it through the Prompter. The widgets are
 * created first and then placed in nested layouts: logo beside title, the three notices, and the
 * button at the lower right. Display blocks until the box is closed, and the OK button closes it
 * with accept().
 */
#include "testapp/frmAbout.h"

#include "testapp/Forms.h"
#include "testapp/Prompter.h"
#include "testapp/frm_Sample.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef OSTRELLE_VERSION_MAJOR
// Fallback for a build that defines no version. Only the major number is tested, so a build that
// defines it must define the other two as well.
#define OSTRELLE_VERSION_MAJOR 0
#define OSTRELLE_VERSION_MINOR 0
#define OSTRELLE_VERSION_PATCH 0
#endif

frmAbout::frmAbout()
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About the Ostrelle"));
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setPixmap(OstrelleLogo(64));
    auto* title = Forms::Label(this, "lblTitle",
                               QStringLiteral("Ostrelle %1.%2.%3")
                                   .arg(OSTRELLE_VERSION_MAJOR)
                                   .arg(OSTRELLE_VERSION_MINOR)
                                   .arg(OSTRELLE_VERSION_PATCH));
    QFont big = title->font();
    // Scaled from the label's own font, so the title follows the system's setting: 10 points
    // become 14.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    auto* Label1 = Forms::Label(
        this, "Label1",
        QStringLiteral("Ostrelle and the krv service objects are the work of the krv project, which owns "
                       "their copyright."));
    auto* Label2 = Forms::Label(
        this, "Label2",
        QStringLiteral("Ostrelle exercises OPOS devices through the project's OPOS control objects. Use it "
                       "with test devices or a simulator first: what it sends reaches the device as it "
                       "stands."));
    auto* Label3 = Forms::Label(
        this, "Label3",
        QStringLiteral("This program is provided as is, without warranty of any kind, express or implied, "
                       "including the warranties of merchantability and fitness for a particular purpose. In "
                       "no event shall its authors be liable for any claim, damages or other liability "
                       "arising from its use."));
    for (QLabel* l : {Label1, Label2, Label3}) {
        // Wrapping alone would let the layout squeeze the long notices into a narrow column; the
        // least width of 420 pixels prevents that.
        l->setWordWrap(true);
        l->setMinimumWidth(420);
    }
    auto* cmdOK = Forms::Button(this, "cmdOK", QStringLiteral("&OK"), [this] { accept(); });
    // Enter presses this button.
    cmdOK->setDefault(true);

    auto* head = new QHBoxLayout;
    head->addWidget(logo);
    // The stretch of 1 gives the title the spare width, which keeps the logo at the left edge.
    head->addWidget(title, 1);
    auto* buttons = new QHBoxLayout;
    // The stretch before the button pushes it to the right.
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(Label3);
    layout->addLayout(buttons);
    setModal(true);
}

void frmAbout::Display(Prompter& prompter)
{
    // Placed first, because ShowModal returns only after the box has been closed.
    Forms::CentreOnScreen(*this);
    prompter.ShowModal(*this);
}

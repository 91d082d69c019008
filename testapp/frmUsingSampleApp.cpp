/*
 * Shows a modal help box about the program and about typing characters in hexadecimal. The
 * constructor lays out two text labels and the OK button; Display centres the finished box and
 * hands it to the Prompter, which runs it.
 */
#include "testapp/frmUsingSampleApp.h"

#include "testapp/Forms.h"
#include "testapp/Prompter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

frmUsingSampleApp::frmUsingSampleApp()
{
    setObjectName(QStringLiteral("frmUsingSampleApp"));
    setWindowTitle(QStringLiteral("Using the Ostrelle"));
    auto* Label1 = Forms::Label(
        this, "Label1",
        QStringLiteral("Ostrelle shows a small part of what the krv OPOS service objects can do. It serves "
                       "to test their installation for POSPrinter, MICR, CheckScanner and CashDrawer devices: "
                       "pick a configured device on a device's page, open, claim and enable it, and read "
                       "every result and event, by its OPOS name, in the main window's list. It needs the "
                       "project's OPOS control objects and libkrv.so registered in the registry store "
                       "(krvreg)."));
    // These sentences describe what frm_Sample::Parse does, so a change there must be repeated
    // here. The doubled backslashes show as one. In the last example, \1B becomes ESC while "|4C"
    // stays, because a "|" is decoded only when four hexadecimal digits follow it.
    const QString sentences[] = {
        QStringLiteral("To send non-printable ASCII characters to the printer (to print Code 128 bar codes for "
                       "instance), this test application has a parsing routine to decode two-digit HEXADECIMAL "
                       "character representations."),
        QStringLiteral("To insert a non-printable ASCII character (or any character between 00 - FF) simply "
                       "precede the two-digit hexadecimal code for the character with a backslash (\\)."),
        QStringLiteral("For example, to insert an ESC character into PrintNormal data, type \"\\1B\" (without the "
                       "quotes)."),
        QStringLiteral("The \"OneShot\" command for turning on DoubleHigh DoubleWide printing would be \\1B|4C "
                       "which will be parsed and sent as <ESC>|4C."),
    };
    auto* Label2 = Forms::Label(this, "Label2",
                                sentences[0] + QStringLiteral(" ") + sentences[1] + QStringLiteral("  ") +
                                    sentences[2] + QStringLiteral("  ") + sentences[3]);
    // A wrapped label has no natural width of its own; the minimum of 480 keeps these long texts
    // from becoming a narrow, tall column.
    for (QLabel* l : {Label1, Label2}) {
        l->setWordWrap(true);
        l->setMinimumWidth(480);
    }
    // accept() ends the dialog, and as the default button it also answers the Enter key.
    auto* cmdOK = Forms::Button(this, "cmdOK", QStringLiteral("&OK"), [this] { accept(); });
    cmdOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addSpacing(8);
    layout->addWidget(Label2);
    layout->addLayout(buttons);
    setModal(true);
}

void frmUsingSampleApp::Display(Prompter& prompter)
{
    Forms::CentreOnScreen(*this);
    prompter.ShowModal(*this);
}

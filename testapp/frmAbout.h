// The About box: the logo, the program's name and version, and three notices. Modal, centred on
// the screen; "&OK" or the close box unloads it.
#pragma once

#include <QDialog>

class Prompter;

class frmAbout final : public QDialog
{
  public:
    frmAbout();
    // Shows the box modal; returns when it is closed.
    void Display(Prompter& prompter);
};

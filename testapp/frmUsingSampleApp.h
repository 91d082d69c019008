// The help box: what the program is for, and how to type characters that cannot be typed into
// print data. Modal, centred on the screen; "&OK" or the close box unloads it.
#pragma once

#include <QDialog>

class Prompter;

class frmUsingSampleApp final : public QDialog
{
  public:
    frmUsingSampleApp();
    void Display(Prompter& prompter);
};

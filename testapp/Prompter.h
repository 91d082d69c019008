// Everything with which the program stops and asks the user, or makes them wait: message boxes,
// the error event's box, modal dialogs, the hourglass. The program goes through one Prompter, so
// that tests put a recording one in its place.
#pragma once

#include <QString>

class QDialog;
class QWidget;

class Prompter
{
  public:
    virtual ~Prompter() = default;

    // A modal box with an OK button and the title "Ostrelle"; returns when it is closed.
    virtual void MessageBox(const QString& text);
    // The error event's box (ErrorEventBox); answers -100 (Abort), 11 (Retry) or 12 (Ignore).
    virtual int ErrorEvent(const QString& prompt);
    // Runs `dialog` modal; returns when it is closed.
    virtual void ShowModal(QDialog& dialog);
    // The hourglass over the whole program, on or off (nests).
    virtual void Hourglass(bool on);
    // A modal box with the warning icon, `title` and an OK button.
    virtual void Warning(const QString& text, const QString& title);
    // Blocks the window thread for `ms` milliseconds: no repaint, no input, no event runs meanwhile.
    virtual void Wait(int ms);
    // The bell.
    virtual void Beep();
    // The file-save dialog over `parent` (no file-type filter, no default extension; it asks before
    // an existing file is replaced); the chosen file name, empty when cancelled.
    virtual QString SaveFileName(QWidget* parent);
};

// The title of the program's boxes.
inline const QString kBoxTitle = QStringLiteral("Ostrelle");

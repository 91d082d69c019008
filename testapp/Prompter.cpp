/*
 * Carries out the program's prompts with Qt's own boxes, cursor and bell. The two message boxes
 * force plain text, so a text that looks like markup is shown as it stands.
 */
#include "testapp/Prompter.h"

#include "testapp/ErrorEventBox.h"

#include "platform/clock.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

void Prompter::MessageBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kBoxTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    TakeNoHeldKeys(box); // the explanation of an error event's result comes up by itself too
    box.exec();
}

int Prompter::ErrorEvent(const QString& prompt)
{
    ErrorEventBox box(prompt);
    return box.Ask();
}

void Prompter::ShowModal(QDialog& dialog)
{
    dialog.exec();
}

void Prompter::Hourglass(bool on)
{
    // Qt keeps a stack of override cursors: each "on" needs its own "off", or the hourglass stays.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void Prompter::Warning(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Prompter::Wait(int ms)
{
    // A negative time must not reach the cast, where -1 would become 4294967295 ms.
    if (ms > 0)
        plat::SleepMs(static_cast<uint32_t>(ms));
}

void Prompter::Beep()
{
    QApplication::beep();
}

QString Prompter::SaveFileName(QWidget* parent)
{
    return QFileDialog::getSaveFileName(parent);
}

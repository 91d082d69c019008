#include "testapp/Prompter.h"

#include "testapp/ErrorEventBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

void Prompter::MessageBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kBoxTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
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
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void Prompter::Beep()
{
    QApplication::beep();
}

QString Prompter::SaveFileName(QWidget* parent)
{
    return QFileDialog::getSaveFileName(parent);
}

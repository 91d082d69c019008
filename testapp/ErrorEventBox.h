// The box with which the printer page answers an error event: the prompt, no icon, the buttons
// Abort, Retry and Ignore, Abort the default (Enter answers Abort). It closes only through its
// buttons: Esc and the title bar's close button do nothing.
#pragma once

#include <QDialog>

class ErrorEventBox final : public QDialog
{
  public:
    explicit ErrorEventBox(const QString& prompt, QWidget* parent = nullptr);

    // The answers written back to the service.
    static constexpr int kAbort = -100;
    static constexpr int kRetry = 11;
    static constexpr int kIgnore = 12;

    // Shows the box modal; the answer of the button pressed.
    int Ask();

    void reject() override; // Esc, the close button: ignored
};

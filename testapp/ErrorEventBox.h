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

// A box that an event opens comes up on its own, and takes the keyboard while a key may be held
// down, here or in another window: the keyboard then repeats that key into the box, 25 to 35
// presses a second, and a dialog clicks its default button on every Enter press it gets, repeats
// included. An error box answered that way is raised again at once by the service (the error is
// still there), and the next box takes the next repeat: a stream of answers nobody gave. From this
// call until `box` is destroyed, repeated key presses and releases meant for it or any of its
// widgets are dropped, so a key answers the box only when it went down while the box was up.
void TakeNoHeldKeys(QDialog& box);

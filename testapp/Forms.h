// The controls of the program's windows, made the way the original forms behaved:
// - every control's objectName is its control name;
// - a check box or option runs its Click whenever its value changes, also when code changes it
//   (stateChanged, toggled(true); never clicked);
// - a combo box is editable, inserts nothing and keeps typed text as typed (no completion, no
//   entry that differs in letter case put in its place); its selected index is -1 once its edit text
//   differs from the selected entry's text (ListIndex);
// - every label shows its text as it stands (plain text, never markup).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace Forms {

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, std::function<void()> click = {});
QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption, std::function<void()> click);
QRadioButton* Option(QWidget* parent, const char* name, const QString& caption, std::function<void()> click);
QLabel* Label(QWidget* parent, const char* name, const QString& caption);
QLineEdit* TextBox(QWidget* parent, const char* name, const QString& text);
// At least as wide as `sample` needs in the box's font, frame and margins included (a box whose
// longest content is known shows it whole, and the window does not grow when it comes); never more
// than half the screen's width.
void WideEnoughFor(QLineEdit* box, const QString& sample);
QComboBox* Combo(QWidget* parent, const char* name);
QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption);

// The selected entry of an editable combo box: -1 when none is, or when the edit text is no
// longer the entry's text.
int ListIndex(const QComboBox* combo);
// A check box's value: 0 cleared, 1 ticked, 2 grey.
int Value(const QCheckBox* box);
void SetValue(QCheckBox* box, int value);

// Puts a box in the middle of the screen.
void CentreOnScreen(QWidget& box);

// Where a window of `size` (its frame) goes among the windows already open (`open`, their frames;
// the first is the main window) on a screen whose free area is `screen`: the top left corner of
// the free place beside or below one of them (or against an edge of the screen) that lies nearest
// to the main window's top right corner, inside the screen and over none of them. Where no such
// place is left the window cascades: a step down and right from the main window's corner, as many
// steps as it takes to find a corner no open window has, inside the screen as far as it fits.
QPoint FreePlace(const QRect& screen, const QSize& size, const std::vector<QRect>& open);

} // namespace Forms

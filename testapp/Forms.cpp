/*
 * Builds the named widgets of the program's windows, wires their click handlers, and works out
 * sizes and positions. Each maker gives the widget to its parent, which then owns it, and the
 * returned pointer is for use, not for deletion. Handlers are connected after construction with
 * the widget itself as context, so they end with it. Since check boxes and options react to
 * changes of value, SetValue can run a handler before it returns. The placement functions at the
 * end deal in screen coordinates and keep no state.
 */
#include "testapp/Forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <utility>

namespace Forms {

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Otherwise a push button in a dialog becomes the default when it gets the focus, and Enter
    // would press it.
    b->setAutoDefault(false);
    // A button may have no handler; calling an empty std::function would throw, so nothing is
    // connected then.
    if (click)
        QObject::connect(b, &QPushButton::clicked, b, [click = std::move(click)] { click(); });
    return b;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // `click` is called without a test, so it must not be empty, unlike in Button. Setting the
    // value the box already has emits no signal and runs nothing.
    QObject::connect(b, &QCheckBox::stateChanged, b, [click = std::move(click)] { click(); });
    return b;
}

QRadioButton* Option(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QRadioButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    QObject::connect(b, &QRadioButton::toggled, b, [click = std::move(click)](bool on) {
        // In a group, one choice toggles two options, the old one off and the new one on; the test
        // lets just the new one run its Click.
        if (on)
            click();
    });
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLineEdit* TextBox(QWidget* parent, const char* name, const QString& text)
{
    auto* t = new QLineEdit(text, parent);
    t->setObjectName(QString::fromLatin1(name));
    return t;
}

void WideEnoughFor(QLineEdit* box, const QString& sample)
{
    constexpr int kInnerMargins = 2 * 2 + 2; // QLineEdit's own padding on each side, and the cursor
    const QMargins m = box->textMargins();
    // The style is asked for the outer width because the frame around the text differs from style
    // to style; the option carries the box's state and font metrics to it.
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QSize text(box->fontMetrics().horizontalAdvance(sample) + kInnerMargins + m.left() + m.right(),
                     box->fontMetrics().height());
    int width = box->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, box).width();
    if (const QScreen* screen = box->screen()) // a very long text scrolls rather than widen past the screen
        width = std::min(width, screen->availableGeometry().width() / 2);
    // The minimum is raised but never lowered, so calls with several samples leave room for the
    // widest, within the limit above.
    box->setMinimumWidth(std::max(box->minimumWidth(), width));
    // A maximum set earlier below the new minimum is lifted to it, so that the two limits do not
    // contradict each other.
    if (box->maximumWidth() < box->minimumWidth())
        box->setMaximumWidth(box->minimumWidth());
}

QComboBox* Combo(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    // Typed text stays as typed: no completion while typing, and at the end of editing an entry
    // replaces the text only when it matches exactly (the combo box's own match follows its
    // completer's case sensitivity).
    auto* none = new QCompleter(QStringList{}, c);
    none->setCaseSensitivity(Qt::CaseSensitive);
    c->setCompleter(none);
    return c;
}

QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption)
{
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(QString::fromLatin1(name));
    return g;
}

int ListIndex(const QComboBox* combo)
{
    const int i = combo->currentIndex();
    // The index can still name an entry after the user has edited the text, so the two are
    // compared, letter case included.
    if (i < 0 || combo->itemText(i) != combo->currentText())
        return -1;
    return i;
}

int Value(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    default:
        return 2;
    }
}

void SetValue(QCheckBox* box, int value)
{
    // Any value other than 0 and 1, negative ones too, gives the grey state.
    box->setCheckState(value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked);
}

void CentreOnScreen(QWidget& box)
{
    // Sized first, because the centre is computed from the final width and height.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // The screen's own origin is added, as it need not be 0. On a screen 1920 wide at x = 0, a
        // box of 400 goes to x = 760.
        box.move(s.x() + (s.width() - box.width()) / 2, s.y() + (s.height() - box.height()) / 2);
    }
}

// Tries every pairing of the candidate x and y edges and keeps the best that is free. With n open
// windows there are (2 + 3n) squared pairs, so 25 for one window, each tested against all n.
QPoint FreePlace(const QRect& screen, const QSize& size, const std::vector<QRect>& open)
{
    // The candidates' edges: the screen's, and each window's sides with the new window beside it.
    std::vector<int> xs{screen.left(), screen.right() + 1 - size.width()};
    // QRect's bottom() is the last row inside, hence the + 1: rows 0 to 1079 and a height of 300
    // give 780.
    std::vector<int> ys{screen.top(), screen.bottom() + 1 - size.height()};
    for (const QRect& r : open) {
        // To the right of the window, to its left, and flush with its left side. A window from x =
        // 100 to 499 and a new width of 300 give 500, -200 and 100; candidates off the screen are
        // dropped below.
        xs.insert(xs.end(), {r.right() + 1, r.left() - size.width(), r.left()});
        ys.insert(ys.end(), {r.bottom() + 1, r.top() - size.height(), r.top()});
    }
    // One pixel right of the main window's top right corner, so a place directly beside it has
    // distance 0.
    const QPoint anchor = open.empty() ? screen.topLeft() : open.front().topRight() + QPoint(1, 0);
    bool found = false;
    QPoint best;
    int bestDistance = 0;
    for (int x : xs)
        for (int y : ys) {
            const QRect place(QPoint(x, y), size);
            // Windows may touch: one that ends at 499 does not intersect one that starts at 500.
            if (!screen.contains(place) ||
                std::any_of(open.begin(), open.end(), [&](const QRect& r) { return r.intersects(place); }))
                continue;
            const int distance = (place.topLeft() - anchor).manhattanLength();
            // nearest first; of equally near places the higher, then the one further left
            if (!found || distance < bestDistance ||
                (distance == bestDistance && std::pair(y, x) < std::pair(best.y(), best.x()))) {
                found = true;
                best = place.topLeft();
                bestDistance = distance;
            }
        }
    if (found)
        return best;

    constexpr int kStep = 32;
    const QPoint origin = open.empty() ? screen.topLeft() : open.front().topLeft();
    const auto inside = [&](QPoint at) {
        // The lower bound is applied last, so a window larger than the screen keeps its top left
        // corner visible: 1000 wide on a screen of 800 goes to the left edge, not to -200.
        at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
        at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
        return at;
    };
    // Enough steps to cross the longer side: 1920 gives 61. The bound ends the search when every
    // corner tried is taken.
    const int steps = 1 + std::max(screen.width(), screen.height()) / kStep;
    for (int k = 1; k <= steps; ++k) {
        const QPoint at = inside(origin + QPoint(k * kStep, k * kStep));
        // Overlap is accepted here; a corner is refused just when another window has exactly the
        // same one.
        if (std::none_of(open.begin(), open.end(), [&](const QRect& r) { return r.topLeft() == at; }))
            return at;
    }
    // Every corner tried is taken, so the first step is used again and two windows share a corner.
    return inside(origin + QPoint(kStep, kStep));
}

} // namespace Forms

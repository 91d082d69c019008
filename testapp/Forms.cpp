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

namespace Forms {

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    if (click)
        QObject::connect(b, &QPushButton::clicked, b, [click = std::move(click)] { click(); });
    return b;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    QObject::connect(b, &QCheckBox::stateChanged, b, [click = std::move(click)] { click(); });
    return b;
}

QRadioButton* Option(QWidget* parent, const char* name, const QString& caption, std::function<void()> click)
{
    auto* b = new QRadioButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    QObject::connect(b, &QRadioButton::toggled, b, [click = std::move(click)](bool on) {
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
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QSize text(box->fontMetrics().horizontalAdvance(sample) + kInnerMargins + m.left() + m.right(),
                     box->fontMetrics().height());
    int width = box->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, box).width();
    if (const QScreen* screen = box->screen()) // a very long text scrolls rather than widen past the screen
        width = std::min(width, screen->availableGeometry().width() / 2);
    box->setMinimumWidth(std::max(box->minimumWidth(), width));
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
    box->setCheckState(value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked);
}

void CentreOnScreen(QWidget& box)
{
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        box.move(s.x() + (s.width() - box.width()) / 2, s.y() + (s.height() - box.height()) / 2);
    }
}

} // namespace Forms

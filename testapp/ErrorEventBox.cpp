#include "testapp/ErrorEventBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ErrorEventBox::ErrorEventBox(const QString& prompt, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ErrorEventBox"));
    setWindowTitle(QStringLiteral("Error Event"));
    setModal(true);
    auto* text = new QLabel(prompt, this);
    text->setObjectName(QStringLiteral("lblPrompt"));
    text->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    struct Button {
        const char* caption;
        int answer;
    };
    for (const Button b : {Button{"Abort", kAbort}, Button{"Retry", kRetry}, Button{"Ignore", kIgnore}}) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
        button->setObjectName(QString::fromLatin1(b.caption));
        button->setAutoDefault(false);
        if (b.answer == kAbort)
            button->setDefault(true);
        connect(button, &QPushButton::clicked, this, [this, answer = b.answer] { done(answer); });
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    TakeNoHeldKeys(*this);
}

int ErrorEventBox::Ask()
{
    return exec();
}

void ErrorEventBox::reject()
{
}

namespace {

// Watches the application's key events while one box is up; a child of the box, so it goes with
// it (and an event filter that is destroyed is taken off the application's list).
class HeldKeyFilter final : public QObject
{
  public:
    explicit HeldKeyFilter(QDialog& box) : QObject(&box), m_box(box) {}

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        bool repeat = key.isAutoRepeat();
        if (type == QEvent::KeyRelease) {
            m_releasedKey = key.key();
            m_releasedAt = key.timestamp();
        } else if (key.timestamp() != 0 && key.key() == m_releasedKey && key.timestamp() == m_releasedAt) {
            // The keyboard repeats a held key as a release and a press with one time stamp; the
            // press is marked as a repeat only when both had arrived by the time the release was
            // taken, which a box that has just come up often misses.
            repeat = true;
        }
        return repeat && receiver->isWidgetType() && static_cast<QWidget*>(receiver)->window() == &m_box;
    }

  private:
    QDialog& m_box;
    int m_releasedKey = 0;   // the last key released anywhere in the program since the box was made
    quint64 m_releasedAt = 0; // and when (the window system's time stamp)
};

} // namespace

void TakeNoHeldKeys(QDialog& box)
{
    QApplication::instance()->installEventFilter(new HeldKeyFilter(box));
}

#include "testapp/ErrorEventBox.h"

#include <QHBoxLayout>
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
}

int ErrorEventBox::Ask()
{
    return exec();
}

void ErrorEventBox::reject()
{
}

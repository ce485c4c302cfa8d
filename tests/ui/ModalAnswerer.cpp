#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton answer)
    : answer(answer)
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start();
}

QStringList ModalAnswerer::titles() const
{
    QStringList result;
    for (const Box& box : boxes)
        result << box.title;
    return result;
}

void ModalAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || (answerWhen && !answerWhen()))
        return;
    QWidget* parent = box->parentWidget();
    QPushButton* defaultButton = box->defaultButton();
    boxes.append({box->windowTitle(), box->text(), box->icon(), parent, parent != nullptr,
                  defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton,
                  box->textFormat()});
    QAbstractButton* button = box->button(answer);
    if (!button)
        button = box->button(QMessageBox::Ok);
    if (button)
        button->click();
    else
        box->reject();
}

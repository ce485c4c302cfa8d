/*
 * Answers message boxes from a timer, which keeps firing inside the nested event loop of a modal
 * box while the test code is blocked.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>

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
    // Noted before the click, which can destroy the box. hadParent still tells that there was a
    // parent once the QPointer has gone null.
    boxes.append({box->windowTitle(), box->text(), box->icon(), parent, parent != nullptr});
    QAbstractButton* button = box->button(answer);
    if (!button)
        button = box->button(QMessageBox::Ok);
    if (button)
        button->click();
    else
        box->reject();
}

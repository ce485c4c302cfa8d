#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

// Answers every modal message box that opens while it lives, so that a
// test never waits for a user: it polls for the active modal widget, notes
// the box and presses the chosen button (OK when the box has no such
// button).
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QPointer<QWidget> parent;
        bool hadParent;
        QMessageBox::StandardButton defaultButton;
        Qt::TextFormat textFormat;
    };

    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);

    void setAnswer(QMessageBox::StandardButton newAnswer) { answer = newAnswer; }
    // Leaves boxes open until `condition` holds, so that things can happen
    // behind an open box.
    void answerOnlyWhen(std::function<bool()> condition) { answerWhen = std::move(condition); }
    QStringList titles() const;

    QList<Box> boxes;

private:
    void poll();

    QMessageBox::StandardButton answer;
    std::function<bool()> answerWhen;
    QTimer timer;
};

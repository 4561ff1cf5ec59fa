#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal dialog once it is open: `answer` gets it, does what
// a person would (types, clicks, reads) and closes it. Polls, so the dialog
// may open at any time from now on, also from a nested event loop.
inline void AnswerNextModal(std::function<void(QWidget* dialog)> answer, int triesLeft = 500)
{
    QTimer::singleShot(10, [answer = std::move(answer), triesLeft] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            answer(dialog);
        else if (triesLeft > 0)
            AnswerNextModal(answer, triesLeft - 1);
        else
            qWarning("no modal dialog opened to be answered");
    });
}

// Answers the modal dialogs to come one after the other: each answer gets
// the next dialog that opens after the one before it was answered. Counts
// the answers given into `answered`, where given.
inline void AnswerModalsInTurn(QList<std::function<void(QWidget* dialog)>> answers, int* answered = nullptr,
    QPointer<QWidget> previous = nullptr, int triesLeft = 3000)
{
    if (answers.isEmpty())
        return;
    QTimer::singleShot(10, [answers, answered, previous, triesLeft]() mutable {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && dialog != previous) {
            const std::function<void(QWidget*)> answer = answers.takeFirst();
            const QPointer<QWidget> answering = dialog;
            answer(dialog);
            if (answered)
                ++*answered;
            AnswerModalsInTurn(answers, answered, answering, 3000);
        } else if (triesLeft > 0) {
            AnswerModalsInTurn(answers, answered, previous, triesLeft - 1);
        } else {
            qWarning("no modal dialog opened to be answered");
            // One that stayed open would hold the test for ever: it fails instead.
            if (QWidget* stuck = QApplication::activeModalWidget()) {
                qWarning("a %s stayed open", stuck->metaObject()->className());
                stuck->close();
            }
        }
    });
}

#pragma once

#include <QApplication>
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

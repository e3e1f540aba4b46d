#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Waits, from inside the box's own modal loop, until a modal box is up and hands it to act.
// act must close the box, or the caller's exec() never returns. Gives up (and the test
// fails on what it did not see) after a few seconds.
inline void whenBoxShown(std::function<void(QDialog *)> act, int triesLeft = 500)
{
    QTimer::singleShot(10, qApp, [act = std::move(act), triesLeft]() mutable {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            act(box);
        } else if (triesLeft > 0) {
            whenBoxShown(std::move(act), triesLeft - 1);
        }
    });
}

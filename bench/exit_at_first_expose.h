// The cold-start probes' end: the first expose of the watched window ends the
// event loop, so a probe's run time is its start up to the first frame.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

class ExitAtFirstExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) QCoreApplication::exit(0);
        return false;
    }
};

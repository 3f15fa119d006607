#pragma once

#include <QObject>

class QSocketNotifier;

// How a thread of ours (a bridge client's reader, zelweb's password checker) asks the event loop
// to act: it writes to an eventfd that the event loop watches, and the event loop emits woken(). What the
// event loop is to do is in state the two share under a standard mutex. Qt's posted events would do as well,
// but a thread that posts one gets Qt's per-thread data, and Qt's locks hand it over where ThreadSanitizer
// cannot see them; this way every hand-over between the threads is one the sanitizer checks. Wake-ups that
// come before the event loop's turn are taken together.
class ThreadWakeUp : public QObject {
    Q_OBJECT

public:
    // Made on the event loop's thread.
    explicit ThreadWakeUp(QObject *parent = nullptr);
    ~ThreadWakeUp() override;

    // On any thread.
    void wake();

Q_SIGNALS:
    void woken();

private:
    void take();

    int descriptor = -1;
    QSocketNotifier *notifier = nullptr;
};

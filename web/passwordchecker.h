#pragma once

#include "common/threadwakeup.h"
#include "web/userfile.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// Checks passwords on a thread of its own. A check costs tens of milliseconds of hashing by
// design, and on the event loop every login would hold up every page's updates. The thread gets
// each name and password as a copy of its own and the users (read once at start, never changed);
// the results come back under a standard mutex, with a ThreadWakeUp, so that ThreadSanitizer sees
// every hand-over.
class PasswordChecker : public QObject {
    Q_OBJECT

public:
    explicit PasswordChecker(const UserFile &users, QObject *parent = nullptr);
    // Waits for the check under way; the rest are dropped.
    ~PasswordChecker() override;

    void check(quint64 id, const QString &name, const QString &password);

Q_SIGNALS:
    // On the event loop, once for every check asked for.
    void checked(quint64 id, std::optional<WebRole> role);

private:
    struct Job {
        quint64 id;
        QString name;
        QString password;
    };
    struct Result {
        quint64 id;
        std::optional<WebRole> role;
    };

    void run();
    void deliver();

    const UserFile &users_;
    ThreadWakeUp wakeUp_;
    std::mutex mutex_;
    std::condition_variable jobWaiting_;
    std::deque<Job> jobs_; // under mutex_
    std::deque<Result> results_; // under mutex_
    bool stopping_ = false; // under mutex_
    std::thread thread_; // last: started once everything it uses exists
};

#pragma once

#include "common/threadwakeup.h"
#include "web/userfile.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Checks passwords on a thread of its own. A check costs tens of milliseconds of hashing by
// design, and on the event loop every login would hold up every page's updates. The thread gets
// each name and password as a copy of its own, and the users as a shared, unchanging file that a
// reload replaces whole; the results come back under a standard mutex, with a ThreadWakeUp, so
// that ThreadSanitizer sees every hand-over.
//
// Checks wait in two queues: those from addresses without recent failures go first, so that a
// flood of wrong passwords from many addresses delays an honest login by one check at most.
class PasswordChecker : public QObject {
    Q_OBJECT

public:
    enum class Priority { Trusted, Suspect };

    explicit PasswordChecker(std::shared_ptr<const UserFile> users, QObject *parent = nullptr);
    // Waits for the check under way; the rest are dropped.
    ~PasswordChecker() override;

    void check(quint64 id, const QString &name, const QString &password, Priority priority);
    // Drops a check that has not started: true when it was dropped (no `checked` follows).
    bool cancel(quint64 id);
    // The checks from now on use `users`; one under way finishes with the users it began with.
    void setUsers(std::shared_ptr<const UserFile> users);

Q_SIGNALS:
    // On the event loop, once for every check asked for and not cancelled.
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

    ThreadWakeUp wakeUp_;
    std::mutex mutex_;
    std::condition_variable jobWaiting_;
    std::shared_ptr<const UserFile> users_; // under mutex_
    std::deque<Job> trusted_; // under mutex_
    std::deque<Job> suspect_; // under mutex_
    std::deque<Result> results_; // under mutex_
    bool stopping_ = false; // under mutex_
    std::thread thread_; // last: started once everything it uses exists
};

/*
 * Checks passwords on one worker thread, so that the event loop does not wait for them. check()
 * queues a job, run() takes it and leaves a result, and the wake-up makes deliver() emit
 * checked(). The queues, results, users and stop flag are shared between the threads and guarded
 * by mutex_.
 */
#include "web/passwordchecker.h"

#include <algorithm>

namespace {

// A copy that shares no data with the original: the thread must not touch a string the event loop
// may release meanwhile.
QString deepCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace

PasswordChecker::PasswordChecker(std::shared_ptr<const UserFile> users, QObject *parent)
    : QObject(parent)
    , users_(std::move(users))
    , thread_([this] { run(); })
{
    connect(&wakeUp_, &ThreadWakeUp::woken, this, &PasswordChecker::deliver);
}

PasswordChecker::~PasswordChecker()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Jobs still queued are dropped without a checked(); join() waits for a check already running.
    jobWaiting_.notify_one();
    thread_.join();
}

void PasswordChecker::check(quint64 id, const QString &name, const QString &password, Priority priority)
{
    {
        const std::lock_guard lock(mutex_);
        (priority == Priority::Trusted ? trusted_ : suspect_)
            .push_back({ id, deepCopy(name), deepCopy(password) });
    }
    jobWaiting_.notify_one();
}

// True means the job was still waiting and will give no checked(). False means it was already
// taken or is unknown, so a result may still come.
bool PasswordChecker::cancel(quint64 id)
{
    const std::lock_guard lock(mutex_);
    for (std::deque<Job> *queue : { &trusted_, &suspect_ }) {
        const auto found
            = std::find_if(queue->begin(), queue->end(), [id](const Job &job) { return job.id == id; });
        if (found != queue->end()) {
            queue->erase(found);
            return true;
        }
    }
    return false;
}

void PasswordChecker::setUsers(std::shared_ptr<const UserFile> users)
{
    const std::lock_guard lock(mutex_);
    users_ = std::move(users);
}

void PasswordChecker::run()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        jobWaiting_.wait(lock, [this] { return stopping_ || !trusted_.empty() || !suspect_.empty(); });
        if (stopping_)
            return;
        std::deque<Job> &queue = trusted_.empty() ? suspect_ : trusted_;
        Job job = std::move(queue.front());
        queue.pop_front();
        // This copy keeps the old users alive if setUsers() replaces them during the check, which
        // runs unlocked so that callers are not held up.
        const std::shared_ptr<const UserFile> users = users_;
        lock.unlock();
        const std::optional<WebRole> role = users->check(job.name, job.password);
        lock.lock();
        results_.push_back({ job.id, role });
        lock.unlock();
        wakeUp_.wake();
    }
}

void PasswordChecker::deliver()
{
    std::deque<Result> results;
    {
        const std::lock_guard lock(mutex_);
        results.swap(results_);
    }
    // Emitted without the lock, since a directly connected slot that calls check() or cancel()
    // would otherwise deadlock.
    for (const Result &result : results)
        Q_EMIT checked(result.id, result.role);
}

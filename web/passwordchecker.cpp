#include "web/passwordchecker.h"

namespace {

// A copy that shares no data with the original: the thread must not touch a string the event loop
// may release meanwhile.
QString deepCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace

PasswordChecker::PasswordChecker(const UserFile &users, QObject *parent)
    : QObject(parent)
    , users_(users)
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
    jobWaiting_.notify_one();
    thread_.join();
}

void PasswordChecker::check(quint64 id, const QString &name, const QString &password)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({ id, deepCopy(name), deepCopy(password) });
    }
    jobWaiting_.notify_one();
}

void PasswordChecker::run()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        jobWaiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        const std::optional<WebRole> role = users_.check(job.name, job.password);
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
    for (const Result &result : results)
        Q_EMIT checked(result.id, result.role);
}

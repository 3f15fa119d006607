#include "server/relay/relayclient.h"
#include "server/relay/clientreading.h"
#include "server/relay/notypecheck.h"

#include <QTcpSocket>

#include <cerrno>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include "server/relay/epolldispatcher.h"
#endif

// NO_TYPE_CHECK marks where a client leaves, which a server out of descriptors must still do, and
// the start of its reader thread.

// Makes closing the connection reset it at once. A plain close would leave the system sending
// the data already queued for the client, at the pace of a client that does not read.
static void resetOnClose(qintptr descriptor)
{
    const linger resetAtOnce { 1, 0 };
    ::setsockopt(
        descriptor, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&resetAtOnce), sizeof resetAtOnce);
}

// A peer that went away is an ordinary end of its connection, not a problem to report.
static bool isPeerGone(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

RelayClient::RelayClient(qintptr handle, const QString &peer, QObject *parent)
    : QObject(parent)
    , acceptedHandle(handle)
    , peerText(peer)
{
}

NO_TYPE_CHECK RelayClient::~RelayClient() = default;

SocketClient::SocketClient(QTcpSocket *socket, const QString &peer, QObject *parent)
    : RelayClient(socket->socketDescriptor(), peer, parent)
    , socket(socket)
{
    socket->setParent(this);
    socket->setReadBufferSize(MaxReadPerTurn);
    connect(socket, &QTcpSocket::readyRead, this, &SocketClient::read);
    connect(socket, &QTcpSocket::disconnected, this, &RelayClient::closed);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            Q_EMIT failed(this->socket->errorString());
    });
}

bool SocketClient::isOpen() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void SocketClient::queue(QByteArrayView bytes)
{
    socket->write(bytes.data(), bytes.size());
}

void SocketClient::flush()
{
    socket->flush();
}

qint64 SocketClient::unsentBytes() const
{
    return socket->bytesToWrite();
}

void SocketClient::resetAndClose()
{
    resetOnClose(socket->socketDescriptor());
    close();
}

void SocketClient::close()
{
    socket->disconnect(this);
    socket->abort();
}

void SocketClient::readWaiting()
{
    if (socket->bytesAvailable() > 0)
        read();
}

void SocketClient::read()
{
    const QByteArray chunk = socket->read(MaxReadPerTurn);
    if (!chunk.isEmpty())
        Q_EMIT chunkReceived(chunk);
}

PlainClientSet::PlainClientSet(QObject *parent)
    : QObject(parent)
{
    connect(&readerEndWakeUp, &ThreadWakeUp::woken, this, &PlainClientSet::takeEndedReaders);
#ifdef Q_OS_LINUX
    valid = qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance()) != nullptr;
#endif
}

void PlainClientSet::readerEnded(PlainClient *client, quint64 serial, int error)
{
    {
        const std::lock_guard lock(endedMutex);
        endedReaders.push_back({ client, serial, error });
    }
    readerEndWakeUp.wake();
}

// The event loop learns of a reader's end as of any other end of a connection.
void PlainClientSet::takeEndedReaders()
{
    std::vector<EndedReader> ended;
    {
        const std::lock_guard lock(endedMutex);
        ended.swap(endedReaders);
    }
    for (const EndedReader &reader : ended) {
        if (alive.value(reader.client) == reader.serial && reader.client->isOpen())
            reader.client->fail(reader.error);
    }
}

void PlainClientSet::watch(int descriptor, PlainClient *client)
{
    auto *read = new QSocketNotifier(descriptor, QSocketNotifier::Read, client);
    connect(read, &QSocketNotifier::activated, client, &PlainClient::readable);
    // Made without a descriptor, so that it is not watched until output waits.
    auto *write = new QSocketNotifier(QSocketNotifier::Write, client);
    write->setSocket(descriptor);
    connect(write, &QSocketNotifier::activated, client, &PlainClient::flush);
    notifiersOf.insert(descriptor, { read, write });
}

void PlainClientSet::watchReadable(int descriptor, bool on)
{
    notifiersOf.value(descriptor).read->setEnabled(on);
}

void PlainClientSet::watchWritable(int descriptor, bool on)
{
    notifiersOf.value(descriptor).write->setEnabled(on);
}

void PlainClientSet::forget(int descriptor)
{
    // The notifiers belong to the client and go with it; they stop now.
    const ClientNotifiers notifiers = notifiersOf.take(descriptor);
    for (QSocketNotifier *notifier : { notifiers.read, notifiers.write }) {
        if (notifier)
            notifier->setEnabled(false);
    }
}

PlainClient::PlainClient(int descriptor, PlainClientSet &set, const QString &peer, QObject *parent)
    : RelayClient(descriptor, peer, parent)
    , descriptor(descriptor)
    , set(set)
    , serial(++set.lastSerial)
{
    set.alive.insert(this, serial);
    set.watch(descriptor, this);
}

NO_TYPE_CHECK PlainClient::~PlainClient()
{
    closeDescriptor();
    set.alive.remove(this);
}

void PlainClient::queue(QByteArrayView bytes)
{
    if (isOpen())
        unsent.append(bytes);
}

void PlainClient::flush()
{
    while (!unsent.isEmpty()) {
        // The descriptor blocks while a thread reads it; a send never does.
        const ssize_t sent
            = ::send(descriptor, unsent.constData(), size_t(unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0) {
            fail(errno);
            return;
        }
        unsent.remove(0, sent);
    }
    // The rest goes out when the system has room; until then its size counts against the client.
    if (watchingWritable != !unsent.isEmpty()) {
        watchingWritable = !unsent.isEmpty();
        set.watchWritable(descriptor, watchingWritable);
    }
}

void PlainClient::resetAndClose()
{
    if (isOpen())
        resetOnClose(descriptor);
    closeDescriptor();
}

void PlainClient::close()
{
    closeDescriptor();
}

void PlainClient::readable()
{
    char buffer[MaxReadPerTurn];
    ssize_t count;
    do
        count = ::read(descriptor, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    if (count > 0)
        Q_EMIT chunkReceived(QByteArrayView(buffer, count));
    else if (count == 0)
        fail(0);
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        fail(errno);
}

bool PlainClient::readOnOwnThread(const ChunkHandler &handler)
{
    if (!isOpen() || readerRunning || clientReading() != ClientReading::Thread)
        return false;
    set.watchReadable(descriptor, false);
    // The thread waits in read() itself; everything else on the descriptor says it must not wait.
    const int flags = ::fcntl(descriptor, F_GETFL);
    ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    onChunk = handler;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, ReaderStackSize);
    // Signals are the event loop's: the thread starts with all of them blocked.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    readerRunning = ::pthread_create(&reader, &attributes, &PlainClient::runReader, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (!readerRunning) {
        // No thread to be had (the system's limit of tasks): the event loop reads it as before.
        ::fcntl(descriptor, F_SETFL, flags);
        set.watchReadable(descriptor, true);
    }
    return readerRunning;
}

NO_TYPE_CHECK void *PlainClient::runReader(void *client)
{
    static_cast<PlainClient *>(client)->readOnThread();
    return nullptr;
}

// On the reader thread. It touches nothing of the client but the descriptor (which stays open
// until the thread has been joined), the handler and the stop flag, and leaves by itself when the
// connection ends; the event loop learns of that end as of any other.
NO_TYPE_CHECK void PlainClient::readOnThread()
{
    // On the heap and not initialised: only the pages a read fills become resident. On the stack,
    // the compiler's stack-clash probes would touch every page of it for every connected client.
    const auto buffer = std::make_unique_for_overwrite<char[]>(MaxReadPerTurn);
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer.get(), MaxReadPerTurn);
        if (stopReading)
            return;
        if (count > 0) {
            onChunk(QByteArrayView(buffer.get(), count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        set.readerEnded(this, serial, count == 0 ? 0 : errno);
        return;
    }
}

// Wakes the thread from its read without a word to the peer (no FIN: a reset stays a reset) and
// waits for it; afterwards no chunk of this client is handled any more.
void PlainClient::stopReader()
{
    if (!std::exchange(readerRunning, false))
        return;
    stopReading = true;
    ::shutdown(descriptor, SHUT_RD);
    ::pthread_join(reader, nullptr);
}

void PlainClient::closeDescriptor()
{
    if (descriptor < 0)
        return;
    stopReader();
    set.forget(descriptor);
    watchingWritable = false;
    ::close(descriptor);
    descriptor = -1;
    unsent.clear();
}

// Ends the connection on a failed call (error 0: the peer closed it) and says so once.
void PlainClient::fail(int error)
{
    closeDescriptor();
    if (error != 0 && !isPeerGone(error))
        Q_EMIT failed(qt_error_string(error));
    Q_EMIT closed();
}

#pragma once

#include "common/threadwakeup.h"
#include "server/logs/auditlog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

class QTcpSocket;

// One admitted client as the relay sees it: its bytes arrive as chunks, converter lines are
// queued for it and handed to the system together at a flush, and it can be dropped at once.
class RelayClient : public QObject {
    Q_OBJECT

public:
    // At most this much is read from one client per turn of the event loop: one client cannot take
    // the memory or the turn.
    static constexpr qint64 MaxReadPerTurn = 64 * 1024;

    RelayClient(qintptr handle, const QString &peer, QObject *parent);
    ~RelayClient() override;

    // The descriptor it had when it was accepted, for the log even after it closed.
    qintptr handle() const { return acceptedHandle; }
    QString peer() const { return peerText; }
    virtual bool isOpen() const = 0;

    // Queues bytes for the client; flush() hands what is queued to the system.
    virtual void queue(QByteArrayView bytes) = 0;
    virtual void flush() = 0;
    // Bytes queued that the system has not taken yet.
    virtual qint64 unsentBytes() const = 0;
    // Closes at once and resets the connection, so that the system does not go on sending what
    // is queued at the pace of a peer that does not read. Emits nothing.
    virtual void resetAndClose() = 0;
    // Closes at once. Emits nothing.
    virtual void close() = 0;
    // Reads what arrived before the relay took the client on (the end of a TLS handshake).
    virtual void readWaiting() { }

    // Called with each chunk on the reading thread, instead of chunkReceived().
    using ChunkHandler = std::function<void(QByteArrayView chunk)>;
    // Reads from now on on a thread of its own, where the client can have one; false when it goes
    // on being read by the event loop, with chunkReceived().
    virtual bool readOnOwnThread(const ChunkHandler &) { return false; }

    // Its side of the audit trail: touched only by the thread that reads it, and by the event loop
    // once it is closed.
    AuditLog::Party auditParty;

Q_SIGNALS:
    void chunkReceived(QByteArrayView chunk);
    // The connection failed; closed() follows when it ended with it.
    void failed(const QString &problem);
    // The peer closed the connection, or it failed.
    void closed();

private:
    qintptr acceptedHandle;
    QString peerText;
};

// A client that Qt's socket carries: a TLS client on QSslSocket, or a plain one away from the epoll
// event dispatcher.
class SocketClient : public RelayClient {
    Q_OBJECT

public:
    // Takes the connected socket over.
    SocketClient(QTcpSocket *socket, const QString &peer, QObject *parent);

    bool isOpen() const override;
    void queue(QByteArrayView bytes) override;
    void flush() override;
    qint64 unsentBytes() const override;
    void resetAndClose() override;
    void close() override;
    void readWaiting() override;

private:
    void read();

    QTcpSocket *socket;
};

class PlainClient;

// The plain TCP clients of the headless bridge, under the epoll event dispatcher, where a notifier
// costs nothing per turn of the loop: each client has notifiers of its own, one for room to write
// and one to read it by when it has no reader thread. Elsewhere (the window's Qt event loop, a
// system without epoll) plain clients are read through Qt's socket, as TLS clients are.
class PlainClientSet : public QObject {
    Q_OBJECT

public:
    explicit PlainClientSet(QObject *parent = nullptr);

    // False away from the epoll event dispatcher.
    bool isValid() const { return valid; }

private:
    friend class PlainClient;
    struct ClientNotifiers {
        QSocketNotifier *read;
        QSocketNotifier *write;
    };

    void watch(int descriptor, PlainClient *client);
    // On a reader thread whose client's connection ended (error 0: the peer closed it).
    void readerEnded(PlainClient *client, quint64 serial, int error);
    void takeEndedReaders();
    void watchReadable(int descriptor, bool on);
    void watchWritable(int descriptor, bool on);
    void forget(int descriptor);

    bool valid = false;
    QHash<int, ClientNotifiers> notifiersOf;
    // The clients alive, each with a number of its own: a reader's end that is told after its
    // client was gone is recognised, also when another client has the same address by then.
    QHash<const PlainClient *, quint64> alive;
    quint64 lastSerial = 0;
    struct EndedReader {
        PlainClient *client;
        quint64 serial;
        int error;
    };
    std::mutex endedMutex; // guards endedReaders
    std::vector<EndedReader> endedReaders;
    ThreadWakeUp readerEndWakeUp;
};

// A plain TCP client read and written on its own descriptor: a chunk goes from the system straight
// to the relay, with no buffer between, in one read. The relay's first clients are each read by a
// thread of their own, blocked in read() until the client sends: a line then reaches the relay with
// one system call, without the event loop's wait and its turn. The event loop reads the others, and
// any client for which no thread can be had.
class PlainClient : public RelayClient {
    Q_OBJECT

public:
    // A reader thread's stack: its read buffer and the relay's handling of a chunk.
    static constexpr size_t ReaderStackSize = 1024 * 1024;

    // Takes the connected, non-blocking descriptor over.
    PlainClient(int descriptor, PlainClientSet &set, const QString &peer, QObject *parent);
    ~PlainClient() override;

    bool isOpen() const override { return descriptor >= 0; }
    void queue(QByteArrayView bytes) override;
    void flush() override;
    qint64 unsentBytes() const override { return unsent.size(); }
    void resetAndClose() override;
    void close() override;
    bool readOnOwnThread(const ChunkHandler &handler) override;

private:
    friend class PlainClientSet;
    void readable();
    static void *runReader(void *client);
    void readOnThread();
    void stopReader();
    void closeDescriptor();
    void fail(int error);

    int descriptor;
    PlainClientSet &set;
    const quint64 serial;
    QByteArray unsent;
    bool watchingWritable = false;
    ChunkHandler onChunk;
    pthread_t reader {};
    bool readerRunning = false;
    std::atomic<bool> stopReading = false;
};

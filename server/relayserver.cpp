#include "relayserver.h"

#include "ansicodec.h"
#include "logtext.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#endif

const QByteArray RelayServer::Greeting = QByteArrayLiteral("Zelmora Control Client Connected");
const QByteArray RelayServer::Probe = QByteArrayLiteral("#?\n");
const QByteArray RelayServer::IdentificationMarker = QByteArrayLiteral("#Zelmora");

// The socket handle a client had when it was accepted, for the log even after the socket closed.
static const char *const handleProperty = "zelHandle";

// Makes closing the connection reset it at once. A plain close would leave the system sending
// the data already queued for the client, at the pace of a client that does not read.
static void resetOnClose(QTcpSocket *client)
{
    const linger resetAtOnce { 1, 0 };
    ::setsockopt(client->socketDescriptor(), SOL_SOCKET, SO_LINGER,
        reinterpret_cast<const char *>(&resetAtOnce), sizeof resetAtOnce);
}

static QString handleOf(const QTcpSocket *client)
{
    return QString::number(client->property(handleProperty).toLongLong());
}

// The system's error text of a failed read is often a stale errno ("Resource temporarily
// unavailable" for a pty whose other side ended), so the kind of failure is told in our words.
static QString describeFailure(QSerialPort::SerialPortError error, const QString &systemText)
{
    switch (error) {
    case QSerialPort::ResourceError:
        return QStringLiteral("the device is no longer available");
    case QSerialPort::ReadError:
        return QStringLiteral("reading from the device failed");
    case QSerialPort::WriteError:
        return QStringLiteral("writing to the device failed");
    default:
        return systemText;
    }
}

RelayServer::RelayServer(QObject *parent)
    : QObject(parent)
    , ServerSocket1(new QTcpServer(this))
{
    connect(ServerSocket1, &QTcpServer::newConnection, this, &RelayServer::ServerSocket1ClientConnect);
    connect(&nrComm, &QSerialPort::readyRead, this, &RelayServer::readFromSerial);
    connect(&nrComm, &QSerialPort::errorOccurred, this, &RelayServer::serialFailed);
    reopenTimer.setInterval(ReopenIntervalMs);
    connect(&reopenTimer, &QTimer::timeout, this, &RelayServer::tryReopen);
}

RelayServer::~RelayServer() = default;

bool RelayServer::startListening(quint16 port)
{
    if (ServerSocket1->isListening())
        return true;
    if (!ServerSocket1->listen(QHostAddress::Any, port)) {
        listenError = ServerSocket1->errorString();
        return false;
    }
    listenError.clear();
    Q_EMIT logEntry(QStringLiteral("Server Started"));
    return true;
}

void RelayServer::stopListening()
{
    if (!ServerSocket1->isListening())
        return;
    ServerSocket1->close();
    const QList<QTcpSocket *> connected = clients;
    for (QTcpSocket *client : connected) {
        client->abort();
        ServerSocket1ClientDisconnect(client);
    }
    Q_EMIT logEntry(QStringLiteral("Server Stopped"));
}

bool RelayServer::isListening() const
{
    return ServerSocket1->isListening();
}

quint16 RelayServer::listeningPort() const
{
    return ServerSocket1->serverPort();
}

void RelayServer::ServerSocket1ClientConnect()
{
    while (QTcpSocket *client = ServerSocket1->nextPendingConnection()) {
        client->setProperty(handleProperty, qlonglong(client->socketDescriptor()));
        clients.append(client);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { ServerSocket1ClientRead(client); });
        connect(client, &QTcpSocket::disconnected, this,
            [this, client] { ServerSocket1ClientDisconnect(client); });
        connect(client, &QTcpSocket::errorOccurred, this,
            [this, client](QAbstractSocket::SocketError error) { clientError(client, error); });
        client->write(Greeting);
    }
}

void RelayServer::ServerSocket1ClientRead(QTcpSocket *client)
{
    const QByteArray chunk = client->readAll();
    if (chunk.isEmpty())
        return;
    // Before "Test for system" the chunk is dropped without a word: only its log entry remains.
    const bool open = state == SerialState::Open;
    // A client that sends far faster than the line can carry must not fill the server's memory.
    const bool backlogged = open && nrComm.bytesToWrite() > MaxUnsentToSerial;
    if (open && !backlogged) {
        nrComm.write(chunk);
        handSerialOutputToDriver();
    }
    Q_EMIT logEntry(QStringLiteral("Rx from Client") + handleOf(client) + QStringLiteral(" :")
        + LogText::shownData(chunk));
    if (backlogged)
        Q_EMIT logEntry(QStringLiteral("Serial port busy (%1 bytes waiting): the chunk was not sent")
                            .arg(nrComm.bytesToWrite()));
}

// Queued serial output goes to the driver now, in one piece, rather than at the next turn of the
// event loop, but only when the driver has room: QSerialPort takes a write refused by a full
// driver for a lost device.
void RelayServer::handSerialOutputToDriver()
{
#ifdef Q_OS_UNIX
    pollfd device { nrComm.handle(), POLLOUT, 0 };
    if (::poll(&device, 1, 0) != 1 || !(device.revents & POLLOUT))
        return;
#endif
    nrComm.flush();
}

void RelayServer::ServerSocket1ClientDisconnect(QTcpSocket *client)
{
    if (clients.removeOne(client))
        client->deleteLater();
}

void RelayServer::clientError(QTcpSocket *client, QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    Q_EMIT logEntry(QStringLiteral("Client %1: %2").arg(handleOf(client), client->errorString()));
}

void RelayServer::readFromSerial()
{
    const QList<QByteArray> packets = nrDP.feed(nrComm.readAll());
    for (int dropped = nrDP.takeDroppedCount(); dropped > 0; --dropped) {
        Q_EMIT logEntry(
            QStringLiteral("Serial input of %1 bytes without CR LF dropped").arg(LineFramer::MaxPacketSize));
    }
    for (const QByteArray &packet : packets)
        nrDPDataPacket(packet);
    // Send what this read produced now rather than on the next turn of the event loop: one send
    // per client for all the packets of the read.
    if (!packets.isEmpty()) {
        for (QTcpSocket *client : std::as_const(clients))
            client->flush();
    }
}

void RelayServer::nrDPDataPacket(const QByteArray &packet)
{
    const QString shown = LogText::shownData(packet);
    Q_EMIT logEntry(QStringLiteral("Rx from converter: ") + shown);
    if (packet.contains(IdentificationMarker)) {
        Q_EMIT identificationReceived(Ansi::decode(packet));
        return;
    }
    // The packet's own bytes go out, not the text: every byte reaches the clients unchanged.
    QList<QTcpSocket *> overloaded;
    for (QTcpSocket *client : std::as_const(clients)) {
        if (client->state() != QAbstractSocket::ConnectedState)
            continue;
        client->write(packet);
        if (client->bytesToWrite() > MaxUnsentPerClient)
            overloaded.append(client);
    }
    Q_EMIT logEntry(QStringLiteral("String sent to client: ") + shown);
    for (QTcpSocket *client : std::as_const(overloaded))
        cutOff(client);
}

void RelayServer::cutOff(QTcpSocket *client)
{
    Q_EMIT logEntry(QStringLiteral("Client %1 disconnected: more than %2 bytes were waiting to be sent to it")
                        .arg(handleOf(client))
                        .arg(MaxUnsentPerClient));
    resetOnClose(client);
    client->abort();
    ServerSocket1ClientDisconnect(client);
}

void RelayServer::setSerialDevice(const QString &newDevice)
{
    if (newDevice == device)
        return;
    const bool wasOpen = state == SerialState::Open;
    closeSerial();
    device = newDevice;
    nrComm.setPortName(device);
    if (wasOpen && !openSerial()) {
        const QString message
            = QStringLiteral("Serial port %1 could not be opened: %2").arg(device, serialError);
        Q_EMIT logEntry(message);
        Q_EMIT serialOpenFailed(message);
    }
}

bool RelayServer::testForSystem()
{
    if (state != SerialState::Open) {
        reopenTimer.stop();
        if (!openSerial()) {
            QString message
                = QStringLiteral("Serial port %1 could not be opened: %2").arg(device, serialError);
            if (reopenAutomatically) {
                message += QStringLiteral("; trying again every second");
                state = SerialState::Waiting;
                reportedUnavailable = true;
                reopenTimer.start();
            }
            Q_EMIT logEntry(message);
            Q_EMIT serialOpenFailed(message);
            return false;
        }
    }
    sendProbe();
    return true;
}

bool RelayServer::openSerial()
{
    if (nrComm.isOpen())
        nrComm.close();
    nrComm.setPortName(device);
    nrComm.setBaudRate(QSerialPort::Baud19200);
    nrComm.setDataBits(QSerialPort::Data8);
    nrComm.setParity(QSerialPort::NoParity);
    nrComm.setStopBits(QSerialPort::OneStop);
    nrComm.setFlowControl(QSerialPort::NoFlowControl);
    nrDP.reset();
    if (device.isEmpty() || !nrComm.open(QIODevice::ReadWrite)) {
        serialError = device.isEmpty() ? QStringLiteral("no serial device chosen") : nrComm.errorString();
        nrComm.clearError();
        return false;
    }
    serialError.clear();
    state = SerialState::Open;
    Q_EMIT logEntry(QStringLiteral("Serial port %1 opened").arg(device));
    return true;
}

void RelayServer::closeSerial()
{
    reopenTimer.stop();
    if (nrComm.isOpen())
        nrComm.close();
    state = SerialState::Closed;
}

void RelayServer::serialFailed(QSerialPort::SerialPortError error)
{
    // Errors of a failed open are reported by openSerial(); timeouts only concern blocking calls.
    if (state != SerialState::Open || error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    if (deviceStillResponds()) {
        // QSerialPort reports a driver buffer that is full for a moment as a failure; the port
        // goes on writing once the driver has room.
        nrComm.clearError();
        return;
    }
    serialError = describeFailure(error, nrComm.errorString());
    Q_EMIT logEntry(QStringLiteral("Serial port %1 failed: %2; port closed").arg(device, serialError));
    state = reopenAutomatically ? SerialState::Waiting : SerialState::Closed;
    reportedUnavailable = false;
    // Closed from the event loop: the port is still inside its own notification here.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (state != SerialState::Open && nrComm.isOpen()) {
                nrComm.close();
                nrComm.clearError();
            }
        },
        Qt::QueuedConnection);
    if (reopenAutomatically)
        reopenTimer.start();
}

bool RelayServer::deviceStillResponds()
{
#ifdef Q_OS_UNIX
    // A device that was pulled or whose other side ended (a pty) fails every terminal call.
    termios settings {};
    return ::tcgetattr(nrComm.handle(), &settings) == 0;
#else
    return false;
#endif
}

void RelayServer::tryReopen()
{
    if (state != SerialState::Waiting) {
        reopenTimer.stop();
        return;
    }
    if (openSerial()) {
        reopenTimer.stop();
        sendProbe();
        return;
    }
    state = SerialState::Waiting;
    if (!reportedUnavailable) {
        reportedUnavailable = true;
        Q_EMIT logEntry(QStringLiteral("Serial port %1 could not be opened: %2; trying again every second")
                            .arg(device, serialError));
    }
}

void RelayServer::sendProbe()
{
    nrComm.clear(QSerialPort::AllDirections);
    nrComm.write(Probe);
    handSerialOutputToDriver();
    // The converter's answer is handled after the pause, as a packet like any other.
    QThread::msleep(ProbePauseMs);
}

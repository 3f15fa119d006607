/*
 * Converts between port numbers and device names with one prefix and first suffix chosen per
 * platform, and lists the ports Qt finds.
 */
#include "server/serial/serialports.h"

#include <QRegularExpression>
#include <QSerialPortInfo>

namespace SerialPorts {

#ifdef Q_OS_WIN
static const QString numberedPrefix = QStringLiteral("COM");
static constexpr int firstSuffix = 1;
#else
static const QString numberedPrefix = QStringLiteral("/dev/ttyS");
static constexpr int firstSuffix = 0;
#endif

QString deviceForPortNumber(int number)
{
    return numberedPrefix + QString::number(number - 1 + firstSuffix);
}

int portNumberOfDevice(const QString &device)
{
    // The anchors reject longer names such as /dev/ttyS1x.
    static const QRegularExpression numbered(
        QStringLiteral("^%1(\\d+)$").arg(QRegularExpression::escape(numberedPrefix)));
    const QRegularExpressionMatch match = numbered.match(device);
    // On Windows COM3 gives 3 + 1 - 1 = 3; elsewhere /dev/ttyS3 gives 3 + 1 - 0 = 4.
    return match.hasMatch() ? match.captured(1).toInt() + 1 - firstSuffix : 0;
}

QStringList presentDevices()
{
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        devices.append(info.portName());
#else
        devices.append(info.systemLocation());
#endif
    }
    // Plain string order: COM10 comes before COM2.
    devices.sort();
    return devices;
}

} // namespace SerialPorts

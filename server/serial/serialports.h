#pragma once

#include <QString>
#include <QStringList>

// Serial port numbers as the settings keep them and the devices they stand for: "COM" + n on
// Windows, elsewhere /dev/ttyS(n - 1), the usual name of the same port.
namespace SerialPorts {

QString deviceForPortNumber(int number);
// 0 when the device is not a numbered port.
int portNumberOfDevice(const QString &device);
// The serial devices present on this machine, as the picker offers them.
QStringList presentDevices();

} // namespace SerialPorts

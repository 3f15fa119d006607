#pragma once

#include <QString>

// What tells one serial adapter from another, so that a device that vanished is opened again only
// when the same one is back, not whatever the system later gives the same name.
struct DeviceIdentity {
    // The path is a symbolic link, such as /dev/serial/by-id/..., which the system keeps pointing
    // at one adapter: its name is its identity.
    bool viaLink = false;
    // As the system reports them; empty when it reports nothing (a pseudo-terminal, a missing
    // device).
    QString vendor;
    QString product;
    QString serialNumber;

    bool reportsIdentity() const
    {
        return !vendor.isEmpty() || !product.isEmpty() || !serialNumber.isEmpty();
    }
    bool operator==(const DeviceIdentity &) const = default;

    static DeviceIdentity of(const QString &path);
};

// Whether the device may be opened again without the operator: a link by its name; a plain node
// when it reports the identity that was seen at the first open. A plain node that reported no
// identity then is never reopened by itself.
bool maySafelyReopen(const DeviceIdentity &atFirstOpen, const DeviceIdentity &now);

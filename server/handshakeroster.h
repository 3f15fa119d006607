#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>

#include <optional>

// The TLS handshakes in progress, oldest first, and which of them gives way when a connection
// comes and there is no room for its handshake. Accepting never waits for a handshake to end: a
// crowd of connections that never finish theirs would keep every other host out.
//
// No address holds more than `perAddress` at once: beyond it, that address's oldest gives way.
// When all `inProgress` are taken, the oldest of the address holding the most gives way, so that
// a host with few handshakes keeps them while another holds many; when every address holds as
// many, the oldest of all gives way.
template <typename Handshake> class HandshakeRoster {
public:
    HandshakeRoster(int inProgress, int perAddress)
        : maxInProgress(inProgress)
        , maxPerAddress(perAddress)
    {
    }

    // The handshake that must end before one from `address` starts; none when there is room.
    std::optional<Handshake> givingWayTo(const QHostAddress &address) const
    {
        const int fromAddress = perAddress.value(address);
        if (fromAddress >= maxPerAddress)
            return oldestFrom(address);
        if (entries.size() < maxInProgress)
            return std::nullopt;
        int most = 0;
        for (const int count : perAddress)
            most = std::max(most, count);
        for (const Entry &entry : entries) {
            if (perAddress.value(entry.address) == most)
                return entry.handshake;
        }
        return std::nullopt;
    }

    void add(const Handshake &handshake, const QHostAddress &address)
    {
        entries.append({ handshake, address });
        ++perAddress[address];
    }

    // False when it was not in progress.
    bool remove(const Handshake &handshake)
    {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).handshake != handshake)
                continue;
            const auto count = perAddress.find(entries.at(i).address);
            if (--*count == 0)
                perAddress.erase(count);
            entries.removeAt(i);
            return true;
        }
        return false;
    }

    QList<Handshake> takeAll()
    {
        QList<Handshake> all;
        for (const Entry &entry : std::as_const(entries))
            all.append(entry.handshake);
        entries.clear();
        perAddress.clear();
        return all;
    }

    qsizetype size() const { return entries.size(); }
    int countFrom(const QHostAddress &address) const { return perAddress.value(address); }

private:
    struct Entry {
        Handshake handshake;
        QHostAddress address;
    };

    std::optional<Handshake> oldestFrom(const QHostAddress &address) const
    {
        for (const Entry &entry : entries) {
            if (entry.address == address)
                return entry.handshake;
        }
        return std::nullopt;
    }

    int maxInProgress;
    int maxPerAddress;
    QList<Entry> entries; // oldest first; a few hundred at most, so a walk costs less than a handshake
    QHash<QHostAddress, int> perAddress;
};

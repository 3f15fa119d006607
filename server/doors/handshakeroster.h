#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>

#include <optional>

// The TLS handshakes in progress, oldest first, and which of them gives way when a connection
// comes and there is no room for its handshake. Accepting never waits for a handshake to end: a
// crowd of connections that never finish theirs would keep every other host out.
//
// No address holds more than `perAddress` at once: beyond it, that address's oldest gives way
// once it has run for `grace` milliseconds; before that the newcomer is refused, before any TLS
// work, so that one host reconnecting as fast as it can costs the bridge a few handshakes a second
// and keeps no other host waiting in the system's queue behind its connections.
// When all `inProgress` are taken, the oldest of the address holding the most gives way, so that
// a host with few handshakes keeps them while another holds many; when every address holds as
// many, the oldest of all gives way.
template <typename Handshake> class HandshakeRoster {
public:
    struct Admission {
        bool refused = false;
        std::optional<Handshake> givingWay; // ends before the newcomer's starts
    };

    HandshakeRoster(int inProgress, int perAddress, qint64 graceMs)
        : maxInProgress(inProgress)
        , maxPerAddress(perAddress)
        , grace(graceMs)
    {
    }

    // What a connection from `address` at `nowMs` (a steady clock) meets.
    Admission admit(const QHostAddress &address, qint64 nowMs) const
    {
        const int fromAddress = perAddress.value(address);
        if (fromAddress >= maxPerAddress) {
            const Entry &oldest = *oldestFrom(address);
            if (nowMs - oldest.startedMs < grace)
                return { true, std::nullopt };
            return { false, oldest.handshake };
        }
        if (entries.size() < maxInProgress)
            return {};
        int most = 0;
        for (const int count : perAddress)
            most = std::max(most, count);
        for (const Entry &entry : entries) {
            if (perAddress.value(entry.address) == most)
                return { false, entry.handshake };
        }
        return {};
    }

    void add(const Handshake &handshake, const QHostAddress &address, qint64 startedMs)
    {
        entries.append({ handshake, address, startedMs });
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
        qint64 startedMs;
    };

    // Only for an address that holds some.
    const Entry *oldestFrom(const QHostAddress &address) const
    {
        for (const Entry &entry : entries) {
            if (entry.address == address)
                return &entry;
        }
        return nullptr;
    }

    int maxInProgress;
    int maxPerAddress;
    qint64 grace;
    QList<Entry> entries; // oldest first; a few hundred at most, so a walk costs less than a handshake
    QHash<QHostAddress, int> perAddress;
};

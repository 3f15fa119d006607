#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Password hashes are scrypt with a random salt, stored as `scrypt$N$r$p$salt$hash` (standard
// base64): the parameters travel with each hash, so they can be raised later without breaking the
// hashes already stored. A stored hash whose parameters would make one check cost more than a
// login may (twice the default's work, 64 MiB) is refused, never computed.

QByteArray hashPassword(const QString &password);
// Whether the password gives the stored hash. False for a stored text that is not a well-formed
// hash, or whose parameters would make the check cost more than a login may.
bool passwordMatches(const QString &password, const QByteArray &stored);
// Whether the text is a stored hash that passwordMatches would compute.
bool isWellFormedPasswordHash(const QByteArray &stored);
// Why the text is not such a hash, as the end of a sentence naming where it was found ("the
// password hash is not of the form …"); empty when it is one. Nothing of the text is repeated.
QString passwordHashRefusal(const QByteArray &stored);

// A hash that no password gives (random salt and key), with the parameters most of `stored` have
// (the costlier ones when as many have each; the default's when none is well formed). Checking a
// password against it takes as long as checking one against most of them.
QByteArray unmatchableHashLike(const QList<QByteArray> &stored);

/*
 * Turns passwords into scrypt hashes in their stored text form, checks passwords against such
 * texts, and makes decoys that look like them. Every stored text goes through parseHash, which
 * fills a ScryptHash only when the spelling is canonical and the cost within bounds, so scrypt
 * never runs on parameters from a refused text. hashPassword goes the other way, from a fresh salt
 * through derivedKey to storedForm. No state is kept between calls.
 */
#include "web/passwordhash.h"

#include <QHash>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>

namespace {

// These defaults need 128 * 8 * (32768 + 1 + 2) = 33,557,504 bytes, a little over 32 MiB, and so
// fit under MaxScryptMemory.
constexpr quint64 HashN = 32768;
constexpr quint64 HashR = 8;
constexpr quint64 HashP = 1;
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;

// The bounds a stored hash must keep. A file anyone slipped a line into must not make one login
// take gigabytes or minutes: the memory scrypt needs is 128 * r * (N + p + 2) bytes, and its time
// grows with N * r * p.
constexpr quint64 MinN = quint64(1) << 10;
constexpr quint64 MaxN = quint64(1) << 20;
constexpr quint64 MaxR = 32;
constexpr quint64 MaxP = 16;
// Memory and work are separate limits. N = 65536 with r = 8 and p = 1 just meets MaxScryptWork,
// but needs 67,111,936 bytes, 3,072 more than allowed here, and is refused.
constexpr quint64 MaxScryptMemory = 64 * 1024 * 1024;
// Every hash costs at most twice the default's work: a line slipped into the file, or left over
// from an older setting, cannot make one login hold the checker for seconds.
constexpr quint64 MaxScryptWork = 2 * HashN * HashR * HashP;
constexpr qsizetype MinStoredBytes = 16;
constexpr qsizetype MaxStoredBytes = 64;

struct ScryptHash {
    quint64 n = 0;
    quint64 r = 0;
    quint64 p = 0;
    QByteArray salt;
    QByteArray key;
};

enum class HashProblem { None, Malformed, OutOfBounds };

quint64 scryptMemory(quint64 n, quint64 r, quint64 p)
{
    return 128 * r * (n + p + 2);
}

// The limit of nine digits also means that the conversion at the end cannot overflow.
std::optional<quint64> decimal(const QByteArray &text)
{
    // Digits only, without a sign, blanks or leading zeros: one spelling for each number.
    if (text.isEmpty() || text.size() > 9 || (text.size() > 1 && text.startsWith('0')))
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toULongLong();
}

std::optional<QByteArray> canonicalBase64(const QByteArray &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again must give the same text, so each salt or key has one spelling: text
    // without its padding, or with stray bits in its last character, is refused.
    if (!decoded || decoded.decoded.size() < MinStoredBytes || decoded.decoded.size() > MaxStoredBytes
        || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

// Writes *hash only when it returns None; after any other result the caller's struct is as it was.
HashProblem parseHash(const QByteArray &stored, ScryptHash *hash)
{
    const QList<QByteArray> fields = stored.split('$');
    if (fields.size() != 6 || fields[0] != "scrypt")
        return HashProblem::Malformed;
    const auto n = decimal(fields[1]);
    const auto r = decimal(fields[2]);
    const auto p = decimal(fields[3]);
    const auto salt = canonicalBase64(fields[4]);
    const auto key = canonicalBase64(fields[5]);
    if (!n || !r || !p || !salt || !key)
        return HashProblem::Malformed;
    // A power of two shares no bit with the number below it: 32768 & 32767 is 0, 32769 & 32768 is
    // not. Zero passes this test too, but MinN refuses it.
    const bool powerOfTwo = (*n & (*n - 1)) == 0;
    // The single ranges are tested before the products, so the multiplications only see small
    // numbers and cannot wrap round to a value within the limits.
    if (!powerOfTwo || *n < MinN || *n > MaxN || *r < 1 || *r > MaxR || *p < 1 || *p > MaxP
        || scryptMemory(*n, *r, *p) > MaxScryptMemory || *n * *r * *p > MaxScryptWork)
        return HashProblem::OutOfBounds;
    *hash = { *n, *r, *p, *salt, *key };
    return HashProblem::None;
}

QByteArray storedForm(const ScryptHash &hash)
{
    return "scrypt$" + QByteArray::number(hash.n) + '$' + QByteArray::number(hash.r) + '$'
        + QByteArray::number(hash.p) + '$' + hash.salt.toBase64() + '$' + hash.key.toBase64();
}

// A password typed on a terminal and the same one typed in a browser may reach us composed
// differently; both are hashed in one form.
QByteArray passwordBytes(const QString &password)
{
    // An "e" followed by a combining acute accent becomes the single character "é", bytes C3 A9,
    // before hashing.
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

// An empty result means that scrypt failed. Callers must test for it, by emptiness or by size.
QByteArray derivedKey(const QString &password, const ScryptHash &hash, qsizetype keyBytes)
{
    const QByteArray pass = passwordBytes(password);
    QByteArray key(keyBytes, Qt::Uninitialized);
    const int done = EVP_PBE_scrypt(pass.constData(), size_t(pass.size()),
        reinterpret_cast<const unsigned char *>(hash.salt.constData()), size_t(hash.salt.size()), hash.n,
        hash.r, hash.p, MaxScryptMemory, reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()));
    return done == 1 ? key : QByteArray();
}

} // namespace

QByteArray hashPassword(const QString &password)
{
    ScryptHash hash { HashN, HashR, HashP, QByteArray(SaltBytes, Qt::Uninitialized), {} };
    if (RAND_bytes(reinterpret_cast<unsigned char *>(hash.salt.data()), SaltBytes) != 1)
        return {};
    hash.key = derivedKey(password, hash, KeyBytes);
    if (hash.key.isEmpty())
        return {};
    return storedForm(hash);
}

bool passwordMatches(const QString &password, const QByteArray &stored)
{
    ScryptHash hash;
    if (parseHash(stored, &hash) != HashProblem::None)
        return false;
    // The key is derived at the stored key's length, which may be 16 to 64 bytes. A failed
    // derivation gives an empty key, so the size test below turns it into a mismatch.
    const QByteArray key = derivedKey(password, hash, hash.key.size());
    return key.size() == hash.key.size()
        && CRYPTO_memcmp(key.constData(), hash.key.constData(), key.size()) == 0;
}

bool isWellFormedPasswordHash(const QByteArray &stored)
{
    ScryptHash hash;
    return parseHash(stored, &hash) == HashProblem::None;
}

QString passwordHashRefusal(const QByteArray &stored)
{
    ScryptHash hash;
    switch (parseHash(stored, &hash)) {
    case HashProblem::Malformed:
        return QStringLiteral("the password hash is not of the form scrypt$N$r$p$salt$hash");
    case HashProblem::OutOfBounds:
        return QStringLiteral(
            "the password hash's parameters are out of bounds (N a power of two from 1024 to 1048576, r "
            "1 to 32, p 1 to 16, at most 64 MiB, and N*r*p at most 524288, twice the default's): write "
            "the line again with --add-user");
    case HashProblem::None:
        break;
    }
    return {};
}

QByteArray unmatchableHashLike(const QList<QByteArray> &stored)
{
    QHash<QByteArray, int> seen;
    ScryptHash chosen { HashN, HashR, HashP, {}, {} };
    int most = 0;
    for (const QByteArray &text : stored) {
        ScryptHash hash;
        if (parseHash(text, &hash) != HashProblem::None)
            continue;
        const QByteArray parameters = QByteArray::number(hash.n) + '$' + QByteArray::number(hash.r) + '$'
            + QByteArray::number(hash.p);
        // The count runs along with the list. With two hashes at N = 16384 followed by two at
        // 32768 (r and p equal), the fourth reaches a count of 2, ties, and wins by its greater
        // work.
        const int count = ++seen[parameters];
        if (count > most || (count == most && hash.n * hash.r * hash.p > chosen.n * chosen.r * chosen.p)) {
            most = count;
            chosen = hash;
        }
    }
    QByteArray random(SaltBytes + KeyBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), int(random.size())) != 1)
        random.fill('\0');
    // Until here `chosen` may hold the salt and key of a real line; replacing both leaves only its
    // parameters.
    chosen.salt = random.left(SaltBytes);
    chosen.key = random.mid(SaltBytes);
    return storedForm(chosen);
}

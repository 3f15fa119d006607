#include "web/userfile.h"

#include "common/logescape.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
constexpr quint64 MaxScryptMemory = 64 * 1024 * 1024;
// Every line costs at most twice the default's work: a line slipped into the file, or left over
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
    if (!decoded || decoded.decoded.size() < MinStoredBytes || decoded.decoded.size() > MaxStoredBytes
        || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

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
    const bool powerOfTwo = (*n & (*n - 1)) == 0;
    if (!powerOfTwo || *n < MinN || *n > MaxN || *r < 1 || *r > MaxR || *p < 1 || *p > MaxP
        || scryptMemory(*n, *r, *p) > MaxScryptMemory || *n * *r * *p > MaxScryptWork)
        return HashProblem::OutOfBounds;
    *hash = { *n, *r, *p, *salt, *key };
    return HashProblem::None;
}

// A password typed on a terminal and the same one typed in a browser may reach us composed
// differently; both are hashed in one form.
QByteArray passwordBytes(const QString &password)
{
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

QByteArray derivedKey(const QString &password, const ScryptHash &hash, qsizetype keyBytes)
{
    const QByteArray pass = passwordBytes(password);
    QByteArray key(keyBytes, Qt::Uninitialized);
    const int done = EVP_PBE_scrypt(pass.constData(), size_t(pass.size()),
        reinterpret_cast<const unsigned char *>(hash.salt.constData()), size_t(hash.salt.size()), hash.n,
        hash.r, hash.p, MaxScryptMemory, reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()));
    return done == 1 ? key : QByteArray();
}

QString fileNamed(const QString &path)
{
    return QStringLiteral("The users file \"%1\"").arg(escapedForLog(path));
}

// The file as read, or why it cannot be used. The checks are made on the opened descriptor, and the
// open never blocks, so a named pipe put in the file's place is refused instead of waited on.
struct UsersFileRead {
    bool missing = false;
    QString error;
    QByteArray contents;
    struct stat status { };
};

UsersFileRead readUsersFile(const QString &path)
{
    UsersFileRead result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        result.missing = openError == ENOENT;
        result.error = result.missing
            ? QStringLiteral("%1 does not exist.").arg(fileNamed(path))
            : QStringLiteral("%1 cannot be opened: %2.")
                  .arg(fileNamed(path), QString::fromLocal8Bit(std::strerror(openError)));
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.error = QStringLiteral("%1 cannot be opened: %2.").arg(fileNamed(path), file.errorString());
        return result;
    }
    if (::fstat(fd, &result.status) != 0) {
        result.error = QStringLiteral("%1 cannot be examined: %2.")
                           .arg(fileNamed(path), QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    if (!S_ISREG(result.status.st_mode)) {
        result.error = QStringLiteral("%1 is not a regular file.").arg(fileNamed(path));
        return result;
    }
    // Group read is allowed: the service reads a root-owned file as a member of its group.
    if ((result.status.st_mode & 0026) != 0) {
        result.error
            = QStringLiteral("%1 may be %2 (mode %3): allow writing to its owner only and reading to "
                             "its owner and group (chmod 0640).")
                  .arg(fileNamed(path),
                      (result.status.st_mode & 0004) != 0
                          ? QStringLiteral("read by others")
                          : QStringLiteral("written by others than its owner"),
                      QString::number(result.status.st_mode & 07777, 8).rightJustified(4, u'0'));
        return result;
    }
    const QString tooLarge = QStringLiteral("%1 is larger than %2 bytes.")
                                 .arg(fileNamed(path), QString::number(UserFile::MaxFileBytes));
    if (result.status.st_size > UserFile::MaxFileBytes) {
        result.error = tooLarge;
        return result;
    }
    result.contents = file.read(UserFile::MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("%1 cannot be read: %2.").arg(fileNamed(path), file.errorString());
        result.contents.clear();
    } else if (result.contents.size() > UserFile::MaxFileBytes) {
        result.error = tooLarge;
        result.contents.clear();
    }
    return result;
}

bool isBlankOrComment(const QByteArray &line)
{
    return line.trimmed().isEmpty() || line.startsWith('#');
}

// The file's lines as they are, and its users with the index of the line each came from.
struct ParsedUsers {
    QString error;
    QList<QByteArray> lines;
    QList<WebUser> users;
    QList<qsizetype> userLines;
};

ParsedUsers parseUsers(const QString &path, const QByteArray &contents)
{
    ParsedUsers parsed;
    parsed.lines = contents.split('\n');
    if (contents.endsWith('\n') || contents.isEmpty())
        parsed.lines.removeLast();

    QHash<QString, qsizetype> firstLines;
    // Nothing of a refused line is repeated: it may hold a hash, or control bytes for the log.
    const auto refuse = [&](qsizetype index, const QString &why) {
        parsed.error
            = QStringLiteral("%1, line %2: %3.").arg(fileNamed(path), QString::number(index + 1), why);
        parsed.users.clear();
        parsed.userLines.clear();
        return parsed;
    };
    for (qsizetype index = 0; index < parsed.lines.size(); ++index) {
        const QByteArray &line = parsed.lines.at(index);
        if (isBlankOrComment(line))
            continue;
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 3)
            return refuse(index, QStringLiteral("expected name:role:hash"));
        const QString name = QString::fromLatin1(fields[0]);
        if (!isValidUserName(name))
            return refuse(index, QStringLiteral("a name is 1 to 32 of the characters A-Z a-z 0-9 . _ -"));
        const auto role = roleFromName(QString::fromLatin1(fields[1]));
        if (!role)
            return refuse(index, QStringLiteral("the role must be operator or viewer"));
        ScryptHash hash;
        switch (parseHash(fields[2], &hash)) {
        case HashProblem::Malformed:
            return refuse(
                index, QStringLiteral("the password hash is not of the form scrypt$N$r$p$salt$hash"));
        case HashProblem::OutOfBounds:
            return refuse(index,
                QStringLiteral(
                    "the password hash's parameters are out of bounds (N a power of two from 1024 to "
                    "1048576, r 1 to 32, p 1 to 16, at most 64 MiB, and N*r*p at most 524288, twice "
                    "the default's): write the line again with --add-user"));
        case HashProblem::None:
            break;
        }
        if (const auto first = firstLines.constFind(name); first != firstLines.cend())
            return refuse(index,
                QStringLiteral("the name %1 is given twice (first on line %2)").arg(name).arg(*first + 1));
        firstLines.insert(name, index);
        parsed.users.append({ name, *role, fields[2] });
        parsed.userLines.append(index);
    }
    return parsed;
}

} // namespace

QString roleName(WebRole role)
{
    switch (role) {
    case WebRole::Operator:
        return QStringLiteral("operator");
    case WebRole::Viewer:
        return QStringLiteral("viewer");
    }
    return {};
}

std::optional<WebRole> roleFromName(const QString &name)
{
    for (const WebRole role : { WebRole::Operator, WebRole::Viewer }) {
        if (name == roleName(role))
            return role;
    }
    return std::nullopt;
}

QByteArray hashPassword(const QString &password)
{
    ScryptHash hash { HashN, HashR, HashP, QByteArray(SaltBytes, Qt::Uninitialized), {} };
    if (RAND_bytes(reinterpret_cast<unsigned char *>(hash.salt.data()), SaltBytes) != 1)
        return {};
    hash.key = derivedKey(password, hash, KeyBytes);
    if (hash.key.isEmpty())
        return {};
    return "scrypt$" + QByteArray::number(hash.n) + '$' + QByteArray::number(hash.r) + '$'
        + QByteArray::number(hash.p) + '$' + hash.salt.toBase64() + '$' + hash.key.toBase64();
}

bool passwordMatches(const QString &password, const QByteArray &stored)
{
    ScryptHash hash;
    if (parseHash(stored, &hash) != HashProblem::None)
        return false;
    const QByteArray key = derivedKey(password, hash, hash.key.size());
    return key.size() == hash.key.size()
        && CRYPTO_memcmp(key.constData(), hash.key.constData(), key.size()) == 0;
}

bool isWellFormedPasswordHash(const QByteArray &stored)
{
    ScryptHash hash;
    return parseHash(stored, &hash) == HashProblem::None;
}

bool isValidUserName(const QString &name)
{
    if (name.isEmpty() || name.size() > 32)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

UserFile::UserFile(QList<WebUser> users)
    : knownUsers(std::move(users))
    , unknownNameHash(hashForUnknownNames(knownUsers))
{
}

// An unknown name is checked against a line of the parameters most of the file's lines have (the
// costlier ones when as many lines have each), so that its check takes as long as theirs: with
// every line written by --add-user, as long as any. The salt is random and the key random bytes,
// so no password matches it.
QByteArray UserFile::hashForUnknownNames(const QList<WebUser> &users)
{
    QHash<QByteArray, int> seen;
    ScryptHash chosen { HashN, HashR, HashP, {}, {} };
    int most = 0;
    for (const WebUser &user : users) {
        ScryptHash hash;
        if (parseHash(user.passwordHash, &hash) != HashProblem::None)
            continue;
        const QByteArray parameters = QByteArray::number(hash.n) + '$' + QByteArray::number(hash.r) + '$'
            + QByteArray::number(hash.p);
        const int count = ++seen[parameters];
        if (count > most || (count == most && hash.n * hash.r * hash.p > chosen.n * chosen.r * chosen.p)) {
            most = count;
            chosen = hash;
        }
    }
    QByteArray random(SaltBytes + KeyBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), int(random.size())) != 1)
        random.fill('\0');
    return "scrypt$" + QByteArray::number(chosen.n) + '$' + QByteArray::number(chosen.r) + '$'
        + QByteArray::number(chosen.p) + '$' + random.left(SaltBytes).toBase64() + '$'
        + random.mid(SaltBytes).toBase64();
}

UserFileLoad UserFile::load(const QString &path)
{
    UserFileLoad result;
    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty()) {
        result.error = read.error;
        return result;
    }
    ParsedUsers parsed = parseUsers(path, read.contents);
    if (!parsed.error.isEmpty()) {
        result.error = parsed.error;
        return result;
    }
    result.ok = true;
    result.users = UserFile(std::move(parsed.users));
    return result;
}

bool UserFile::addUser(
    const QString &path, const QString &name, WebRole role, const QString &password, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!isValidUserName(name))
        return fail(QStringLiteral("A user's name is 1 to 32 of the characters A-Z a-z 0-9 . _ -."));
    if (password.isEmpty())
        return fail(QStringLiteral("The password is empty."));
    if (password.size() > MaxPasswordLength)
        return fail(QStringLiteral("The password is longer than %1 characters.").arg(MaxPasswordLength));

    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty() && !read.missing)
        return fail(read.error);
    ParsedUsers parsed = parseUsers(path, read.contents);
    if (!parsed.error.isEmpty())
        return fail(parsed.error);

    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty())
        return fail(
            QStringLiteral("No password hash could be made (the system's random source or scrypt failed)."));
    const QByteArray line = name.toLatin1() + ':' + roleName(role).toLatin1() + ':' + hash;

    QList<QByteArray> lines = parsed.lines;
    bool replaced = false;
    for (qsizetype user = 0; user < parsed.users.size(); ++user) {
        if (parsed.users.at(user).name == name) {
            lines[parsed.userLines.at(user)] = line;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(line);
    QByteArray contents = lines.join('\n');
    if (!replaced || read.contents.endsWith('\n'))
        contents += '\n';

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1 cannot be written: %2.").arg(fileNamed(path), file.errorString()));
    // The new file replaces the old one, so it takes on the old one's mode, owner and group
    // (the service may read it only through its group); a new file is its owner's alone.
    const int fd = file.handle();
    const mode_t mode = read.missing ? mode_t(0600) : mode_t(read.status.st_mode & 07777);
    struct stat made { };
    const bool sameOwners
        = ::fstat(fd, &made) == 0 && made.st_uid == read.status.st_uid && made.st_gid == read.status.st_gid;
    if (!read.missing && !sameOwners && ::fchown(fd, read.status.st_uid, read.status.st_gid) != 0) {
        const int chownError = errno;
        file.cancelWriting();
        return fail(QStringLiteral("%1 cannot keep its owner and group: %2.")
                        .arg(fileNamed(path), QString::fromLocal8Bit(std::strerror(chownError))));
    }
    if (::fchmod(fd, mode) != 0) {
        const int chmodError = errno;
        file.cancelWriting();
        return fail(QStringLiteral("%1 cannot be given its mode: %2.")
                        .arg(fileNamed(path), QString::fromLocal8Bit(std::strerror(chmodError))));
    }
    if (file.write(contents) != contents.size() || !file.commit())
        return fail(QStringLiteral("%1 cannot be written: %2.").arg(fileNamed(path), file.errorString()));
    return true;
}

std::optional<WebRole> UserFile::check(const QString &name, const QString &password) const
{
    for (const WebUser &user : knownUsers) {
        if (user.name == name)
            return passwordMatches(password, user.passwordHash) ? std::optional(user.role) : std::nullopt;
    }
    passwordMatches(password, unknownNameHash);
    return std::nullopt;
}

std::optional<WebRole> UserFile::roleOf(const QString &name) const
{
    for (const WebUser &user : knownUsers) {
        if (user.name == name)
            return user.role;
    }
    return std::nullopt;
}

/*
 * Loads the users file, edits it, and answers who may log in. Each operation on the file starts
 * with readUsersFile, which refuses a file of the wrong kind, mode or size, and goes on to
 * parseUsers. The edits then change the parsed lines and have writeUsersFile replace the whole
 * file. A loaded UserFile answers check, checkToken and roleOf from its lists in memory, so an
 * edit takes effect there only after another load.
 */
#include "web/userfile.h"

#include "common/logescape.h"
#include "common/regularfile.h"
#include "web/passwordhash.h"

#include <QCryptographicHash>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fileNamed(const QString &path)
{
    return QStringLiteral("The users file \"%1\"").arg(escapedForLog(path));
}

// The file as read, or why it cannot be used. A named pipe or a folder put in the file's place is
// refused without being waited on, and the mode checked is the one of the file that was read.
struct UsersFileRead {
    // Set together with `error`. load and remove look at the error alone and fail; addUser and
    // addToken let a missing file pass, since they can create it.
    bool missing = false;
    QString error;
    RegularFileRead file;
};

UsersFileRead readUsersFile(const QString &path)
{
    UsersFileRead result;
    // One byte more than the limit is asked for: a file of exactly MaxFileBytes is accepted, and
    // the extra byte shows that a file is larger without reading all of it.
    result.file = readRegularFile(path, UserFile::MaxFileBytes + 1);
    const RegularFileRead &file = result.file;
    switch (file.outcome) {
    case RegularFileRead::Outcome::Missing:
        result.missing = true;
        result.error = QStringLiteral("%1 does not exist.").arg(fileNamed(path));
        return result;
    case RegularFileRead::Outcome::NotRegular:
        result.error = QStringLiteral("%1 is not a regular file.").arg(fileNamed(path));
        return result;
    case RegularFileRead::Outcome::Unreadable:
        result.error = QStringLiteral("%1 cannot be opened: %2.").arg(fileNamed(path), file.reason);
        return result;
    case RegularFileRead::Outcome::Read:
        break;
    }
    // Group read is allowed: the service reads a root-owned file as a member of its group.
    if ((file.mode & 0026) != 0) {
        // The mask 0026 is writing by the group (020) and reading or writing by others (004, 002).
        // Mode 0640 passes, 0644 is refused as read by others, 0660 as written by others than its
        // owner. When both apply, as with 0666, reading is the one named.
        result.error
            = QStringLiteral("%1 may be %2 (mode %3): allow writing to its owner only and reading to "
                             "its owner and group (chmod 0640).")
                  .arg(fileNamed(path),
                      (file.mode & 0004) != 0 ? QStringLiteral("read by others")
                                              : QStringLiteral("written by others than its owner"),
                      QString::number(file.mode, 8).rightJustified(4, u'0'));
        return result;
    }
    if (file.contents.size() > UserFile::MaxFileBytes)
        result.error = QStringLiteral("%1 is larger than %2 bytes.")
                           .arg(fileNamed(path), QString::number(UserFile::MaxFileBytes));
    return result;
}

// The read file's lines, or why they are refused.
std::optional<UserFileLines> parseUsers(const QString &path, const QByteArray &contents, QString *error)
{
    UserFileLines::Refusal refusal;
    std::optional<UserFileLines> lines = UserFileLines::parse(contents, &refusal);
    if (!lines)
        *error = QStringLiteral("%1, line %2: %3.")
                     .arg(fileNamed(path), QString::number(refusal.line), refusal.why);
    return lines;
}

QList<QByteArray> passwordHashesOf(const QList<WebUser> &users)
{
    QList<QByteArray> hashes;
    for (const WebUser &user : users)
        hashes.append(user.passwordHash);
    return hashes;
}

// Writes `contents` in place of the file through QSaveFile. The new file replaces the old one, so
// it takes on the old one's mode, owner and group (the service may read it only through its
// group); a new file is its owner's alone.
bool writeUsersFile(const QString &path, const QByteArray &contents, const UsersFileRead &old, QString *error)
{
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("%1 %2.").arg(fileNamed(path), why);
        return false;
    };
    // QSaveFile writes to a temporary file and renames it over the old one in commit(). Until then
    // the old file is untouched, so each failure below leaves it as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot be written: %1").arg(file.errorString()));
    const int fd = file.handle();
    const mode_t mode = old.missing ? mode_t(0600) : mode_t(old.file.mode);
    // The owners are compared first so that fchown runs only when they differ. A process without
    // the privilege to give files away can then still edit a file that already has its own owner
    // and group.
    struct stat made { };
    const bool sameOwners
        = ::fstat(fd, &made) == 0 && made.st_uid == old.file.owner && made.st_gid == old.file.group;
    // Owner, mode, contents, in this order: changing the owner can clear mode bits, so the mode
    // comes after it, and nothing is written before the temporary file has its final access
    // rights.
    if (!old.missing && !sameOwners && ::fchown(fd, uid_t(old.file.owner), gid_t(old.file.group)) != 0) {
        // Kept at once, because cancelWriting makes calls of its own that may change errno.
        const int chownError = errno;
        file.cancelWriting();
        return fail(QStringLiteral("cannot keep its owner and group: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(chownError))));
    }
    if (::fchmod(fd, mode) != 0) {
        const int chmodError = errno;
        file.cancelWriting();
        return fail(QStringLiteral("cannot be given its mode: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(chmodError))));
    }
    if (file.write(contents) != contents.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("cannot be written: %1").arg(reason));
    }
    // Errors held back by buffering can first appear here, so a good write() alone does not mean
    // the file was replaced.
    if (!file.commit())
        return fail(QStringLiteral("cannot be written: %1").arg(file.errorString()));
    return true;
}

} // namespace

// An unknown name is checked against a hash of the parameters most of the file's lines have, so
// that its check takes as long as theirs: with every line written by --add-user, as long as any.
UserFile::UserFile(QList<WebUser> users, QList<WebToken> tokens)
    : knownUsers(std::move(users))
    , knownTokens(std::move(tokens))
    , unknownNameHash(unmatchableHashLike(passwordHashesOf(knownUsers)))
{
}

UserFileLoad UserFile::load(const QString &path)
{
    UserFileLoad result;
    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty()) {
        result.error = read.error;
        return result;
    }
    // parseUsers puts its reason straight into result.error. The users are filled in only after
    // both steps succeed.
    const std::optional<UserFileLines> lines = parseUsers(path, read.file.contents, &result.error);
    if (!lines)
        return result;
    result.ok = true;
    result.users = UserFile(lines->users(), lines->tokens());
    return result;
}

// Only a token of the same name is refused; the name of an existing user goes through to setUser.
// addToken is stricter and refuses both.
bool UserFile::addUser(
    const QString &path, const QString &name, WebRole role, const QString &password, QString *error)
{
    QString why;
    // Captures `why` by reference, so it reports whatever was put there last. A null `error` is
    // allowed.
    const auto fail = [&] {
        if (error)
            *error = why;
        return false;
    };
    // The first rule broken is the one reported. size() counts UTF-16 units, so a character
    // outside the basic plane, such as an emoji, counts as two or more.
    if (!isValidUserName(name))
        why = QStringLiteral("A user's name is 1 to 32 of the characters A-Z a-z 0-9 . _ -.");
    else if (password.isEmpty())
        why = QStringLiteral("The password is empty.");
    else if (password.size() > MaxPasswordLength)
        why = QStringLiteral("The password is longer than %1 characters.").arg(MaxPasswordLength);
    if (!why.isEmpty())
        return fail();

    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty() && !read.missing) {
        why = read.error;
        return fail();
    }
    std::optional<UserFileLines> lines = parseUsers(path, read.file.contents, &why);
    if (!lines)
        return fail();

    if (std::any_of(lines->tokens().cbegin(), lines->tokens().cend(),
            [&](const WebToken &token) { return token.name == name; })) {
        why = QStringLiteral("%1 is the name of a token: remove it first, or choose another name.").arg(name);
        return fail();
    }
    // scrypt is the costly step and comes after the checks, so a refused name or file does not pay
    // for it.
    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty()) {
        why = QStringLiteral("No password hash could be made (the system's random source or scrypt failed).");
        return fail();
    }
    lines->setUser({ name, role, hash });
    if (!writeUsersFile(path, lines->text(), read, &why))
        return fail();
    return true;
}

// Runs scrypt once whether or not the name is known, and so takes long enough to hold up an event
// loop. A wrong password and an unknown name give the same empty answer.
std::optional<WebRole> UserFile::check(const QString &name, const QString &password) const
{
    for (const WebUser &user : knownUsers) {
        if (user.name == name)
            return passwordMatches(password, user.passwordHash) ? std::optional(user.role) : std::nullopt;
    }
    // The result is dropped; the call is made for the time it takes. Without it an unknown name
    // would be answered at once, and the delay would tell which names exist.
    passwordMatches(password, unknownNameHash);
    return std::nullopt;
}

bool UserFile::addToken(
    const QString &path, const QString &name, WebRole role, QByteArray *token, QString *error)
{
    QString why;
    const auto fail = [&] {
        if (error)
            *error = why;
        return false;
    };
    if (!isValidUserName(name)) {
        why = QStringLiteral("A token's name is 1 to 32 of the characters A-Z a-z 0-9 . _ -.");
        return fail();
    }
    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty() && !read.missing) {
        why = read.error;
        return fail();
    }
    std::optional<UserFileLines> lines = parseUsers(path, read.file.contents, &why);
    if (!lines)
        return fail();
    // Users and tokens share one set of names, so either kind is a clash.
    if (lines->hasName(name)) {
        why = QStringLiteral("%1 already holds a user or a token named %2: remove it first, or choose "
                             "another name.")
                  .arg(fileNamed(path), name);
        return fail();
    }
    QByteArray bytes(TokenBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), TokenBytes) != 1) {
        why = QStringLiteral("No token could be made: the system's random source failed.");
        return fail();
    }
    // The URL-safe alphabet without padding keeps +, / and = out of the token. The digest is taken
    // over this text and not over the random bytes, because checkToken hashes the text it is
    // given.
    const QByteArray text = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    lines->addToken({ name, role, QCryptographicHash::hash(text, QCryptographicHash::Sha256) });
    // The caller gets the token only after its digest is in the file. The file holds nothing from
    // which the text could be shown again, and a failed write leaves *token untouched.
    if (!writeUsersFile(path, lines->text(), read, &why))
        return fail();
    *token = text;
    return true;
}

// Here a missing file is an error, as there is nothing to remove. `error` must not be null: it is
// written without a test.
bool UserFile::remove(const QString &path, const QString &name, QString *error)
{
    const UsersFileRead read = readUsersFile(path);
    if (!read.error.isEmpty()) {
        *error = read.error;
        return false;
    }
    std::optional<UserFileLines> lines = parseUsers(path, read.file.contents, error);
    if (!lines)
        return false;
    // The name was not checked against isValidUserName, so the message escapes it and repeats at
    // most 64 characters.
    if (!lines->remove(name)) {
        *error = QStringLiteral("%1 holds no user or token named %2.")
                     .arg(fileNamed(path), escapedForLog(QStringView(name).left(64)));
        return false;
    }
    return writeUsersFile(path, lines->text(), read, error);
}

std::optional<UserFile::TokenHolder> UserFile::checkToken(QByteArrayView token) const
{
    // The length is limited before hashing, so an overlong text costs no digest.
    if (token.isEmpty() || token.size() > MaxTokenText)
        return std::nullopt;
    const QByteArray digest = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    std::optional<TokenHolder> holder;
    // The loop goes on after a match and compares in constant time, so its length does not show
    // which token matched. Should two entries have the same digest, the last one counts.
    for (const WebToken &known : knownTokens) {
        if (known.digest.size() == digest.size()
            && CRYPTO_memcmp(known.digest.constData(), digest.constData(), size_t(digest.size())) == 0)
            holder = TokenHolder { known.name, known.role };
    }
    return holder;
}

// Looks only among the users, so a token's name gives nothing. The comparison is exact, upper and
// lower case included.
std::optional<WebRole> UserFile::roleOf(const QString &name) const
{
    for (const WebUser &user : knownUsers) {
        if (user.name == name)
            return user.role;
    }
    return std::nullopt;
}

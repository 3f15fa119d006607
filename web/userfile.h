#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// zelweb's users: a file of lines `name:role:hash`, read at start and written by --add-user.
// Blank lines and lines starting with '#' are comments. The file is outside input: it is opened
// only as a regular file of bounded size, and refused when others could read it or when anyone but
// its owner could change it (its group may read it: the service runs in that group).

enum class WebRole { Operator, Viewer };

QString roleName(WebRole role);
std::optional<WebRole> roleFromName(const QString &name);

// Password hashes are scrypt with a random salt, stored as `scrypt$N$r$p$salt$hash` (standard
// base64): the parameters travel with each line, so they can be raised later without breaking the
// lines already written.
QByteArray hashPassword(const QString &password);
// Whether the password gives the stored hash. False for a stored text that is not a well-formed
// hash, or whose parameters would make the check cost more than a login may.
bool passwordMatches(const QString &password, const QByteArray &stored);
// Whether the text is a stored hash that passwordMatches would compute.
bool isWellFormedPasswordHash(const QByteArray &stored);

// 1..32 characters of A-Z, a-z, 0-9, '.', '_' and '-'.
bool isValidUserName(const QString &name);

struct WebUser {
    QString name;
    WebRole role = WebRole::Viewer;
    QByteArray passwordHash;

    friend bool operator==(const WebUser &, const WebUser &) = default;
};

struct UserFileLoad;

class UserFile {
public:
    // Files larger than this are refused unread.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;
    static constexpr qsizetype MaxPasswordLength = 1024;

    UserFile()
        : UserFile(QList<WebUser>())
    {
    }
    explicit UserFile(QList<WebUser> users);

    // The users of the file at `path`, or why the file is refused: the message names the file and,
    // for a bad line, its number, and never holds the line's hash.
    static UserFileLoad load(const QString &path);

    // Adds the user, or replaces the line of the user of that name; every other line stays as it was.
    // A missing file is created, readable and writable by its owner only; an existing one keeps its
    // mode, owner and group. Refused: a bad name, an empty or too long password, a file `load`
    // refuses for any other reason than being missing.
    static bool addUser(
        const QString &path, const QString &name, WebRole role, const QString &password, QString *error);

    // The user's role when the name is known and the password is theirs. An unknown name costs a
    // hash with the parameters most lines have, so the time taken does not tell which names exist
    // (a line with other parameters than the rest can be told apart: write it again with --add-user).
    std::optional<WebRole> check(const QString &name, const QString &password) const;

    const QList<WebUser> &users() const { return knownUsers; }

    // The user's role, none when the name is unknown; no password is checked.
    std::optional<WebRole> roleOf(const QString &name) const;

private:
    static QByteArray hashForUnknownNames(const QList<WebUser> &users);

    QList<WebUser> knownUsers;
    QByteArray unknownNameHash;
};

struct UserFileLoad {
    bool ok = false;
    QString error; // when not ok: one sentence for the log, naming the file
    UserFile users;
};

#pragma once

#include "web/userfilelines.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// zelweb's users and scripts' tokens: the file of lines `name:role:hash` (see UserFileLines), read
// at start and at SIGHUP, and written by --add-user, --add-token and --remove. The file is outside input: it
// is read only as a regular file of bounded size, and refused when others could read it or when anyone but
// its owner could change it (its group may read it: the service runs in that group).

struct UserFileLoad;

class UserFile {
public:
    // Files larger than this are refused.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;
    static constexpr qsizetype MaxPasswordLength = 1024;

    UserFile()
        : UserFile(QList<WebUser>())
    {
    }
    explicit UserFile(QList<WebUser> users, QList<WebToken> tokens = {});

    // A token's random bytes (its text is their URL-safe base64, 43 characters), and the longest
    // text read as a token: anything longer is no token of this file.
    static constexpr int TokenBytes = 32;
    static constexpr qsizetype MaxTokenText = 128;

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

    // Makes a token for `name` and adds its hash to the file; the token's text, which is nowhere
    // else, goes to *token. Refused: a bad name, a name a user or a token has already, a file
    // `load` refuses for any other reason than being missing, no random bytes.
    static bool addToken(
        const QString &path, const QString &name, WebRole role, QByteArray *token, QString *error);
    // Removes the user or the token of that name; every other line stays as it was. Refused, the
    // file untouched: a name the file does not hold, a file `load` refuses.
    static bool remove(const QString &path, const QString &name, QString *error);

    // The token's name and role when `token` is one of the file's. Every token's hash is compared
    // whole, so the time taken does not tell how much of a guess was right.
    struct TokenHolder {
        QString name;
        WebRole role = WebRole::Viewer;
    };
    std::optional<TokenHolder> checkToken(QByteArrayView token) const;

    const QList<WebUser> &users() const { return knownUsers; }
    const QList<WebToken> &tokens() const { return knownTokens; }

    // The user's role, none when the name is unknown; no password is checked.
    std::optional<WebRole> roleOf(const QString &name) const;

private:
    QList<WebUser> knownUsers;
    QList<WebToken> knownTokens;
    QByteArray unknownNameHash;
};

struct UserFileLoad {
    bool ok = false;
    QString error; // when not ok: one sentence for the log, naming the file
    UserFile users;
};

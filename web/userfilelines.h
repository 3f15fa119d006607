#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The text of zelweb's users file: one line `name:role:hash` for each user, and one line
// `name:role:token-sha256$HEX` for each script's token (the SHA-256 of the token, never the token);
// blank lines and lines starting with '#' are comments. Users and tokens share one set of names. Read, it
// keeps every line as it was, so that a change rewrites only the line it is about and leaves comments, blanks
// and the other lines byte for byte.

enum class WebRole { Operator, Viewer };

QString roleName(WebRole role);
std::optional<WebRole> roleFromName(const QString &name);

// 1..32 characters of A-Z, a-z, 0-9, '.', '_' and '-'.
bool isValidUserName(const QString &name);

struct WebUser {
    QString name;
    WebRole role = WebRole::Viewer;
    QByteArray passwordHash;

    friend bool operator==(const WebUser &, const WebUser &) = default;
};

// A script's token: its name, its role and the SHA-256 of the token's text.
struct WebToken {
    QString name;
    WebRole role = WebRole::Viewer;
    QByteArray digest; // 32 bytes

    friend bool operator==(const WebToken &, const WebToken &) = default;
};

class UserFileLines {
public:
    // The first line that is refused, counted from 1, and why ("expected name:role:hash"). Nothing
    // of the line is repeated: it may hold a hash, or control bytes for the log.
    struct Refusal {
        qsizetype line = 0;
        QString why;
    };

    // The lines of `contents`, or none and the first refused line in *refusal.
    static std::optional<UserFileLines> parse(const QByteArray &contents, Refusal *refusal);
    // The line of one user, as the file holds it.
    static QByteArray userLine(const WebUser &user);
    static QByteArray tokenLine(const WebToken &token);

    const QList<WebUser> &users() const { return users_; }
    const QList<WebToken> &tokens() const { return tokens_; }
    // Whether a user or a token has that name.
    bool hasName(const QString &name) const;

    // Replaces the line of the user of that name, or adds one at the end.
    void setUser(const WebUser &user);
    // Adds the token's line at the end; the caller has made sure the name is free.
    void addToken(const WebToken &token);
    // Removes the line of the user or token of that name; false when there is none.
    bool remove(const QString &name);
    // The file's text: every line as it was read or set, a line end after each but the last, and
    // after the last too when the text read had one there or a line was added.
    QByteArray text() const;

private:
    QList<QByteArray> lines_;
    bool endsWithLineEnd_ = false;
    QList<WebUser> users_;
    QList<qsizetype> userLines_; // the index in lines_ of each user's line
    QList<WebToken> tokens_;
    QList<qsizetype> tokenLines_;
};

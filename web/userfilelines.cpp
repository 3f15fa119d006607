/*
 * Turns the text of a users file into lists of users and tokens, and turns edits of those lists
 * back into text. Parsing stops at the first refused line; otherwise it notes, beside each entry,
 * the index of its line. The entry lists and their index lists run in parallel, so an edit must
 * change both, and the lines too, in one go. Joining the lines then gives the new text.
 */
#include "web/userfilelines.h"

#include "web/passwordhash.h"

#include <QHash>

#include <algorithm>

namespace {

// Only blank lines are trimmed: '#' must be the first byte, so " # note" is read as an entry and
// refused.
bool isBlankOrComment(const QByteArray &line)
{
    return line.trimmed().isEmpty() || line.startsWith('#');
}

const QByteArray TokenHashPrefix = QByteArrayLiteral("token-sha256$");
constexpr qsizetype TokenDigestBytes = 32;

// Checked before QByteArray::fromHex, which skips bad characters instead of failing. Upper case is
// refused because tokenLine writes lower case. Empty text passes, so the caller checks the length
// as well.
bool isLowerHex(const QByteArray &text)
{
    return std::all_of(
        text.cbegin(), text.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The user or the token of one line, or why the line is refused.
struct ReadLine {
    // readLine sets exactly one of the two; name() relies on it when it dereferences the token.
    std::optional<WebUser> user;
    std::optional<WebToken> token;
    QString name() const { return user ? user->name : token->name; }
};

std::optional<ReadLine> readLine(const QByteArray &line, QString *why)
{
    // Empty fields are kept, so "ann::x" has three fields and fails on its role, while a colon
    // within the hash makes four and fails here.
    const QList<QByteArray> fields = line.split(':');
    if (fields.size() != 3) {
        *why = QStringLiteral("expected name:role:hash");
        return std::nullopt;
    }
    const QString name = QString::fromLatin1(fields[0]);
    if (!isValidUserName(name)) {
        *why = QStringLiteral("a name is 1 to 32 of the characters A-Z a-z 0-9 . _ -");
        return std::nullopt;
    }
    const auto role = roleFromName(QString::fromLatin1(fields[1]));
    if (!role) {
        *why = QStringLiteral("the role must be operator or viewer");
        return std::nullopt;
    }
    if (fields[2].startsWith(TokenHashPrefix)) {
        const QByteArray hex = fields[2].mid(TokenHashPrefix.size());
        // 32 bytes make 64 digits; a carriage return left by a CRLF line end makes 65 and is
        // refused.
        if (hex.size() != 2 * TokenDigestBytes || !isLowerHex(hex)) {
            *why = QStringLiteral("a token's hash is token-sha256$ and 64 lower-case hex digits");
            return std::nullopt;
        }
        return ReadLine { std::nullopt, WebToken { name, *role, QByteArray::fromHex(hex) } };
    }
    if (const QString refused = passwordHashRefusal(fields[2]); !refused.isEmpty()) {
        *why = refused;
        return std::nullopt;
    }
    return ReadLine { WebUser { name, *role, fields[2] }, std::nullopt };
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

// Compares with roleName's spelling, case included, so "Operator" gives none. A new role must be
// added to this list as well as to roleName.
std::optional<WebRole> roleFromName(const QString &name)
{
    for (const WebRole role : { WebRole::Operator, WebRole::Viewer }) {
        if (name == roleName(role))
            return role;
    }
    return std::nullopt;
}

bool isValidUserName(const QString &name)
{
    if (name.isEmpty() || name.size() > 32)
        return false;
    // Plain ranges keep out accented letters, and also ':', '#' and line ends, which would change
    // how the written line is read.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<UserFileLines> UserFileLines::parse(const QByteArray &contents, Refusal *refusal)
{
    UserFileLines parsed;
    parsed.lines_ = contents.split('\n');
    parsed.endsWithLineEnd_ = contents.endsWith('\n');
    // Splitting "a\n" gives "a" and an empty piece that is no line; empty contents give one such
    // piece too. "a\n\n" keeps its blank second line.
    if (parsed.endsWithLineEnd_ || contents.isEmpty())
        parsed.lines_.removeLast();

    // Users and tokens go into the same table, so a token cannot repeat a user's name. Indexes
    // count from 0, messages from 1.
    QHash<QString, qsizetype> firstLines;
    const auto refuse = [refusal](qsizetype index, const QString &why) {
        *refusal = { index + 1, why };
        return std::nullopt;
    };
    for (qsizetype index = 0; index < parsed.lines_.size(); ++index) {
        const QByteArray &line = parsed.lines_.at(index);
        if (isBlankOrComment(line))
            continue;
        QString why;
        const std::optional<ReadLine> read = readLine(line, &why);
        if (!read)
            return refuse(index, why);
        if (const auto first = firstLines.constFind(read->name()); first != firstLines.cend())
            return refuse(index,
                QStringLiteral("the name %1 is given twice (first on line %2)")
                    .arg(read->name())
                    .arg(*first + 1));
        firstLines.insert(read->name(), index);
        if (read->user) {
            parsed.users_.append(*read->user);
            parsed.userLines_.append(index);
        } else {
            parsed.tokens_.append(*read->token);
            parsed.tokenLines_.append(index);
        }
    }
    return parsed;
}

QByteArray UserFileLines::userLine(const WebUser &user)
{
    return user.name.toLatin1() + ':' + roleName(user.role).toLatin1() + ':' + user.passwordHash;
}

// The reverse of readLine's token branch: the digest's 32 bytes become 64 lower-case digits after
// the prefix.
QByteArray UserFileLines::tokenLine(const WebToken &token)
{
    return token.name.toLatin1() + ':' + roleName(token.role).toLatin1() + ':' + TokenHashPrefix
        + token.digest.toHex();
}

bool UserFileLines::hasName(const QString &name) const
{
    return std::any_of(users_.cbegin(), users_.cend(), [&](const WebUser &user) { return user.name == name; })
        || std::any_of(
            tokens_.cbegin(), tokens_.cend(), [&](const WebToken &token) { return token.name == name; });
}

void UserFileLines::addToken(const WebToken &token)
{
    tokens_.append(token);
    // Taken before the append, when the size is still the index the new line will get.
    tokenLines_.append(lines_.size());
    lines_.append(tokenLine(token));
    endsWithLineEnd_ = true;
}

bool UserFileLines::remove(const QString &name)
{
    qsizetype line = -1;
    for (qsizetype at = 0; at < users_.size(); ++at) {
        if (users_.at(at).name == name) {
            line = userLines_.at(at);
            users_.removeAt(at);
            userLines_.removeAt(at);
            break;
        }
    }
    // Skipped when a user was removed above, and ended by its own condition once a token is found.
    for (qsizetype at = 0; line < 0 && at < tokens_.size(); ++at) {
        if (tokens_.at(at).name == name) {
            line = tokenLines_.at(at);
            tokens_.removeAt(at);
            tokenLines_.removeAt(at);
        }
    }
    if (line < 0)
        return false;
    lines_.removeAt(line);
    // Without this, removing the only line would leave "\n", which parses as one blank line.
    if (lines_.isEmpty())
        endsWithLineEnd_ = false;
    for (QList<qsizetype> *indexes : { &userLines_, &tokenLines_ }) {
        for (qsizetype &index : *indexes) {
            if (index > line)
                --index;
        }
    }
    return true;
}

void UserFileLines::setUser(const WebUser &user)
{
    // A known user keeps their place in the file, and the final line end stays as it was.
    for (qsizetype at = 0; at < users_.size(); ++at) {
        if (users_.at(at).name == user.name) {
            users_[at] = user;
            lines_[userLines_.at(at)] = userLine(user);
            return;
        }
    }
    users_.append(user);
    userLines_.append(lines_.size());
    lines_.append(userLine(user));
    endsWithLineEnd_ = true;
}

// Without edits this gives back exactly the bytes that were parsed.
QByteArray UserFileLines::text() const
{
    QByteArray text = lines_.join('\n');
    if (endsWithLineEnd_)
        text += '\n';
    return text;
}

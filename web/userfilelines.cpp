#include "web/userfilelines.h"

#include "web/passwordhash.h"

#include <QHash>

namespace {

bool isBlankOrComment(const QByteArray &line)
{
    return line.trimmed().isEmpty() || line.startsWith('#');
}

// The user of one line, or why the line is refused.
std::optional<WebUser> readUserLine(const QByteArray &line, QString *why)
{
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
    if (const QString refused = passwordHashRefusal(fields[2]); !refused.isEmpty()) {
        *why = refused;
        return std::nullopt;
    }
    return WebUser { name, *role, fields[2] };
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

std::optional<UserFileLines> UserFileLines::parse(const QByteArray &contents, Refusal *refusal)
{
    UserFileLines parsed;
    parsed.lines_ = contents.split('\n');
    parsed.endsWithLineEnd_ = contents.endsWith('\n');
    if (parsed.endsWithLineEnd_ || contents.isEmpty())
        parsed.lines_.removeLast();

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
        const std::optional<WebUser> user = readUserLine(line, &why);
        if (!user)
            return refuse(index, why);
        if (const auto first = firstLines.constFind(user->name); first != firstLines.cend())
            return refuse(index,
                QStringLiteral("the name %1 is given twice (first on line %2)")
                    .arg(user->name)
                    .arg(*first + 1));
        firstLines.insert(user->name, index);
        parsed.users_.append(*user);
        parsed.userLines_.append(index);
    }
    return parsed;
}

QByteArray UserFileLines::userLine(const WebUser &user)
{
    return user.name.toLatin1() + ':' + roleName(user.role).toLatin1() + ':' + user.passwordHash;
}

void UserFileLines::setUser(const WebUser &user)
{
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

QByteArray UserFileLines::text() const
{
    QByteArray text = lines_.join('\n');
    if (endsWithLineEnd_)
        text += '\n';
    return text;
}

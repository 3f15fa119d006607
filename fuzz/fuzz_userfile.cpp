// zelweb's users file lines on any text: lines read give the text back byte for byte, and every
// user read has a valid name and a hash the checker would take, every token a valid name and a
// whole SHA-256; a refused line is one of the text's lines, and its reason is plain printable text
// for the log; a user's line set, or the first name's line removed, and read again gives the same
// users and tokens.

#include "fuzz/fuzzsupport.h"
#include "web/passwordhash.h"
#include "web/userfilelines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray contents = FuzzSupport::bytesOf(data, size);
    UserFileLines::Refusal refusal;
    std::optional<UserFileLines> lines = UserFileLines::parse(contents, &refusal);
    if (!lines) {
        FUZZ_CHECK(refusal.line >= 1 && refusal.line <= contents.count('\n') + 1);
        FUZZ_CHECK(!refusal.why.isEmpty());
        for (const QChar c : std::as_const(refusal.why))
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f);
        return 0;
    }
    FUZZ_CHECK(lines->text() == contents);
    for (const WebUser &user : lines->users()) {
        FUZZ_CHECK(isValidUserName(user.name));
        FUZZ_CHECK(isWellFormedPasswordHash(user.passwordHash));
    }
    for (const WebToken &token : lines->tokens()) {
        FUZZ_CHECK(isValidUserName(token.name));
        FUZZ_CHECK(token.digest.size() == 32);
    }

    // The first user's or token's line removed: the rest reads the same.
    if (UserFileLines removed = *lines; !removed.users().isEmpty() || !removed.tokens().isEmpty()) {
        const QString name
            = removed.users().isEmpty() ? removed.tokens().first().name : removed.users().first().name;
        FUZZ_CHECK(removed.remove(name));
        FUZZ_CHECK(!removed.hasName(name));
        const std::optional<UserFileLines> read = UserFileLines::parse(removed.text(), &refusal);
        FUZZ_CHECK(read.has_value());
        FUZZ_CHECK(read->users() == removed.users() && read->tokens() == removed.tokens());
    }

    // The first user's line written again with the other role, or a new user when there is none.
    const QByteArray hash
        = "scrypt$1024$1$1$" + QByteArray(16, 's').toBase64() + '$' + QByteArray(32, 'k').toBase64();
    WebUser changed { QStringLiteral("fuzz"), WebRole::Viewer, hash };
    if (!lines->users().isEmpty()) {
        changed.name = lines->users().first().name;
        changed.role = lines->users().first().role == WebRole::Viewer ? WebRole::Operator : WebRole::Viewer;
    } else if (lines->hasName(changed.name)) {
        return 0; // a token's name: never a user's as well (UserFile::addUser refuses it)
    }
    const qsizetype before = lines->users().size();
    lines->setUser(changed);
    FUZZ_CHECK(lines->users().size() == qMax<qsizetype>(before, 1));
    const std::optional<UserFileLines> again = UserFileLines::parse(lines->text(), &refusal);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->users() == lines->users());
    FUZZ_CHECK(again->tokens() == lines->tokens());
    FUZZ_CHECK(again->text() == lines->text());
    return 0;
}

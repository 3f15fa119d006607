/*
 * Drives a users file and the code that reads passwords through their public functions, and
 * compares results, messages and bytes on disk. Qt Test runs initTestCase once, then init before
 * every row, so a row starts with an empty scratch directory while the hash and users file made at
 * the start are shared. Most tests come in pairs: a _data function fills a table, and the function
 * of the same name fetches one row and checks it. File tests go through real nodes and modes, the
 * line tests work on bytes in memory, and the prompt tests use a pipe or a pseudo-terminal in
 * place of a person.
 */
#include "web/passwordhash.h"
#include "web/passwordprompt.h"
#include "web/userfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The users file of zelweb and the password prompt of --add-user. Each scrypt hash at the real
// cost takes a noticeable time under the sanitizers, so the tests share the few they need: one
// known hash for the file fixtures and one file of users made by addUser.
namespace {

// What makeNode is to put at a path. Missing leaves the path empty, so that the "does not exist"
// case can share the table with the others.
enum class Node { Regular, Missing, Folder, NamedPipe };

const QString RightPassword = QStringLiteral("correct horse");

// Gives the permission bits with the set-id and sticky bits, so a comparison with 0600 also fails
// when one of those is set. A path that can't be examined gives -1, which equals no mode.
int modeOf(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// The node at `path`: a regular file of `contents` with exactly `mode`, or another kind of node.
bool makeNode(const QString &path, Node node, const QByteArray &contents, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    switch (node) {
    case Node::Missing:
        return true;
    case Node::Folder:
        return ::mkdir(name.constData(), 0700) == 0;
    case Node::NamedPipe:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Node::Regular:
        break;
    }
    // The chmod comes after the file exists because open creates it under the process's umask;
    // setting the mode by name afterwards gives exactly `mode`, also bits such as 0602 that a
    // umask would strip. The flush makes a failed write show in the result instead of being lost
    // when the file closes.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.flush()
        && ::chmod(name.constData(), mode_t(mode)) == 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives a text of its own, so it can't be taken for an empty one in a
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A stored hash of `password` made with any parameters, also ones the reader refuses; cheap for
// small N.
QByteArray scryptLine(const QByteArray &password, quint64 n, quint64 r, quint64 p)
{
    const QByteArray salt("0123456789abcdef");
    // The size of this buffer sets the length of the derived key: scrypt fills as many bytes as it
    // is asked for, here 32.
    QByteArray key(32, Qt::Uninitialized);
    // The memory limit of 1 GiB is passed explicitly because OpenSSL's default of 32 MiB would
    // refuse some rows. N = 65536 with r = 8 needs 128 * 65536 * 8 bytes, which is 64 MiB, before
    // the small rest.
    const int done = EVP_PBE_scrypt(password.constData(), size_t(password.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), n, r, p,
        quint64(1) << 30, reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()));
    // OpenSSL returns 1 on success. The empty result lets the caller tell a hash that could not be
    // made from one that the reader refuses.
    if (done != 1)
        return {};
    return "scrypt$" + QByteArray::number(n) + '$' + QByteArray::number(r) + '$' + QByteArray::number(p) + '$'
        + salt.toBase64() + '$' + key.toBase64();
}

// A stored hash the reader takes, made without computing one: the lines' tests need its form only.
QByteArray wellFormedHash(char fill = 'k')
{
    // Sixteen salt bytes and 32 key bytes give base64 texts of 24 and 44 characters, padding
    // included. Another `fill` gives a different hash of the same form, which lets linesRewritten
    // tell the new line from the old one.
    return "scrypt$1024$1$1$" + QByteArray(16, 's').toBase64() + '$' + QByteArray(32, fill).toBase64();
}

// The output of the pty's other side until `expected` has come, or ten seconds have passed.
QByteArray readUntil(int fd, const QByteArray &expected, QByteArray *seen)
{
    QElapsedTimer timer;
    timer.start();
    // The search covers everything gathered so far, so a text split over two reads is still found,
    // and one that came along with an earlier chunk is found without waiting. After a timeout the
    // caller gets what there is and must check it for `expected` itself.
    while (!seen->contains(expected) && timer.elapsed() < 10000) {
        pollfd ready { fd, POLLIN, 0 };
        // Waiting in steps of 100 ms brings the loop back to its time limit even when nothing
        // arrives. An interrupted poll returns -1 and is simply tried again.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // End of input or a read error ends the wait early, since nothing more would come.
        if (got <= 0)
            break;
        seen->append(chunk, got);
    }
    return *seen;
}

// Whatever the pty's other side holds now.
void drain(int fd, QByteArray *seen)
{
    pollfd ready { fd, POLLIN, 0 };
    char chunk[256];
    // A timeout of 0 makes poll report what is ready now without waiting, so the loop ends as soon
    // as the terminal has nothing more to give.
    while (::poll(&ready, 1, 0) > 0) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        seen->append(chunk, got);
    }
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of their
// declaration. A slot named like another with _data added is not a test but supplies that test's
// rows.
class TestWebUsers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Makes what the other tests read: knownHash and the file at usersPath. If a check fails here,
    // Qt Test skips the test functions, so they may rely on both.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        knownHash = hashPassword(RightPassword);
        QVERIFY(isWellFormedPasswordHash(knownHash));

        // With no umask to narrow it, a new file is its owner's alone only because addUser says so.
        usersPath = dir.filePath(QStringLiteral("users"));
        // The umask belongs to the whole process, so it is put back right after the call. The
        // result is kept in `added` and checked only then, because a failing QVERIFY2 returns at
        // once and would leave the umask at 0 for the tests that follow.
        const mode_t oldMask = ::umask(0);
        QString error;
        const bool added = UserFile::addUser(usersPath, "ann", WebRole::Operator, RightPassword, &error);
        ::umask(oldMask);
        QVERIFY2(added, qPrintable(error));
        QCOMPARE(modeOf(usersPath), 0600);
        // These two calls find the file already there, so they go through the adding path, not the
        // creating one. The name holds each kind of punctuation a name may have: a dot, a hyphen
        // and an underscore.
        QVERIFY2(UserFile::addUser(usersPath, "bob.b-2_", WebRole::Viewer, "bob's own", &error),
            qPrintable(error));
        // 1024 characters is the longest password accepted; addUserRefused has the row with one
        // more.
        QVERIFY2(UserFile::addUser(usersPath, "long", WebRole::Viewer, QString(1024, u'x'), &error),
            qPrintable(error));
        // Pins the default cost of N = 32768, r = 8 and p = 1, and that the first user added still
        // comes first. The fixtures and the bounds tests below write these same numbers out.
        QVERIFY(readAll(usersPath).startsWith("ann:operator:scrypt$32768$8$1$"));
        // Three line ends for three users: each added line is closed, and no blank line slips in
        // between.
        QCOMPARE(readAll(usersPath).count('\n'), 3);
    }

    void init()
    {
        // Putting a new directory in place destroys the old QTemporaryDir first, which deletes its
        // files. That is why the tests can all use the same file names.
        scratch.emplace();
        QVERIFY(scratch->isValid());
    }

    // What a refused file's message must say: the file, the line when one is to blame, and why.
    void refusedFiles_data()
    {
        QTest::addColumn<Node>("node");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("mode");
        // 0 stands for a refusal of the file as a whole, whose message must not name a line.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("why");

        const QByteArray good = "ann:operator:" + knownHash + '\n';
        // Two comment lines and a blank one come first, so a line number counts them all.
        const QByteArray head = "# zelweb users\n\n  \t\n";
        const auto bad = [&](const QByteArray &line) { return head + line + '\n' + good; };
        const auto withHash = [&](const QByteArray &hash) { return bad("bob:viewer:" + hash); };
        // Cutting off the parameters leaves a real salt and key to put behind other parameters. A
        // row built this way differs from a valid hash in its first fields only, so nothing else
        // can be the reason for the refusal.
        const QByteArray tail = knownHash.mid(QByteArray("scrypt$32768$8$1").size()); // "$salt$key"

        QTest::newRow("missing") << Node::Missing << QByteArray() << 0600 << 0 << "does not exist";
        QTest::newRow("folder") << Node::Folder << QByteArray() << 0700 << 0 << "not a regular file";
        // Opened for reading, a named pipe would wait for a writer that never comes.
        QTest::newRow("named pipe") << Node::NamedPipe << QByteArray() << 0600 << 0 << "not a regular file";
        QTest::newRow("others may read")
            << Node::Regular << good << 0644 << 0 << "read by others (mode 0644)";
        QTest::newRow("others may write") << Node::Regular << good << 0602 << 0 << "written by others";
        // The group may read but not write: the same file with 0640 is accepted in acceptedFiles.
        QTest::newRow("group may write") << Node::Regular << good << 0660 << 0 << "written by others";
        // The extra mebibyte is a comment, so the lines themselves are fine and the size alone is
        // at fault.
        QTest::newRow("too large") << Node::Regular << good + '#' + QByteArray(1024 * 1024, 'x') << 0600 << 0
                                   << "larger than 1048576 bytes";
        QTest::newRow("two fields") << Node::Regular << bad("bob:viewer") << 0600 << 4 << "name:role:hash";
        QTest::newRow("four fields") << Node::Regular << bad("bob:viewer:" + knownHash + ":x") << 0600 << 4
                                     << "name:role:hash";
        QTest::newRow("empty name") << Node::Regular << bad(":viewer:" + knownHash) << 0600 << 4
                                    << "a name is";
        QTest::newRow("blank in name")
            << Node::Regular << bad("bo b:viewer:" + knownHash) << 0600 << 4 << "a name is";
        // One character over the limit; acceptedFiles has the row with 32.
        QTest::newRow("33 characters")
            << Node::Regular << bad(QByteArray(33, 'b') + ":viewer:" + knownHash) << 0600 << 4 << "a name is";
        // The letter is two bytes in UTF-8, neither of them among the characters a name may hold.
        QTest::newRow("not ASCII") << Node::Regular
                                   << bad("b\xc3\xb6"
                                          ":viewer:"
                                          + knownHash)
                                   << 0600 << 4 << "a name is";
        QTest::newRow("unknown role")
            << Node::Regular << bad("bob:admin:" + knownHash) << 0600 << 4 << "operator or viewer";
        QTest::newRow("role in capitals")
            << Node::Regular << bad("bob:Viewer:" + knownHash) << 0600 << 4 << "operator or viewer";
        QTest::newRow("other scheme")
            << Node::Regular << withHash("bcrypt$32768$8$1" + tail) << 0600 << 4 << "not of the form";
        QTest::newRow("field missing")
            << Node::Regular << withHash("scrypt$32768$8" + tail) << 0600 << 4 << "not of the form";
        // The number would still be 32768, but its text is not the plain decimal form. The signed
        // number in the next row is refused for the same reason.
        QTest::newRow("leading zero")
            << Node::Regular << withHash("scrypt$032768$8$1" + tail) << 0600 << 4 << "not of the form";
        QTest::newRow("signed number")
            << Node::Regular << withHash("scrypt$32768$+8$1" + tail) << 0600 << 4 << "not of the form";
        QTest::newRow("salt not base64") << Node::Regular
                                         << withHash("scrypt$32768$8$1$!!!!!!!!!!!!!!!!!!!!!!==$"
                                                + knownHash.mid(knownHash.lastIndexOf('$') + 1))
                                         << 0600 << 4 << "not of the form";
        // Takes off the last character of the base64 text. A 32-byte key ends in one '=' there, so
        // the row asks for the padding to be present.
        QTest::newRow("hash unpadded")
            << Node::Regular << withHash(knownHash.chopped(1)) << 0600 << 4 << "not of the form";
        // Valid base64, but of 8 bytes where the salts the reader takes have 16.
        QTest::newRow("salt too short") << Node::Regular
                                        << withHash("scrypt$32768$8$1$" + QByteArray(8, 's').toBase64() + '$'
                                               + knownHash.mid(knownHash.lastIndexOf('$') + 1))
                                        << 0600 << 4 << "not of the form";
        // Comments may end in CR LF, but on a user's line the CR is left at the end of the hash
        // field and spoils its form.
        QTest::newRow("carriage return")
            << Node::Regular << withHash(knownHash + '\r') << 0600 << 4 << "not of the form";
        QTest::newRow("N too large") << Node::Regular << withHash("scrypt$2097152$1$1" + tail) << 0600 << 4
                                     << "out of bounds";
        QTest::newRow("N too small") << Node::Regular << withHash("scrypt$512$1$1" + tail) << 0600 << 4
                                     << "out of bounds";
        // 32767 is one below 2 to the power of 15; scrypt is defined only for an N that is a power
        // of two.
        QTest::newRow("N not a power of two")
            << Node::Regular << withHash("scrypt$32767$8$1" + tail) << 0600 << 4 << "out of bounds";
        // With N = 1024, r = 33 needs only about 4 MiB, so it is the bound on r itself that
        // refuses the row and not the one on memory. The next row does the same for p.
        QTest::newRow("r too large") << Node::Regular << withHash("scrypt$1024$33$1" + tail) << 0600 << 4
                                     << "out of bounds";
        QTest::newRow("p too large") << Node::Regular << withHash("scrypt$1024$1$17" + tail) << 0600 << 4
                                     << "out of bounds";
        // Each within its own bounds, together 128 MiB of memory for one login.
        QTest::newRow("memory too large")
            << Node::Regular << withHash("scrypt$1048576$1$1" + tail) << 0600 << 4 << "out of bounds";
        QTest::newRow("name twice") << Node::Regular
                                    << head + good + "bob:viewer:" + knownHash + "\n# x\n" + good << 0600 << 7
                                    << "the name ann is given twice (first on line 4)";
    }

    void refusedFiles()
    {
        QFETCH(Node, node);
        QFETCH(QByteArray, contents);
        QFETCH(int, mode);
        QFETCH(int, line);
        QFETCH(QString, why);

        // Placeholders in the path must come out as they are.
        const QString path = scratch->filePath(QStringLiteral("users %1%2"));
        QVERIFY(makeNode(path, node, contents, mode));
        const UserFileLoad load = UserFile::load(path);
        QVERIFY(!load.ok);
        // Although many of the rows hold a valid line for ann, a refused file must give no users
        // at all, so nobody can log in from half of a file.
        QVERIFY(load.users.users().isEmpty());
        QVERIFY2(
            load.error.startsWith(QStringLiteral("The users file \"%1\"").arg(path)), qPrintable(load.error));
        QVERIFY2(load.error.contains(why), qPrintable(load.error));
        if (line > 0)
            QVERIFY2(load.error.contains(QStringLiteral(", line %1: ").arg(line)), qPrintable(load.error));
        else
            QVERIFY2(!load.error.contains(QStringLiteral("line")), qPrintable(load.error));
        // Nothing of a hash reaches the message, not even its salt.
        QVERIFY2(
            !load.error.contains(QString::fromLatin1(knownHash.split('$').at(4))), qPrintable(load.error));

        // addUser refuses the same file and leaves it as it was; only a missing one it may create.
        if (node == Node::Missing)
            return;
        QString error;
        // The name and password given here are acceptable and carol is not in the file, so the
        // refusal can come from the file's state alone.
        QVERIFY(!UserFile::addUser(path, "carol", WebRole::Viewer, "carol's", &error));
        // The same wording as from load shows that addUser applies the same rules before it
        // writes.
        QCOMPARE(error, load.error);
        // Reading back is for regular files only: opening the named pipe to read it would block
        // the test.
        if (node == Node::Regular) {
            QCOMPARE(readAll(path), contents);
            QCOMPARE(modeOf(path), mode);
        }
    }

    void acceptedFiles_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<WebUser>>("users");

        // Users are expected in file order, with the hash text exactly as it stands in the file.
        const QList<WebUser> both { { "ann", WebRole::Operator, knownHash },
            { "Bob-1.x_y", WebRole::Viewer, knownHash } };
        const QByteArray lines = "ann:operator:" + knownHash + "\nBob-1.x_y:viewer:" + knownHash;
        QTest::newRow("owner only") << lines + '\n' << 0600 << both;
        // Group read is the widest mode allowed, so that a service can read the file through its
        // group.
        QTest::newRow("group may read") << lines + '\n' << 0640 << both;
        QTest::newRow("no last line end") << lines << 0600 << both;
        // The first line would be refused for its role and hash if it were read as a user. Lines
        // of blanks or a tab alone count as empty, and the final comment needs no line end.
        QTest::newRow("comments and blanks") << "# ann:admin:nothing\n\n   \nann:operator:" + knownHash
                + "\n\t\n#\nBob-1.x_y:viewer:" + knownHash
                + "\n# end" << 0600 << both;
        QTest::newRow("32 characters")
            << QByteArray(32, 'n') + ":viewer:" + knownHash << 0600
            << QList<WebUser> { { QString(32, u'n'), WebRole::Viewer, knownHash } };
        // A file with no users is valid and loads as an empty list; it is not an error.
        QTest::newRow("empty") << QByteArray() << 0600 << QList<WebUser>();
    }

    void acceptedFiles()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, mode);
        QFETCH(QList<WebUser>, users);

        const QString path = scratch->filePath(QStringLiteral("users"));
        QVERIFY(makeNode(path, Node::Regular, contents, mode));
        const UserFileLoad load = UserFile::load(path);
        QVERIFY2(load.ok, qPrintable(load.error));
        QCOMPARE(load.users.users(), users);
    }

    // The file addUser wrote in initTestCase, read back and checked.
    void check_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<std::optional<WebRole>>("role");

        QTest::newRow("operator") << "ann" << RightPassword << std::optional(WebRole::Operator);
        QTest::newRow("viewer") << "bob.b-2_"
                                << "bob's own" << std::optional(WebRole::Viewer);
        QTest::newRow("1024 characters") << "long" << QString(1024, u'x') << std::optional(WebRole::Viewer);
        // One blank at the end makes a different password: nothing is trimmed before hashing.
        QTest::newRow("wrong password") << "ann" << RightPassword + ' ' << std::optional<WebRole>();
        QTest::newRow("another's password") << "ann"
                                            << "bob's own" << std::optional<WebRole>();
        // Names are compared with their case, so "Ann" is as unknown as "carol".
        QTest::newRow("name in capitals") << "Ann" << RightPassword << std::optional<WebRole>();
        QTest::newRow("unknown name") << "carol" << RightPassword << std::optional<WebRole>();
    }

    void check()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(std::optional<WebRole>, role);

        const UserFileLoad load = UserFile::load(usersPath);
        QVERIFY2(load.ok, qPrintable(load.error));
        // A wrong password and an unknown name both give an empty optional, so the caller can't
        // tell from the result which of the two was wrong.
        QCOMPARE(load.users.check(name, password), role);
    }

    // Adding a user rewrites only that user's line: comments, blank lines, the other users and the
    // file's mode stay byte for byte.
    void addUserKeepsTheRest_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("separator"); // what addUser puts between `before` and the new line
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("name");

        const QByteArray ann = "ann:operator:" + knownHash;
        const QByteArray bob = "bob:viewer:" + knownHash;
        const QByteArray head = "# zelweb users: name:role:hash\n\n" + ann + "\n  \n";
        // The head already holds a user ann, whose name is the beginning of ann2. The new line
        // must replace the one whose whole name matches and leave ann's alone.
        QTest::newRow("replaced in the middle") << head << QByteArray() << "\n# keep\n" + bob + "\n\n"
                                                << "ann2";
        // With `after` empty the file ends right behind the replaced line. A line end added by
        // addUser would be taken as part of the hash below and fail the match.
        QTest::newRow("replaced last, no line end") << head + bob + '\n'
                                                    << QByteArray() << QByteArray() << "ann3";
        // Without the separator the new user would be joined to "# end" and become part of the
        // comment.
        QTest::newRow("added after a line without its end")
            << head + bob + "\n# end" << QByteArray("\n") << QByteArray("\n") << "";
        QTest::newRow("added to an empty file") << QByteArray() << QByteArray() << QByteArray("\n") << "";
    }

    void addUserKeepsTheRest()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, after);
        QFETCH(QString, name);

        // A row with a name has a line of that user between `before` and `after` to be replaced; a row
        // without one has a file of `before` only, and `after` is the added line's end.
        const QString path = scratch->filePath(QStringLiteral("users"));
        const QString user = name.isEmpty() ? QStringLiteral("carol") : name;
        // The line to be replaced has the role viewer and the addUser call below gives operator,
        // so the role must change together with the hash.
        const QByteArray file
            = name.isEmpty() ? before : before + user.toLatin1() + ":viewer:" + knownHash + after;
        // 0640 differs from the 0600 of a file that addUser creates, so the mode check below can
        // pass only if the old file's mode is carried over.
        QVERIFY(makeNode(path, Node::Regular, file, 0640));
        // The service reads the file through its group, which the new file must keep; only root
        // can give a file a group it is not in.
        const bool asRoot = ::geteuid() == 0;
        const gid_t serviceGroup = 4242;
        // An owner of -1 tells chown to leave the owner as it is and change the group only.
        if (asRoot)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), uid_t(-1), serviceGroup), 0);

        // The non-ASCII letter and the blank at the end must both reach the hash unchanged.
        const QString password = QStringLiteral("pässword ");
        QString error;
        QVERIFY2(UserFile::addUser(path, user, WebRole::Operator, password, &error), qPrintable(error));
        const QByteArray written = readAll(path);
        QVERIFY2(written.startsWith(before + separator) && written.endsWith(after), written.constData());
        // Cuts out the one line that addUser wrote. In the row ending in "# end" the separator is
        // one byte, so the line starts at before.size() + 1, and its length leaves out the final
        // line end held in `after`.
        const qsizetype start = before.size() + separator.size();
        const QByteArray line = written.mid(start, written.size() - start - after.size());
        const QByteArray prefix = user.toLatin1() + ":operator:";
        QVERIFY2(line.startsWith(prefix), line.constData());
        // The new hash isn't known in advance, so it is tested by matching the password against it
        // and not by comparing text.
        QVERIFY(passwordMatches(password, line.mid(prefix.size())));
        QCOMPARE(modeOf(path), 0640);
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        if (asRoot)
            QCOMPARE(status.st_gid, serviceGroup);
        QVERIFY(UserFile::load(path).ok);
    }

    void addUserRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("why");

        QTest::newRow("empty name") << ""
                                    << "pw"
                                    << "1 to 32 of the characters";
        QTest::newRow("colon in name") << "a:b"
                                       << "pw"
                                       << "1 to 32 of the characters";
        QTest::newRow("33 characters") << QString(33, u'a') << "pw"
                                       << "1 to 32 of the characters";
        QTest::newRow("empty password") << "ann"
                                        << ""
                                        << "The password is empty.";
        QTest::newRow("1025 characters") << "ann" << QString(1025, u'x') << "longer than 1024 characters";
    }

    void addUserRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, why);

        const QString path = scratch->filePath(QStringLiteral("users"));
        QString error;
        // The path has no file yet, and addUser would create one for valid input. Name and
        // password must therefore be refused before anything is written, which the check for the
        // path below confirms.
        QVERIFY(!UserFile::addUser(path, name, WebRole::Operator, password, &error));
        QVERIFY2(error.contains(why), qPrintable(error));
        QVERIFY(!QFile::exists(path));
    }

    // The file's lines without a file: which line is refused, counted from 1 over comments, blank
    // lines and CR LF ends, or the users read in file order.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // 0 means that the contents are accepted and `names` is to be compared; otherwise `why`
        // is.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("names");

        const QByteArray ann = "ann:operator:" + wellFormedHash();
        const QByteArray bob = "bob:viewer:" + wellFormedHash();
        QTest::newRow("two users") << ann + '\n' + bob + '\n'
                                   << 0 << QString() << QStringList { "ann", "bob" };
        QTest::newRow("only comments")
            << QByteArray("# ann:admin:x\r\n\n") << 0 << QString() << QStringList();
        QTest::newRow("first line") << "bob:viewer\n" + ann << 1 << "expected name:role:hash"
                                    << QStringList();
        QTest::newRow("last line without its end")
            << ann + "\n\nbob" << 3 << "expected name:role:hash" << QStringList();
        QTest::newRow("after comments ended by CR LF")
            << "# a\r\n# b\r\n" + ann + "\nbob:viewer:" << 4 << "not of the form" << QStringList();
        // Only a '#' at the very start makes a comment.
        QTest::newRow("indented comment") << ann + "\n  # note\n"
                                          << 2 << "expected name:role:hash" << QStringList();
        QTest::newRow("bad name on the second line")
            << ann + "\nb b:viewer:" + wellFormedHash() << 2 << "a name is" << QStringList();
        // The replacement raises N to 1048576, so with r = 1 the hash asks for 128 MiB. The bounds
        // are thus checked while the lines are parsed, long before a login.
        QTest::newRow("costly hash after a blank line")
            << ann + "\n\nbob:viewer:" + wellFormedHash().replace("$1024$", "$1048576$") << 3
            << "out of bounds" << QStringList();
        // An empty field still counts as a field, so this line has its three and fails at the
        // role.
        QTest::newRow("empty role") << "bob::" + wellFormedHash() << 1 << "operator or viewer"
                                    << QStringList();
        QTest::newRow("name twice, second refused")
            << ann + '\n' + bob + '\n' + ann << 3 << "the name ann is given twice (first on line 1)"
            << QStringList();
        const QByteArray digest = QByteArray(64, 'a');
        // The token's line stands between the two users, yet "deploy" comes last in the names,
        // because the test reads the users first and the tokens after them.
        QTest::newRow("a token beside the users") << ann + "\ndeploy:operator:token-sha256$" + digest + '\n'
                + bob << 0 << QString() << QStringList { "ann", "bob", "deploy" };
        QTest::newRow("token hash too short") << ann + "\ndeploy:operator:token-sha256$" + digest.chopped(1)
                                              << 2 << "64 lower-case hex digits" << QStringList();
        QTest::newRow("token hash in capitals") << "deploy:viewer:token-sha256$" + digest.toUpper() << 1
                                                << "64 lower-case hex digits" << QStringList();
        // Users and tokens share one set of names, so a token can't take a name that a user has.
        QTest::newRow("token named as a user") << ann + "\nann:viewer:token-sha256$" + digest << 2
                                               << "the name ann is given twice" << QStringList();
    }

    void lines()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, line);
        QFETCH(QString, why);
        QFETCH(QStringList, names);

        UserFileLines::Refusal refusal;
        const std::optional<UserFileLines> lines = UserFileLines::parse(contents, &refusal);
        // Either the contents are parsed or a refusal is filled in; `refusal` is looked at only
        // when there is no result.
        QCOMPARE(lines.has_value(), line == 0);
        if (!lines) {
            QCOMPARE(refusal.line, line);
            QVERIFY2(refusal.why.contains(why), qPrintable(refusal.why));
            return;
        }
        QStringList read;
        for (const WebUser &user : lines->users())
            read.append(user.name);
        for (const WebToken &token : lines->tokens())
            read.append(token.name);
        QCOMPARE(read, names);
        // Parsing loses nothing: comments, blank lines, CR LF ends and a missing last line end all
        // come back in text().
        QCOMPARE(lines->text(), contents);
    }

    // Removing a user's or a token's line takes that line out and leaves every other byte.
    void linesRemoved_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("after");

        const QByteArray ann = "ann:operator:" + wellFormedHash();
        const QByteArray token = "deploy:operator:token-sha256$" + QByteArray(64, '0');
        // Two lines with bytes that are hard to keep: one that is not valid UTF-8, a control
        // character, colons as in a user's line, a CR LF end, and a line of blanks. The space
        // after \x01 also ends the escape, which would otherwise take in the 'a' as a hex digit.
        const QByteArray comment = "#\xff\x01 a:b:c\r\n \t\n";
        QTest::newRow("a user between comments")
            << comment + ann + '\n' + comment + token << "ann" << comment + comment + token;
        // The line end before the token goes with it, so a file that had no line end at its end
        // still has none.
        QTest::newRow("a token last, no line end")
            << comment + ann + '\n' + token << "deploy" << comment + ann;
        QTest::newRow("a token first") << token + '\n' + ann + '\n' << "deploy" << ann + '\n';
        QTest::newRow("the only line") << ann + '\n' << "ann" << QByteArray();
        // The expected text is left empty here because linesRemoved compares with `before` when
        // the name is not found.
        QTest::newRow("not there") << comment + ann << "bob" << QByteArray();
    }

    void linesRemoved()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, name);
        QFETCH(QByteArray, after);

        UserFileLines::Refusal refusal;
        std::optional<UserFileLines> lines = UserFileLines::parse(before, &refusal);
        QVERIFY(lines);
        // Asked before the removal, since it decides both what remove must return and which text
        // is expected.
        const bool there = lines->hasName(name);
        QCOMPARE(lines->remove(name), there);
        QCOMPARE(lines->text(), there ? after : before);
        QVERIFY(!lines->hasName(name));
        // What is left reads as the same users and tokens.
        const std::optional<UserFileLines> again = UserFileLines::parse(lines->text(), &refusal);
        QVERIFY(again);
        QCOMPARE(again->users(), lines->users());
        QCOMPARE(again->tokens(), lines->tokens());
    }

    // A token is made, kept as its hash only, taken whole and nothing else, and removed; a name taken
    // by a user or a token is refused.
    void tokensMadeCheckedAndRemoved()
    {
        const QString path = scratch->filePath(QStringLiteral("users"));
        QString error;
        QByteArray token;
        // There is no file yet, so like addUser this call creates it for the owner alone.
        QVERIFY2(UserFile::addToken(path, "deploy", WebRole::Operator, &token, &error), qPrintable(error));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(token.size(), 43);
        // The token is handed out only through the output argument; afterwards it can't be read
        // from the file again.
        QVERIFY(!readAll(path).contains(token));
        QByteArray other;
        QVERIFY(UserFile::addToken(path, "dashboard", WebRole::Viewer, &other, &error));
        QVERIFY(other != token);
        // `other` is passed again although the call must fail. The checks below still use it as
        // the dashboard's token, so they also require that a refused addToken leaves it untouched.
        QVERIFY(!UserFile::addToken(path, "deploy", WebRole::Viewer, &other, &error));
        QVERIFY2(error.contains("already holds a user or a token named deploy"), qPrintable(error));
        QVERIFY(!UserFile::addUser(path, "deploy", WebRole::Viewer, "pw", &error));

        const UserFileLoad load = UserFile::load(path);
        QVERIFY2(load.ok, qPrintable(error));
        const auto holder = load.users.checkToken(token);
        QVERIFY(holder);
        QCOMPARE(holder->name, QStringLiteral("deploy"));
        QCOMPARE(holder->role, WebRole::Operator);
        QCOMPARE(load.users.checkToken(other)->role, WebRole::Viewer);
        // Covers nothing at all, a part, the token with more behind it, another case, a very long
        // input and raw bytes. The last one needs its length of 2 given, because a C string would
        // end at the NUL.
        for (const QByteArray &wrong : { QByteArray(), token.chopped(1), token + 'A', token.toUpper(),
                 QByteArray(100000, 'A'), QByteArray("\0\xff", 2) })
            QVERIFY(!load.users.checkToken(wrong));
        // A token is no password.
        QVERIFY(!load.users.check("deploy", QString::fromLatin1(token)));

        QVERIFY2(UserFile::remove(path, "deploy", &error), qPrintable(error));
        // Removing the same name again is an error and not a silent success, so a mistyped name is
        // noticed.
        QVERIFY(!UserFile::remove(path, "deploy", &error));
        QVERIFY2(error.contains("holds no user or token named deploy"), qPrintable(error));
        // The file is loaded afresh to see the removal. The other token must still be taken, which
        // shows that only the one line went.
        const UserFileLoad after = UserFile::load(path);
        QVERIFY(!after.users.checkToken(token));
        QVERIFY(after.users.checkToken(other));
    }

    // Setting a user's line changes that line only, or adds one; the text read again gives the same
    // users. Every other byte, odd ones in comments included, stays.
    void linesRewritten_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("after");

        const QByteArray hash = wellFormedHash();
        const QByteArray newHash = wellFormedHash('n');
        const QByteArray comment = "#\xff\x01 a:b:c\r\n \t\n";
        // The role changes from operator to viewer along with the hash, while bob's line, with no
        // line end behind it, must stay as it is.
        QTest::newRow("replaced, the rest byte for byte")
            << comment + "ann:operator:" + hash + "\n\nbob:viewer:" + hash << "ann"
            << comment + "ann:viewer:" + newHash + "\n\nbob:viewer:" + hash;
        // Two line ends are added: one to close ann's line and one to close the new one.
        QTest::newRow("added after a last line without its end")
            << comment + "ann:operator:" + hash << "bob"
            << comment + "ann:operator:" + hash + "\nbob:viewer:" + newHash + '\n';
        // The blank line already has its end, so no further one is put in front of the new user.
        QTest::newRow("added after a blank last line") << QByteArray("\n") << "bob"
                                                       << "\nbob:viewer:" + newHash + '\n';
        QTest::newRow("added to nothing") << QByteArray() << "bob"
                                          << "bob:viewer:" + newHash + '\n';
    }

    void linesRewritten()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, name);
        QFETCH(QByteArray, after);

        UserFileLines::Refusal refusal;
        std::optional<UserFileLines> lines = UserFileLines::parse(before, &refusal);
        QVERIFY2(lines, qPrintable(refusal.why));
        QCOMPARE(lines->text(), before);
        lines->setUser({ name, WebRole::Viewer, wellFormedHash('n') });
        QCOMPARE(lines->text(), after);
        // setUser must keep its list of users in step with the text; parsing the expected text
        // gives an independent list to compare with.
        const std::optional<UserFileLines> reread = UserFileLines::parse(after, &refusal);
        QVERIFY2(reread, qPrintable(refusal.why));
        QCOMPARE(reread->users(), lines->users());
    }

    // A hash that the password does give, with parameters the reader must refuse to compute: a
    // line like that must not make one login cost what its parameters ask.
    void hostileParameters_data()
    {
        QTest::addColumn<quint64>("n");
        QTest::addColumn<quint64>("r");
        QTest::addColumn<quint64>("p");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("within bounds") << quint64(1024) << quint64(1) << quint64(1) << true;
        // The work is 1024 * 32 * 16 = 524288, exactly twice the default's 32768 * 8 * 1 = 262144.
        // Both single bounds and the one on work are met at their limit at once.
        QTest::newRow("highest r and p") << quint64(1024) << quint64(32) << quint64(16) << true;
        QTest::newRow("N below 1024") << quint64(512) << quint64(1) << quint64(1) << false;
        QTest::newRow("r above 32") << quint64(1024) << quint64(33) << quint64(1) << false;
        QTest::newRow("p above 16") << quint64(1024) << quint64(1) << quint64(17) << false;
        // 64 MiB and a little more.
        QTest::newRow("N and r over 64 MiB") << quint64(65536) << quint64(8) << quint64(1) << false;
        // Work (N*r*p) up to twice the default's, whatever the memory.
        QTest::newRow("twice the default's work") << quint64(32768) << quint64(8) << quint64(2) << true;
        // 16384 * 8 * 8 = 1048576, four times 262144, while the memory is only 128 * 16384 * 8
        // bytes. Neither N, r, p nor the memory is too high alone, so the bound on work is what
        // refuses it.
        QTest::newRow("four times the default's work, in 16 MiB")
            << quint64(16384) << quint64(8) << quint64(8) << false;
    }

    void hostileParameters()
    {
        QFETCH(quint64, n);
        QFETCH(quint64, r);
        QFETCH(quint64, p);
        QFETCH(bool, accepted);

        // The hash truly belongs to "pw", so when passwordMatches says no, the parameters are the
        // reason and not a wrong key.
        const QByteArray hash = scryptLine("pw", n, r, p);
        // An empty hash would be refused too, and the rows that expect a refusal would then pass
        // without having tested a bound.
        QVERIFY(!hash.isEmpty());
        QCOMPARE(isWellFormedPasswordHash(hash), accepted);
        QCOMPARE(passwordMatches(QStringLiteral("pw"), hash), accepted);

        const QString path = scratch->filePath(QStringLiteral("users"));
        QVERIFY(makeNode(path, Node::Regular, "ann:operator:" + hash + '\n', 0600));
        const UserFileLoad load = UserFile::load(path);
        // The same bounds must hold when the file is loaded, so such a line is turned away before
        // anyone logs in.
        QCOMPARE(load.ok, accepted);
        if (accepted)
            QCOMPARE(load.users.check("ann", "pw"), std::optional(WebRole::Operator));
    }

    // The password of a script, one line on a pipe.
    void passwordLine_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");

        const QByteArray longest(MaxPasswordLineBytes, 'x');
        QTest::newRow("line") << QByteArray("secret\n") << "secret"
                              << "";
        QTest::newRow("no line end") << QByteArray("secret") << "secret"
                                     << "";
        QTest::newRow("CR LF") << QByteArray("secret\r\n") << "secret"
                               << "";
        QTest::newRow("blanks kept") << QByteArray(" se cret\t\n") << " se cret\t"
                                     << "";
        // A CR is dropped only as part of CR LF; alone it belongs to the password.
        QTest::newRow("lone CR kept") << QByteArray("secret\r") << "secret\r"
                                      << "";
        QTest::newRow("first line only") << QByteArray("first\nsecond\n") << "first"
                                         << "";
        QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << "päss"
                               << "";
        QTest::newRow("longest") << longest + '\n' << QString::fromLatin1(longest) << "";
        // Before the LF there is one byte more than the limit, but the CR belongs to the line end
        // and must not count against the password.
        QTest::newRow("longest with CR LF") << longest + "\r\n" << QString::fromLatin1(longest) << "";
        QTest::newRow("one byte more") << longest + "x\n"
                                       << ""
                                       << "longer than 1024 bytes";
        // With no line end to stop at, the reader must give up because of the length.
        QTest::newRow("long without line end") << QByteArray(5000, 'x') << ""
                                               << "longer than 1024 bytes";
        QTest::newRow("empty input") << QByteArray() << ""
                                     << "No password";
        QTest::newRow("empty line") << QByteArray("\n") << ""
                                    << "No password";
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\n") << ""
                                   << "not valid UTF-8";
    }

    void passwordLine()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        QFETCH(QString, error);

        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        // All of the input is written before anyone reads. That works because the longest row,
        // about 5000 bytes, fits into a Linux pipe's buffer; a far larger one would block here.
        // The write end is then closed so that the rows without a line end reach the end of the
        // input.
        QCOMPARE(::write(ends[1], input.constData(), size_t(input.size())), ssize_t(input.size()));
        ::close(ends[1]);
        // Unbuffered, QFile takes no more from the pipe than the reader asks for. AutoCloseHandle
        // hands over the read end, which is closed with the QFile.
        QFile pipe;
        QVERIFY(
            pipe.open(ends[0], QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
        QString read;
        QString why;
        const bool ok = readPasswordLine(&pipe, &read, &why);
        QCOMPARE(ok, error.isEmpty());
        // On a refusal `password` is empty in the table, so no part of a rejected line may be
        // handed back.
        QCOMPARE(read, password);
        QVERIFY2(error.isEmpty() ? why.isEmpty() : why.contains(error), qPrintable(why));
    }

    // On a terminal: two prompts, nothing typed shown, and the echo back on afterwards.
    void terminalPrompt_data()
    {
        QTest::addColumn<QByteArrayList>("typed");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");

        QTest::newRow("same twice") << QByteArrayList { "s3cret\n", "s3cret\n" } << "s3cret"
                                    << "";
        // The two answers differ in the case of the last letter only.
        QTest::newRow("differ") << QByteArrayList { "s3cret\n", "s3creT\n" } << ""
                                << "The two passwords differ.";
        // Only one answer is given, because an empty first one must end the dialogue without a
        // second prompt.
        QTest::newRow("empty") << QByteArrayList { "\n" } << ""
                               << "No password was given.";
    }

    void terminalPrompt()
    {
        QFETCH(QByteArrayList, typed);
        QFETCH(QString, password);
        QFETCH(QString, error);

        int master = -1;
        int slave = -1;
        // What is written to `master` arrives at `slave` as if typed, and what the prompt writes
        // to `slave`, echo included, can be read from `master`.
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const auto closePty = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });

        // Each answer is typed once its prompt is shown, which is after the echo was turned off.
        QByteArray shown;
        // The prompt blocks until it is answered, so the typing needs a thread of its own. No
        // check that could return may stand between here and the join, as destroying a thread that
        // was not joined ends the program.
        std::thread typist([&] {
            const QByteArrayList prompts { "Password for ann: ", "Again: " };
            for (qsizetype i = 0; i < typed.size(); ++i) {
                if (!readUntil(master, prompts.at(i), &shown).contains(prompts.at(i)))
                    return;
                if (::write(master, typed.at(i).constData(), size_t(typed.at(i).size())) < 0)
                    return;
            }
        });
        QString read;
        QString why;
        const bool ok = readPasswordFromTerminal(slave, slave, "ann", &read, &why);
        // `shown` is filled by the thread without a lock, so it may be read only after the join.
        typist.join();

        QCOMPARE(why, error);
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(read, password);
        termios settings {};
        QCOMPARE(::tcgetattr(slave, &settings), 0);
        QVERIFY(settings.c_lflag & ECHO);
        // Collects what came after the last prompt. If the last answer had been echoed, it would
        // be in this rest, and the check below would miss it otherwise.
        drain(master, &shown);
        QVERIFY2(shown.startsWith("Password for ann: "), shown.constData());
        // "s3cre" is the part that all the typed passwords have in common, so it finds an echo of
        // either spelling.
        QVERIFY2(!shown.contains("s3cre"), shown.constData());
    }

    // Ctrl-C at the prompt ends the program, and the shell gets its echo back.
    void terminalEchoAfterInterrupt()
    {
        int master = -1;
        int slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const auto closePty = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });
        // The test needs a second process because the signal is meant to end the one that waits at
        // the prompt. The child inherits `slave` and shares the terminal's settings with the
        // parent.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves through _exit, so it runs none of the parent's exit handlers or
        // destructors, such as those that delete the temporary directories. Its code 0 also marks
        // a prompt that returned instead of dying, which fails the WIFSIGNALED check.
        if (child == 0) {
            QString password;
            QString error;
            readPasswordFromTerminal(slave, slave, "ann", &password, &error);
            ::_exit(0);
        }
        // A failed check must not leave the child waiting on the terminal.
        bool reaped = false;
        // Declared after closePty, this guard runs before it, so the child is gone by the time the
        // terminal is closed.
        const auto reap = qScopeGuard([&] {
            if (!reaped) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        });
        QByteArray shown;
        // The prompt is written after the echo was turned off, so waiting for it avoids looking at
        // the settings too early.
        QVERIFY(readUntil(master, "Password for ann: ", &shown).contains("Password for ann: "));
        termios settings {};
        QCOMPARE(::tcgetattr(slave, &settings), 0);
        // Shows that the echo really was off, without which the last check of this test would
        // prove nothing.
        QVERIFY(!(settings.c_lflag & ECHO));

        // The signal is sent directly: typing Ctrl-C would raise it only if the pty were the
        // child's controlling terminal, and nothing here makes it that.
        QCOMPARE(::kill(child, SIGINT), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // From here on the process id may be given to another process, so the guard must no longer
        // send a signal to it.
        reaped = true;
        // The child must die of SIGINT itself and not exit with a code of its own, because that is
        // how a shell learns that the program was interrupted.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGINT);
        // The settings belong to the terminal and not to the process, so the parent can still read
        // through its own descriptor what the dead child left behind.
        QCOMPARE(::tcgetattr(slave, &settings), 0);
        QVERIFY(settings.c_lflag & ECHO);
    }

private:
    // Lives as long as the test object and holds the users file that check reads; single tests
    // write to `scratch` instead.
    QTemporaryDir dir;
    // Optional so that init can replace it: empty until the first init, then a new directory for
    // each row.
    std::optional<QTemporaryDir> scratch;
    // The hash of RightPassword at the default cost, computed once in initTestCase and used as the
    // valid hash in the file fixtures.
    QByteArray knownHash;
    QString usersPath;
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWebUsers)
#include "tst_webusers.moc"

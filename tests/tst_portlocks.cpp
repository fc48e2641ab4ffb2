/*
 * Opens serial ports on pseudo-terminals and checks what the open makes of lock files, live
 * holders, exclusive mode and missing permission, down to the exact wording of each refusal. The
 * lock file tests plant a file in a temporary folder, under the name PortHolders gives for the
 * device, hand that folder to a SerialCommControl, configure it, and only then open the port and
 * compare OpenError. Where a test needs a foreign holder or another user, it forks a child or
 * starts a helper program, and waits for a sign that the other side is in place before it looks.
 * Tests that need root or a tool skip without it.
 */
#include "platform/PortHolders.h"
#include "platform/SerialCommControl.h"
#include "Pty.h"
#include "support/AsUser.h"
#include "support/PortSetup.h"

#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes the first of the names PortHolders gives for the device, so the list must not be empty.
// Planting, reading back and removing the lock all go through this one name.
QString lockName(const Pty &pty)
{
    return PortHolders::lockFileNames(pty.devicePath()).first();
}

// A process that has ended: its number is free until the system reuses it.
pid_t endedProcess()
{
    // The child leaves through _exit, so it runs none of the parent's exit handlers and flushes
    // none of its copied buffers. The waitpid matters as much: until it is reaped, an ended child
    // is still a zombie whose number counts as taken.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A failed QVERIFY here leaves only this helper; the calling test is marked failed but runs on.
// The file is closed, and so flushed, when f goes out of scope, which is before the caller opens
// the port.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// A copy of a test program that another user may run: the build folder may be
// one that only root can enter.
QString helperFor(const QTemporaryDir &dir, const QString &program)
{
    // The copy keeps the program's own file name, because the refusal checked later names the
    // holder by it ("holdport"). QTemporaryDir makes its folder for the owner only, so the folder
    // needs mode 0755 as well as the program, or the other user could not reach it.
    const QString copy = dir.filePath(QFileInfo(program).fileName());
    QFile::copy(program, copy);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    return copy;
}

} // namespace

// Anyone may write to some lock folders (/tmp, and /var/lock on many
// systems): what is planted there must never hang the open, and must be
// refused with a message that names the file and what is wrong with it.
class TestPortLocks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first, then the slot of the same name once for each row
    // it added.
    void hostileLockFileIsRefused_data();
    void hostileLockFileIsRefused();
    void lockOfEndedProcessIsReplaced();
    void lockOfLiveProcessNamesIt_data();
    void lockOfLiveProcessNamesIt();
    void ownLockIsMadeAndRemoved();
    void anotherProgramsLockInPlaceOfOursStays();
    void pseudoTerminalOfAnotherInstanceIsNoHolder();
    void plainUsersExclusiveHolderIsNamed();
    void exclusiveModeWithNoHolderBlamesNoProgram();
    void permissionDeniedSaysWhichGroup_data();
    void permissionDeniedSaysWhichGroup();
    void pidInLockFile_data();
    void pidInLockFile();
};

void TestPortLocks::hostileLockFileIsRefused_data()
{
    // The kind picks the branch that plants the file; the problem is the part of the message that
    // follows the file's path.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");

    QTest::newRow("FIFO: opening it would wait for a writer") << "fifo" << "is a FIFO, not a lock file";
    QTest::newRow("symlink to an endless device") << "zero" << "is a symbolic link, not a lock file";
    QTest::newRow("dangling symlink") << "dangling" << "is a symbolic link, not a lock file";
    QTest::newRow("symlink to an ordinary file") << "tofile" << "is a symbolic link, not a lock file";
    QTest::newRow("folder") << "folder" << "is a folder, not a lock file";
    QTest::newRow("empty") << "empty" << "is empty";
    QTest::newRow("garbage") << "garbage" << "holds no process number";
    QTest::newRow("PID 0") << "pid0" << "names no valid process (0)";
    QTest::newRow("PID -1") << "pid-1" << "names no valid process (-1)";
    // Cut to 32 bits this number would be 1, a process that is always there, so the value has to
    // be checked before it is narrowed.
    QTest::newRow("PID beyond any process number, 2^32 + 1") << "huge" << "names no valid process (4294967297)";
    // "4242" and its newline are 5 bytes and the filler is 1,020, so the file is one byte over the
    // 1,024 allowed. The row below has 5 + 1,048,576 = 1,048,581. Both begin with a well-formed
    // number, so only the length can be the reason for the refusal.
    QTest::newRow("longer than any lock file, 1025 bytes") << "1025" << "is 1025 bytes long, too long for a lock file";
    QTest::newRow("far too long") << "long" << "is 1048581 bytes long, too long for a lock file";
}

// Plants one kind of bad lock, expects the open to fail with the matching message and the planted
// thing still in place, then removes it and opens the same port object again, so a refused open
// must leave nothing behind that blocks the next one.
void TestPortLocks::hostileLockFileIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    Pty pty;
    QTemporaryDir dir;
    const QString path = dir.filePath(lockName(pty));
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(native.constData(), 0666), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing-here")), path));
    else if (kind == QLatin1String("tofile")) {
        // The target names a live process, the parent of this test. Had the link been followed,
        // the file would have read as a valid lock and given a different message.
        writeFile(dir.filePath(QStringLiteral("target")), QByteArray::number(qint64(::getppid())) + '\n');
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), path));
    } else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(lockName(pty)));
    else if (kind == QLatin1String("empty"))
        writeFile(path, QByteArray());
    else if (kind == QLatin1String("garbage"))
        writeFile(path, "not a lock\n");
    else if (kind == QLatin1String("pid0"))
        writeFile(path, "         0\n");
    else if (kind == QLatin1String("pid-1"))
        writeFile(path, "-1\n");
    else if (kind == QLatin1String("huge"))
        writeFile(path, "4294967297\n");
    else if (kind == QLatin1String("1025"))
        writeFile(path, "4242\n" + QByteArray(1020, 'x'));
    else if (kind == QLatin1String("long"))
        writeFile(path, "4242\n" + QByteArray(1 << 20, 'x'));

    SerialCommControl port(at(pty.devicePath()));
    port.setLockDirectories({dir.path()});
    configureAsConsole(port);
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.PortOpen());
    // The three texts go into one arg call, which fills all places at once, so a percent sign
    // inside a path cannot be taken for a later place.
    QCOMPARE(port.OpenError(),
             QStringLiteral("Could not open Comm Port 1 (%1): the lock file %2 %3; remove it if no program uses the port.")
                     .arg(pty.devicePath(), path, problem));
    // exists() follows a link and is false for a dangling one, so the link itself has to be asked
    // for separately.
    QVERIFY2(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), "a lock file that is not ours was removed");

    // Once it is gone, the port opens.
    if (QFileInfo(path).isDir())
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(path));
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
}

// A lock whose process has ended must not block the port: the open succeeds and the file then
// holds this test's own number.
void TestPortLocks::lockOfEndedProcessIsReplaced()
{
    Pty pty;
    QTemporaryDir dir;
    const QString path = dir.filePath(lockName(pty));
    const pid_t ended = endedProcess();
    // The number is padded to ten places: 4242 becomes six spaces, the four digits and a newline.
    writeFile(path, QByteArray::number(qint64(ended)).rightJustified(10, ' ') + '\n');

    SerialCommControl port(at(pty.devicePath()));
    port.setLockDirectories({dir.path()});
    configureAsConsole(port);
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
    QFile lock(path);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readLine().trimmed(), QByteArray::number(qint64(::getpid())));
}

// A lock of a live process, in each layout in use, refuses the port and names it.
void TestPortLocks::lockOfLiveProcessNamesIt_data()
{
    // The test replaces %1 by the number of the process it starts, padded to ten places, so a
    // layout grows by eight bytes when it is filled in.
    QTest::addColumn<QByteArray>("layout"); // %1 stands for the process number
    QTest::newRow("HDB, padded") << QByteArray("%1\n");
    QTest::newRow("Qt's record, long program and host names")
            << (QByteArray("%1\n") + QByteArray(60, 'p') + '\n' + QByteArray(64, 'h')
                + "\n3d1219c7c4c5404aaa1f6d2a48adfda4\n566f5a9f-1b16-45ff-ad52-0a54adbe60a2\n");
    // The process number takes ten places: 1,024 bytes in all, the most a lock file has.
    QTest::newRow("exactly the longest a lock file may be")
            << (QByteArray("%1\n") + QByteArray(1024 - 12, 'x') + '\n');
}

void TestPortLocks::lockOfLiveProcessNamesIt()
{
    QFETCH(QByteArray, layout);
    Pty pty;
    QTemporaryDir dir;
    // A real child serves as the live holder, since the message gives the program's name as well
    // as its number. If a check fails early, QProcess kills the child when it is destroyed.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted());
    QByteArray content = layout;
    content.replace("%1", QByteArray::number(other.processId()).rightJustified(10, ' '));
    // Guards the rows themselves: a layout over the limit would be refused for its length, and the
    // test would no longer be about a live holder.
    QVERIFY(content.size() <= 1024);
    writeFile(dir.filePath(lockName(pty)), content);

    SerialCommControl port(at(pty.devicePath()));
    port.setLockDirectories({dir.path()});
    configureAsConsole(port);
    QVERIFY(!port.setPortOpen(true));
    QCOMPARE(port.OpenError(), QStringLiteral("Could not open Comm Port 1 (%1): the port is in use by another program (sleep, process %2).")
                                       .arg(pty.devicePath())
                                       .arg(other.processId()));
    // waitForFinished also reaps the child, so its number no longer belongs to any process. The
    // lock file is still there and now names an ended process, which is why the second open has to
    // succeed.
    other.kill();
    other.waitForFinished();
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
}

void TestPortLocks::ownLockIsMadeAndRemoved()
{
    Pty pty;
    QTemporaryDir dir;
    const QString path = dir.filePath(lockName(pty));
    SerialCommControl port(at(pty.devicePath()));
    port.setLockDirectories({dir.path()});
    configureAsConsole(port);
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
    QFile lock(path);
    QVERIFY2(lock.open(QIODevice::ReadOnly), "no lock file while the port is open");
    // The whole line is compared, padding included: ten places and a newline, 11 bytes.
    QCOMPARE(lock.readLine(), QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n');
    // Programs of other users have to be able to read the number, or they could not tell who holds
    // the port.
    QVERIFY(QFileInfo(path).permissions() & QFile::ReadOther);
    // The handle opened above does not get in the way: on Unix a file can be removed while it is
    // open, and only its name goes.
    QVERIFY(port.setPortOpen(false));
    QVERIFY2(!QFileInfo::exists(path), "the lock file stayed after close");
}

// Swaps the lock for another program's while the port is open. Closing must therefore not remove
// whatever bears the name, but only a lock that is still its own; the bytes are compared to show
// that the file was not rewritten either.
void TestPortLocks::anotherProgramsLockInPlaceOfOursStays()
{
    Pty pty;
    QTemporaryDir dir;
    const QString path = dir.filePath(lockName(pty));
    SerialCommControl port(at(pty.devicePath()));
    port.setLockDirectories({dir.path()});
    configureAsConsole(port);
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
    QVERIFY(QFile::remove(path));
    writeFile(path, "      4242\n");
    QVERIFY(port.setPortOpen(false));
    QVERIFY2(QFileInfo::exists(path), "another program's lock file was removed at close");
    QFile lock(path);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray("      4242\n"));
}

// A container or sandbox has its own pseudo-terminals, numbered from 0 as
// ours are: its /dev/pts/N is another device than ours, and its program no
// holder of our port.
void TestPortLocks::pseudoTerminalOfAnotherInstanceIsNoHolder()
{
    if (::geteuid() != 0)
        QSKIP("a pseudo-terminal instance of its own needs root");
    Pty pty;
    // The N of /dev/pts/N; the child has to make a terminal with this same number in its own
    // instance.
    const int index = QFileInfo(pty.devicePath()).fileName().toInt();
    // Two pipes keep the sides in step. Over ready the child sends one byte, 'y' or 'n', once its
    // terminal is open or could not be made; over done it waits until the parent has looked for
    // holders.
    int ready[2];
    int done[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what it opens itself: our pseudo-terminal stays behind.
        for (int fd = 3; fd < 1024; ++fd) {
            // The pipe ends this child uses must survive. An inherited descriptor of our terminal
            // would make the child a real holder of it, and the check at the end would then fail
            // rightly.
            if (fd != ready[1] && fd != done[0])
                ::close(fd);
        }
        char mark = 'n';
        char dir[] = "/tmp/tst_portlocks-devpts-XXXXXX";
        // Our mounts stay in our namespace (inside a chroot "/" is no mount
        // point to make private; the instance is unmounted at the end anyway).
        const bool own = ::unshare(CLONE_NEWNS) == 0;
        if (own)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        // Each step runs only if the one before it worked, and the mark stays 'n' otherwise.
        // mkdtemp writes the final name into dir, which the mount and the paths below then use.
        if (own && ::mkdtemp(dir) && ::mount("devpts", dir, "devpts", 0, "newinstance,ptmxmode=0666") == 0) {
            const QByteArray ptmx = QByteArray(dir) + "/ptmx";
            // A new instance numbers from 0 and takes the next number for each master opened, so
            // index 3 takes four opens, 0 to 3. The masters stay open, because closing one would
            // give its number back. unlockpt is needed before the other side can be opened.
            for (int i = 0; i <= index; ++i) {
                const int master = ::open(ptmx.constData(), O_RDWR | O_NOCTTY);
                ::unlockpt(master);
            }
            // The same number under another instance: the name ends like ours, but the device is a
            // different one. The descriptor is kept, so the child is holding it while the parent
            // looks.
            const QByteArray slave = QByteArray(dir) + '/' + QByteArray::number(index);
            if (::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0)
                mark = 'y';
        }
        [[maybe_unused]] ssize_t n = ::write(ready[1], &mark, 1);
        // Blocks until the parent has its list. The child closed its own copy of the writing end,
        // so the read also ends if the parent goes away.
        n = ::read(done[0], &mark, 1);
        ::umount2(dir, MNT_DETACH);
        ::rmdir(dir);
        ::_exit(0);
    }
    char mark = 0;
    // Waits until the child is ready; a search made earlier could miss its terminal and pass for
    // nothing.
    QCOMPARE(::read(ready[0], &mark, 1), ssize_t(1));
    const QList<PortHolders::Holder> holders = PortHolders::processesWithDeviceOpen(pty.devicePath());
    [[maybe_unused]] const ssize_t n = ::write(done[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    // The child is released and reaped and the pipes are closed before the skip and the checks,
    // since both return from the test at once.
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
    if (mark != 'y')
        QSKIP("no pseudo-terminal instance of its own could be made here");
    // Only the child is ruled out. This process may have the terminal open itself, so the list
    // need not be empty.
    for (const PortHolders::Holder &h : holders)
        QVERIFY2(h.pid != child, qPrintable(QStringLiteral("the other instance's /dev/pts/%1 was taken for ours").arg(index)));
}

// The terminal's exclusive mode refuses the open outright for anyone but
// root; a plain user is still told who holds the port where /proc shows it.
// A tty left in exclusive mode that no program holds (a pseudo-terminal keeps
// it after its setter has gone, while its far side is open): the open is
// refused, as the user sees it, and no other program is blamed.
void TestPortLocks::exclusiveModeWithNoHolderBlamesNoProgram()
{
    Pty pty;
    const QByteArray device = QFile::encodeName(pty.devicePath());
    const int setter = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(setter >= 0);
    // TIOCEXCL makes later opens fail with EBUSY, except for a privileged process. The mode
    // belongs to the terminal and not to the descriptor, so it outlasts the close below while pty
    // keeps the far side open.
    QCOMPARE(::ioctl(setter, TIOCEXCL), 0);
    ::close(setter);
    QVERIFY(AsUser::prepareDevice(pty.devicePath()));

    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    {
        // The block limits the life of user to the open itself; the message is compared after it
        // has ended.
        const AsUser::Scope user;
        QVERIFY(user.ok());
        QVERIFY(!port.setPortOpen(true));
    }
    // The reason in brackets comes from strerror and not from a fixed text, because its wording
    // depends on the C library and the locale.
    QCOMPARE(port.OpenError(), QStringLiteral("Could not open Comm Port 1 (%1): the port is set for exclusive use, but no "
                                              "program that can be seen here has it open (%2).")
                                       .arg(pty.devicePath(), QString::fromLocal8Bit(std::strerror(EBUSY))));
    QCOMPARE(port.OpenErrno(), EBUSY);
    // The error code alone does not mean "held": EBUSY is reported, yet with no holder found this
    // must stay false.
    QVERIFY(!port.OpenFailedAsHeld());
}

// Holder and opener both run as user 65534, so the holder must be found without root's rights. The
// message has to carry the name and number of the program that set the exclusive mode.
void TestPortLocks::plainUsersExclusiveHolderIsNamed()
{
    if (::geteuid() != 0)
        QSKIP("running both sides as another user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed");
    const QTemporaryDir helpers;
    const QString holdport = helperFor(helpers, QStringLiteral(QUARVZT_HOLDPORT));
    const QString openport = helperFor(helpers, QStringLiteral(QUARVZT_OPENPORT));
    Pty pty;
    // The terminal is given to that user, so that missing permission cannot be what refuses the
    // open.
    QCOMPARE(::chown(QFile::encodeName(pty.devicePath()).constData(), 65534, 65534), 0);
    // setpriv changes the user and then becomes the given program without a new process. That is
    // why holder.processId() is also the number of holdport and can be compared with the message.
    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    QProcess holder;
    holder.start(QStringLiteral("setpriv"), asNobody + QStringList{holdport, QStringLiteral("exclusive"), pty.devicePath()});
    QVERIFY2(holder.waitForReadyRead(30000), "the holding program did not start");
    // The line "held" is the signal to go on; an opener started before it could get the port
    // first.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    QProcess opener;
    opener.start(QStringLiteral("setpriv"), asNobody + QStringList{openport, pty.devicePath()});
    QVERIFY(opener.waitForFinished(5000));
    QCOMPARE(QString::fromLocal8Bit(opener.readAllStandardOutput().trimmed()),
             QStringLiteral("Could not open Comm Port 1 (%1): the port is in use by another program (holdport, process %2).")
                     .arg(pty.devicePath())
                     .arg(holder.processId()));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
}

// A user outside the device's group is told which group, and how to join it;
// what the system says is not said twice.
void TestPortLocks::permissionDeniedSaysWhichGroup_data()
{
    QTest::addColumn<QString>("groupName"); // empty: root's group
    QTest::addColumn<QString>("said");
    QTest::newRow("a group's device") << "dialout"
                                      << "permission denied: the device is for members of the group dialout "
                                         "(sudo adduser $USER dialout, then log out and in again).";
    // An empty name leaves gid at 0, and the message then ends after "denied" with no advice on
    // joining a group.
    QTest::newRow("root's device") << "" << "permission denied.";
}

void TestPortLocks::permissionDeniedSaysWhichGroup()
{
    QFETCH(QString, groupName);
    QFETCH(QString, said);
    if (::geteuid() != 0)
        QSKIP("running the console as another user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed");
    gid_t gid = 0;
    if (!groupName.isEmpty()) {
        const group *g = ::getgrnam(qPrintable(groupName));
        if (!g)
            QSKIP("this system has no such group");
        // getgrnam returns a pointer into storage that later calls may overwrite, so the number is
        // copied at once.
        gid = g->gr_gid;
    }
    const QTemporaryDir helpers;
    const QString openport = helperFor(helpers, QStringLiteral(QUARVZT_OPENPORT));
    Pty pty;
    const QByteArray device = QFile::encodeName(pty.devicePath());
    QCOMPARE(::chown(device.constData(), 0, gid), 0);
    // Mode 0660 leaves nothing for others. The opener runs as user and group 65534 with its extra
    // groups cleared, so neither the owner's nor the group's rights reach it and the open is
    // denied.
    QCOMPARE(::chmod(device.constData(), 0660), 0);
    QProcess opener;
    opener.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), openport, pty.devicePath()});
    QVERIFY(opener.waitForFinished(5000));
    QCOMPARE(QString::fromLocal8Bit(opener.readAllStandardOutput().trimmed()),
             QStringLiteral("Could not open Comm Port 1 (%1): %2").arg(pty.devicePath(), said));
}

void TestPortLocks::pidInLockFile_data()
{
    // A pid of 0 in the second column means that the content names no usable process.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("pid");

    QTest::newRow("HDB, padded") << QByteArray("      4242\n") << 4242;
    QTest::newRow("unpadded") << QByteArray("4242\n") << 4242;
    QTest::newRow("Qt's record: first line") << QByteArray("4242\nminicom\nhost\n") << 4242;
    // The bytes are the number in little-endian order: 0x1092 = 4,096 + 146 = 4,242. The length is
    // given because the zero bytes would otherwise end the text early.
    QTest::newRow("binary int") << QByteArray("\x92\x10\x00\x00", 4) << 4242;
    QTest::newRow("largest process number") << QByteArray("2147483647\n") << 2147483647;
    QTest::newRow("one past it") << QByteArray("2147483648\n") << 0;
    // Narrowed to 32 bits without a check, this would come out as process 1.
    QTest::newRow("2^32 + 1, not process 1") << QByteArray("4294967297\n") << 0;
    QTest::newRow("negative") << QByteArray("-5\n") << 0;
    QTest::newRow("binary zero") << QByteArray("\0\0\0\0", 4) << 0;
    // The leading 42 must not be taken for a number when something else follows it on the line.
    QTest::newRow("digits then junk") << QByteArray("42x\n") << 0;
}

void TestPortLocks::pidInLockFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, pid);
    QString problem;
    QCOMPARE(int(PortHolders::pidInLockFile(content, &problem)), pid);
    // The two results must agree: a problem is given exactly when no process number is.
    QCOMPARE(problem.isEmpty(), pid != 0);
}

// Runs without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(TestPortLocks)
#include "tst_portlocks.moc"

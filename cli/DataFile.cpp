/*
 * Moves a whole image between memory and a regular file or a standard stream, refusing names that
 * lead to anything else. read and readAll share readUpTo and ask it for one byte beyond their
 * limit, so that a longer input shows without being read to its end. Writing takes openForWriting,
 * then write, with abandon for the failures; an existing file keeps its contents until write
 * begins. m_fd holds the descriptor in use, and m_created records that the file is this object's
 * own and may be removed.
 */
#include "DataFile.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
// The name is UTF-8 here, as main takes it from the wide command line.
#define QZ_OPEN(name, flags, ...) _wopen(reinterpret_cast<const wchar_t *>(QString::fromUtf8(name).utf16()), (flags) | _O_BINARY, ##__VA_ARGS__)
#define QZ_STAT(name, st) _wstat64(reinterpret_cast<const wchar_t *>(QString::fromUtf8(name).utf16()), st)
#define QZ_FSTAT _fstat64
using StatBuf = struct _stat64;
#define QZ_UNLINK(name) _wunlink(reinterpret_cast<const wchar_t *>(QString::fromUtf8(name).utf16()))
#define QZ_TRUNCATE(fd) _chsize_s(fd, 0)
// Zero stands in for flags that Windows lacks, so the same expressions work on both systems.
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define O_CLOEXEC 0
#else
#define QZ_OPEN(name, flags, ...) ::open(name, flags, ##__VA_ARGS__)
#define QZ_STAT(name, st) ::stat(name, st)
#define QZ_FSTAT ::fstat
using StatBuf = struct stat;
#define QZ_UNLINK(name) ::unlink(name)
#define QZ_TRUNCATE(fd) ::ftruncate(fd, 0)
#endif

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool isRegular(const StatBuf &st)
{
    return (st.st_mode & S_IFMT) == S_IFREG;
}

} // namespace

DataFile::DataFile(const QByteArray &name) : m_name(name) {}

DataFile::~DataFile()
{
    // Descriptors 0 to 2 belong to the process and stay open. A file created but not finished is
    // left on disk here; removing it takes abandon.
    if (m_fd > 2)
        ::close(m_fd);
}

QString DataFile::displayName() const
{
    // The name alone does not tell the direction: openForWriting sets m_fd to 1, and otherwise the
    // input is meant.
    if (isStandard())
        return m_fd == 1 ? QStringLiteral("the standard output") : QStringLiteral("the standard input");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(m_name);
    if (!utf8.hasError())
        return text;
    // Once one sequence is not UTF-8, each byte from 0x80 up is shown as an escape, so the letter
    // a and the byte 0xff give a\xff.
    QString shown;
    for (const char c : m_name) {
        const auto b = quint8(c);
        shown += b < 0x80 ? QString(QChar(b)) : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

DataFile::Result DataFile::read(int size, QByteArray *image, QString *error, const std::function<bool()> &stop)
{
    // One byte more than the memory holds tells a longer file.
    const Result r = readUpTo(size + 1, image, error, stop);
    // With size 256, a 300-byte file stops at 257 bytes and is reported as "more than 256", while
    // a 200-byte one is reported as 200. size must stay below INT_MAX for the extra byte.
    if (r == Result::Ok && image->size() != size) {
        *error = QStringLiteral("%1 is %2 bytes; the memory holds %3 (--size)")
                         .arg(displayName(), image->size() > size ? QStringLiteral("more than %1").arg(size) : QString::number(image->size()),
                              QString::number(size));
        return Result::Refused;
    }
    return r;
}

DataFile::Result DataFile::readAll(int limit, QByteArray *data, QString *error, const std::function<bool()> &stop)
{
    const Result r = readUpTo(limit + 1, data, error, stop);
    // A shorter or empty input is fine here; only the extra byte refuses it.
    if (r == Result::Ok && data->size() > limit) {
        *error = QStringLiteral("%1 is more than %2 bytes").arg(displayName(), QString::number(limit));
        return Result::Refused;
    }
    return r;
}

DataFile::Result DataFile::readUpTo(int limit, QByteArray *image, QString *error, const std::function<bool()> &stop)
{
    int fd = 0;
    if (isStandard()) {
        m_fd = 0;
    } else {
        StatBuf st{};
        if (QZ_STAT(m_name.constData(), &st) != 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(displayName(), systemError(errno));
            return Result::Refused;
        }
        // Checked by name before the open, since opening a device or a FIFO can itself have
        // effects.
        if (!isRegular(st)) {
            *error = QStringLiteral("%1 is not a regular file (a file, or - for the standard input)").arg(displayName());
            return Result::Refused;
        }
        // Not blocking: what was a file a moment ago may be a FIFO now.
        fd = QZ_OPEN(m_name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Checked again on the descriptor, which a later change of the name cannot swap. EINVAL
        // fills in when the open itself worked, as errno may then say nothing useful.
        if (fd < 0 || QZ_FSTAT(fd, &st) != 0 || !isRegular(st)) {
            *error = QStringLiteral("cannot read %1: %2").arg(displayName(), systemError(fd < 0 ? errno : EINVAL));
            if (fd >= 0)
                ::close(fd);
            return Result::Refused;
        }
        m_fd = fd;
    }
    image->resize(limit);
    qsizetype got = 0;
    // A pipe may hand over less than asked, so reading goes on until the buffer is full or the
    // input ends. Only Ok cuts image to the bytes read.
    while (got < image->size()) {
        const auto n = ::read(fd, image->data() + got, unsigned(image->size() - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n == 0)
            break;
        // stop is asked only after a signal has broken the read; without a stop, or when it says
        // no, the read goes on.
        if (errno == EINTR) {
            if (stop && stop())
                return Result::Interrupted;
            continue;
        }
        *error = QStringLiteral("cannot read %1: %2").arg(displayName(), systemError(errno));
        return Result::Refused;
    }
    image->resize(got);
    return Result::Ok;
}

bool DataFile::openForWriting(QString *error)
{
    if (isStandard()) {
        m_fd = 1;
        return true;
    }
    StatBuf st{};
    if (QZ_STAT(m_name.constData(), &st) == 0) {
        if (!isRegular(st)) {
            *error = QStringLiteral("%1 is not a regular file (a file, or - for the standard output)").arg(displayName());
            return false;
        }
        // Opened without O_TRUNC, so a failure before write leaves the old contents in place.
        m_fd = QZ_OPEN(m_name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else if (errno == ENOENT) {
        // O_EXCL fails if the file has appeared since the stat, so m_created is true only for a
        // file made here.
        m_fd = QZ_OPEN(m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        m_created = m_fd >= 0;
    }
    // The message is built before abandon runs, whose close could change errno.
    if (m_fd < 0 || QZ_FSTAT(m_fd, &st) != 0 || !isRegular(st)) {
        *error = QStringLiteral("cannot write %1: %2").arg(displayName(), systemError(m_fd < 0 ? errno : EINVAL));
        abandon();
        return false;
    }
    return true;
}

bool DataFile::write(const QByteArray &image, QString *error)
{
    // A standard stream may be a pipe, which cannot be cut, so it is written from where it stands.
    if (!isStandard() && QZ_TRUNCATE(m_fd) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(displayName(), systemError(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < image.size()) {
        const auto n = ::write(m_fd, image.constData() + done, unsigned(image.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would loop forever, so it counts as EIO.
        if (n <= 0) {
            *error = QStringLiteral("cannot write %1: %2 (%3 of %4 bytes written)")
                             .arg(displayName(),
                                  systemError(n < 0 ? errno : EIO), QString::number(done), QString::number(image.size()));
            return false;
        }
        done += n;
    }
    if (!isStandard()) {
        // m_fd is cleared before the close, so that neither abandon nor the destructor closes the
        // number again, even when close fails. Its result counts because some file systems report
        // a failed write only then.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) {
            *error = QStringLiteral("cannot write %1: %2").arg(displayName(), systemError(errno));
            return false;
        }
    }
    return true;
}

// For failures only: m_created stays set after write, so calling this after a success would delete
// the new file. The close comes before the unlink because Windows does not remove a file opened
// this way. A file that existed before is kept.
void DataFile::abandon()
{
    if (m_fd > 2)
        ::close(m_fd);
    m_fd = -1;
    if (m_created)
        QZ_UNLINK(m_name.constData());
    m_created = false;
}

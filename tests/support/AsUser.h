#pragma once

// Running as an ordinary user in the group dialout, as an engineer at the
// bench does: run as root, a suite sees nothing of what the kernel refuses
// only to others (a tty's exclusive mode keeps out all but CAP_SYS_ADMIN).

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AsUser {

// The user a suite run as root becomes: nobody, in the group dialout.
constexpr uid_t kUser = 65534;

inline gid_t dialoutGid()
{
    const group *g = ::getgrnam("dialout");
    return g ? g->gr_gid : gid_t(20);
}

inline bool runAsRoot()
{
    return ::geteuid() == 0;
}

inline bool inDialout()
{
    const gid_t dialout = dialoutGid();
    if (::getegid() == dialout)
        return true;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] == dialout)
            return true;
    }
    return false;
}

// A serial device as the system sets one up, root:dialout 0660; run by a
// user outside dialout, the device stays as that user's own.
inline bool prepareDevice(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    if (runAsRoot())
        return ::chown(path.constData(), 0, dialoutGid()) == 0 && ::chmod(path.constData(), 0660) == 0;
    if (inDialout())
        return ::chown(path.constData(), uid_t(-1), dialoutGid()) == 0 && ::chmod(path.constData(), 0660) == 0;
    return true;
}

// A program the user may run: run as root, a copy in dir, for the build
// folder may be one that only root can enter.
inline QString reachable(const QTemporaryDir &dir, const QString &program)
{
    if (!runAsRoot())
        return program;
    const QString copy = dir.filePath(QFileInfo(program).fileName());
    if (!QFile::exists(copy))
        QFile::copy(program, copy);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    return copy;
}

// program and arguments as that user runs them: through setpriv when the
// suite runs as root, unchanged when it runs as an ordinary user already.
inline QStringList command(const QString &program, const QStringList &arguments)
{
    if (!runAsRoot())
        return QStringList{program} + arguments;
    const QString gid = QString::number(dialoutGid());
    return QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(kUser),
                       QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--groups=%1").arg(gid),
                       QStringLiteral("--")}
            + QStringList{program} + arguments;
}

// This process as that user while it lives (effective ids only, so it can
// become root again; an effective uid other than 0 has no capabilities).
class Scope
{
public:
    Scope()
    {
        if (!runAsRoot()) {
            m_ok = true;
            return;
        }
        m_gid = ::getegid();
        m_dropped = true;
        m_ok = ::setegid(dialoutGid()) == 0 && ::seteuid(kUser) == 0;
    }
    ~Scope()
    {
        if (m_dropped) {
            [[maybe_unused]] const int u = ::seteuid(0);
            [[maybe_unused]] const int g = ::setegid(m_gid);
        }
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    bool ok() const { return m_ok && (!m_dropped || ::geteuid() == kUser); }

private:
    bool m_ok = false;
    bool m_dropped = false;
    gid_t m_gid = 0;
};

} // namespace AsUser

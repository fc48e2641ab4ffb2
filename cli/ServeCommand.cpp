// The serve command: the adapter as /dev/i2c-N until Ctrl+C or SIGTERM.
#include "BusServer.h"
#include "Tool.h"

#include "platform/CommControl.h"

#include <grp.h>

// The group, the port and the bus number are settled before openSession() opens the link, so a
// failure in one of them returns with session still null and run() has nothing to close.
int Tool::serve(const QStringList &args)
{
    if (!args.isEmpty()) {
        err(QStringLiteral("serve takes no arguments (\"%1\")").arg(args.first()));
        return Quarvzt::kExitUsage;
    }
    // Stays -1 when the default group does not exist, which leaves the node to root; a missing
    // group is an error only when --group was given.
    int gid = -1;
    if (const struct group *g = ::getgrnam(o.group.toLocal8Bit().constData())) {
        gid = int(g->gr_gid);
    } else if (o.given.contains(QStringLiteral("--group"))) {
        err(QStringLiteral("--group: there is no group %1").arg(o.group));
        return Quarvzt::kExitUsage;
    }
    int code = Quarvzt::kExitInterrupted;
    {
        // The inner block destroys the server before session->close() below, because start() hands
        // it the session by reference. The exit code is declared outside so that it outlives the
        // block.
        BusServer server;
        QObject::connect(&server, &BusServer::said, &server, [](const QString &line) { err(line); });
        QString error;
        // A port refused at once makes no bus.
        if (!portChoice())
            return m_lastExit;
        // Nothing is sent to the adapter for a bus that cannot be made.
        if (!server.reserve(o.bus, BusServer::Places(), &error)) {
            err(QStringLiteral("serve: ") + error);
            return Quarvzt::kExitPort;
        }
        if (!openSession())
            return m_lastExit;
        // The callback opens the link again with the port number and own address that
        // openSession() saved in m_portNumber and m_own8.
        if (!server.start(*session, [this] { return session->open(m_portNumber, m_own8); }, gid, &error)) {
            err(QStringLiteral("serve: ") + error);
            session->close();
            return Quarvzt::kExitPort;
        }
        const QString access = gid >= 0 ? QStringLiteral("group %1, mode 0660").arg(o.group)
                                         : QStringLiteral("root's alone: there is no group %1").arg(o.group);
        err(QStringLiteral("serve: %1 is the bus of the adapter on %2 (%3), until Ctrl+C or SIGTERM")
                    .arg(server.node(), session->port()->portName(), access));
        if (!server.serve(interrupted)) {
            err(QStringLiteral("serve: the kernel ended %1").arg(server.node()));
            code = Quarvzt::kExitPort;
        }
    }
    session->close();
    if (code == Quarvzt::kExitInterrupted)
        err(QStringLiteral("serve: interrupted; the bus is gone and the link closed"));
    return code;
}

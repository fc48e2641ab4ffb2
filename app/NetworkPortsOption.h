#pragma once

#include "platform/CommControl.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

#ifdef QUARVZT_RFC2217
#include "platform/RoutedCommControl.h"
#endif

// --port N=rfc2217://HOST:PORT of the window's programs: Comm Port N leads
// to a serial port that ser2net or another RFC 2217 server offers across the
// network, every other number where it did. The window stays as it is.
class NetworkPortsOption
{
public:
    void addTo(QCommandLineParser &parser)
    {
#ifdef QUARVZT_RFC2217
        parser.addOption(m_option);
#else
        Q_UNUSED(parser);
#endif
    }

    // After the parse: local, or local behind the routes given; null, said,
    // when one is not valid.
    std::unique_ptr<CommControl> apply(const QCommandLineParser &parser, std::unique_ptr<CommControl> local,
                                       const char *program)
    {
#ifdef QUARVZT_RFC2217
        RoutedCommControl::Routes routes;
        for (const QString &text : parser.values(m_option)) {
            QString error;
            const auto route = RoutedCommControl::parseRoute(text, &error);
            if (!route) {
                std::fprintf(stderr, "%s: --port: %s\n", program, qPrintable(error));
                return nullptr;
            }
            routes[route->first] = route->second;
        }
        if (!routes.empty())
            return std::make_unique<RoutedCommControl>(std::move(local), routes);
#else
        Q_UNUSED(parser);
        Q_UNUSED(program);
#endif
        return local;
    }

private:
#ifdef QUARVZT_RFC2217
    QCommandLineOption m_option{QStringLiteral("port"),
                                QStringLiteral("Make Comm Port N the serial port that ser2net (or another RFC 2217 "
                                               "server) offers at rfc2217://HOST:PORT. Repeat it for more numbers."),
                                QStringLiteral("N=rfc2217://HOST:PORT")};
#endif
};

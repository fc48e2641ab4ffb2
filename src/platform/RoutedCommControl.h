#pragma once

#include "CommControl.h"
#include "Rfc2217CommControl.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>

// Comm Port numbers that lead across the network: a routed number opens its
// rfc2217:// port, every other number the local control. The owner sees one
// control whatever the number leads to.
class RoutedCommControl : public CommControl
{
    Q_OBJECT
public:
    using Routes = std::map<int, Rfc2217CommControl::Address>;
    // "N=rfc2217://HOST:PORT": Comm Port N (1 to 99) and the port it leads
    // to; empty, with the reason, otherwise.
    static std::optional<std::pair<int, Rfc2217CommControl::Address>> parseRoute(const QString &text, QString *error);

    RoutedCommControl(std::unique_ptr<CommControl> local, const Routes &routes, QObject *parent = nullptr);
    ~RoutedCommControl() override;

    bool PortOpen() const override;
    bool setPortOpen(bool open) override;
    void Output(const QByteArray &text) override;
    int readyAllowanceMs() const override;

protected:
    qint64 unsentBytes() const override;
    bool applyLineSettings() override;

private:
    CommControl *ledTo() const; // the control that CommPort() leads to
    void follow(CommControl *port);

    std::unique_ptr<CommControl> m_local;
    std::map<int, std::unique_ptr<Rfc2217CommControl>> m_routed;
    CommControl *m_active = nullptr; // the one opened last
};

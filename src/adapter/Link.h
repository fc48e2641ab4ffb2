#pragma once

#include "Answer.h"
#include "ResponseReceiver.h"

#include <QObject>

#include <memory>

class CommControl;
class DeadlineTimer;

namespace Quarvzt {

// A link to the adapter over one serial control: the open sequence with its
// reset pause, the commands, and the adapter's answers as they complete.
// Everything runs on the owner's thread, from its event loop; nothing waits.
class Link : public QObject
{
    Q_OBJECT
public:
    // The adapter needs this long after the reset command before it listens.
    static constexpr int kResetPauseMs = 20;

    explicit Link(std::unique_ptr<CommControl> port, QObject *parent = nullptr);
    // Releases the port and sends nothing.
    ~Link() override;

    CommControl *port() const { return m_port.get(); }
    const ResponseReceiver &receiver() const { return m_receiver; }

    // Opens Comm Port portNumber (closing it first if it is open) at the
    // adapter's line settings and sends the reset; the own address and the
    // open-link command follow kResetPauseMs after the reset has left
    // (openSent).
    // False when the port cannot be opened: openError() says why.
    bool open(int portNumber, const QByteArray &ownAddress);
    QString openError() const;
    // The open sequence again on the open port (the reset, then the own
    // address and the open-link command): the adapter forgets whatever it
    // was doing, so nothing it was still to answer arrives after its /OCC.
    void reopen();
    bool isOpen() const;
    int portNumber() const;
    // Releases the port; an open sequence under way ends with it.
    void closePort();
    // Whether the reset pause of an open sequence is running.
    bool isResetting() const;

    void sendCloseLink();
    void sendDestination(const QByteArray &address);
    void sendMasterTx(const QByteArray &data);
    void sendMasterTxRx(const QByteArray &data);
    void sendMasterRx(const QByteArray &bytesToRead);
    void sendSlaveTx(const QByteArray &data);

signals:
    // A line from the adapter; completedNs is when its CR was read.
    void answered(const Quarvzt::Answer &answer, qint64 completedNs);
    // The own address and the open-link command have gone out.
    void openSent();
    // The device went away; the port is closed now.
    void portLost(const QString &device, const QString &reason);
    // An open that had begun could not be completed; openError() says why.
    void openFailed();
    // The line was held so long that commands were dropped.
    void outputDropped(int count);

private:
    void received(const QByteArray &bytes);
    void resetPassed();

    std::unique_ptr<CommControl> m_port;
    ResponseReceiver m_receiver;
    DeadlineTimer *m_resetPause;
    bool m_awaitingReset = false; // the reset is on its way out
    QByteArray m_ownAddress;
};

} // namespace Quarvzt

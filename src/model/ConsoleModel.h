#pragma once

#include "adapter/Answer.h"
#include "adapter/Link.h"
#include "adapter/Recording.h"
#include "adapter/ResponseReceiver.h"
#include "platform/DeadlineTimer.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>

class CommControl;

namespace Quarvzt {

struct MasterOperation;

// The waits of the three timers. The console runs on these defaults; tests
// that only count ticks shorten them.
struct ConsoleTiming
{
    int watchDogMs = 5000;
    int retryMs = 500;
    int autoRepeatMs = 25;
};

// The console without its window: what the operator has entered, which
// operation runs, which controls may be used, the two display lines and the
// timers; the operator's actions are its methods, and its reaction to each of
// the adapter's answers is a row of ConsoleReactions.h. A window shows its
// state and passes the operator's actions on; a program without a window can
// drive it alike.
class ConsoleModel : public QObject
{
    Q_OBJECT
public:
    enum class Entry { ComPort, OwnAddress, Destination, BytesToRead, MasterTxData, SlaveTxData };
    enum class Control { Open, MasterTx, MasterRx, MasterTxRx, Close };
    enum class Operation { MasterTx, MasterRx, MasterTxRx };
    static constexpr int kEntryCount = 6;
    static constexpr int kControlCount = 5;
    static constexpr int kOperationCount = 3;

    explicit ConsoleModel(std::unique_ptr<CommControl> port, ConsoleTiming timing = ConsoleTiming(),
                          QObject *parent = nullptr);
    ~ConsoleModel() override;

    void setEntry(Entry entry, const QString &text) { m_entries[size_t(entry)] = text; }
    QString entry(Entry entry) const { return m_entries[size_t(entry)]; }
    void setAutoRepeat(bool on) { m_autoRepeat = on; }
    bool autoRepeat() const { return m_autoRepeat; }

    bool isEnabled(Control control) const { return m_enabled[size_t(control)]; }
    // The operation the adapter's answers belong to (and Auto Repeat runs
    // again): at most one is active.
    bool isActive(Operation operation) const { return m_active[size_t(operation)]; }
    QString status() const { return m_status; }
    QString data() const { return m_data; }

    const Link &link() const { return *m_link; }
    const ResponseReceiver &receiver() const;
    // The timers, whose ticks are the console's own actions.
    DeadlineTimer &watchDogTimer() const { return *m_watchDog; }
    DeadlineTimer &retryTimer() const { return *m_retry; }
    DeadlineTimer &autoRepeatTimer() const { return *m_autoRepeatTimer; }

    // The operator's actions. Each runs whether its control is enabled or not,
    // as a press in code does.
    void open();
    void close();
    void masterTx();
    void masterRx();
    void masterTxRx();

signals:
    // Raised for every change of a control, in the order the console makes them.
    void enabledChanged(Quarvzt::ConsoleModel::Control control, bool enabled);
    // Each time a text is put on a line, also the same text again.
    void statusShown(const QString &text);
    void dataShown(const QString &text);
    // A message for the operator; the console goes on once it has been seen,
    // so a window shows it modally from a direct connection.
    void messageRaised(const QString &text);
    // Each master operation as it ends (with the status line it leaves), what
    // other masters did to our own address, the link opened and the port
    // lost: what a recording keeps.
    void recorded(const Quarvzt::BusRecord &record);

private:
    void setEnabled(Control control, bool enabled);
    void setFourButtons(bool enabled);
    void resetOpButtons();
    void showStatus(const QString &text);
    void showData(const QString &text);
    void message(const QString &text);
    void run(const MasterOperation &op);
    void repeatOrHandBack();
    void watchDogExpired();
    void answered(const Answer &answer, qint64 completedNs);
    void portLost(const QString &device);
    void openFailed();
    void outputDropped(int count);
    QByteArray argument(Entry entry) const;
    void record(const Answer &answer, qint64 completedNs);
    // note: how it ended when not ok; the status line when empty.
    void endOperation(bool ok, bool notAcknowledged, qint64 endNs, const QByteArray &read = QByteArray(),
                      const QString &note = QString());

    // As the console starts: Comm Port 1, own address 6E, the expander at 4E.
    std::array<QString, kEntryCount> m_entries{QStringLiteral("1"),  QStringLiteral("6E"),
                                               QStringLiteral("4E"), QStringLiteral("1"),
                                               QStringLiteral("~00~01~02"), QStringLiteral("~00~01~02")};
    std::array<bool, kControlCount> m_enabled{true, false, false, false, false};
    std::array<bool, kOperationCount> m_active{};
    bool m_autoRepeat = false;
    QString m_status = QStringLiteral("<<Quarv/ZT Link Closed>>");
    QString m_statusBeforeOpen; // shown again when an open that had begun fails
    QString m_data;
    // An operator facing a silent adapter needs one time-out box, not one per
    // wait that ran out while it was open.
    bool m_timeOutShown = false;

    std::unique_ptr<Link> m_link;
    BusRecord m_operation; // the one under way, as sent
    bool m_operating = false;
    DeadlineTimer *m_watchDog;
    DeadlineTimer *m_retry;
    DeadlineTimer *m_autoRepeatTimer;
};

} // namespace Quarvzt

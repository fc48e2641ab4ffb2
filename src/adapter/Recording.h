#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace Quarvzt {

// One thing that happened on the bus, as a recording keeps it. Addresses are
// the adapter's 8-bit form; times are the steady clock's (DeadlineTimer).
struct BusRecord
{
    enum class Kind {
        Write,         // a master transmit
        Read,          // a master receive
        WriteRead,     // a transmit then a receive after a repeated start
        SlaveReceive,  // another master wrote to our own address
        GeneralCall,   // another master wrote to address 0
        SlaveTransmit, // another master read from our own address: the bytes answered
        PortLost,
        PortOpened,
    };
    Kind kind = Kind::Write;
    quint8 address8 = 0;
    QByteArray wrote;
    QByteArray read;
    bool ok = true;
    bool notAcknowledged = false; // no device acknowledged the address
    QString note;                 // how it ended when not ok, or what happened to the port
    qint64 startNs = 0;
    qint64 endNs = 0;
};

// A file that a standard tool opens, written as things happen: by its name's
// extension a pcapng capture (.pcapng, Linux's I2C link type, for Wireshark
// and tshark) or a value change dump of SCL and SDA (.vcd, for sigrok and
// PulseView). Each record goes to the file whole, at once, so that a reader
// can open it while it grows and after a crash; a write that fails (a full
// disk) ends the recording, the file cut back to its last whole record.
class Recording
{
public:
    // Nothing, with the reason, when the name has no known extension or the
    // file cannot be made.
    // file cannot be made (then systemErrno is what the system said, else 0).
    static std::unique_ptr<Recording> create(const QString &path, QString *error, int *systemErrno = nullptr);
    virtual ~Recording();

    // True when this record ended the recording (its write failed); the
    // records after it are dropped.
    bool add(const BusRecord &record);
    QString path() const { return m_file.fileName(); }
    // Whether a write failed, which ended the recording; then what the system said.
    bool failed() const { return m_failed; }
    QString error() const { return m_error; }
    int errorNumber() const { return m_errno; }
    qint64 records() const { return m_records; }

protected:
    Recording() = default;
    // The bytes that begin the file, and those of one record.
    virtual QByteArray header() = 0;
    virtual QByteArray encode(const BusRecord &record) = 0;

private:
    bool put(const QByteArray &bytes);

    QFile m_file;
    qint64 m_whole = 0; // the size up to the last whole record
    qint64 m_records = 0;
    bool m_failed = false;
    QString m_error;
    int m_errno = 0;
};

} // namespace Quarvzt

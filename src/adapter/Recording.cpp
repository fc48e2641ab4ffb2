#include "Recording.h"

#include "platform/DeadlineTimer.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

namespace Quarvzt {

namespace {

// pcapng (the IETF draft "PCAP Next Generation Dump File Format"), written in
// the machine's own byte order as the format allows.
class Pcapng : public Recording
{
public:
    Pcapng()
    {
        using namespace std::chrono;
        m_wallNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
        m_steadyNs = DeadlineTimer::nowNs();
    }

private:
    static constexpr quint32 kSectionHeader = 0x0A0D0D0A;
    static constexpr quint32 kInterface = 1;
    static constexpr quint32 kEnhancedPacket = 6;
    static constexpr quint16 kLinkTypeI2cLinux = 209;
    // Linux's I2C pseudo-header: the bus number, bit 7 for an event.
    static constexpr quint8 kEventBus = 0x80;
    static constexpr quint32 kFlagRead = 0x1;
    static constexpr quint32 kEventAttached = 0x10; // "attached to an I2C bus"
    static constexpr quint32 kEventDetached = 0x20; // "detached from an I2C bus"

    template <typename T>
    static void put(QByteArray &out, T value)
    {
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    static void pad(QByteArray &out)
    {
        out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
    }
    static void option(QByteArray &out, quint16 code, const QByteArray &value)
    {
        put(out, code);
        put(out, quint16(value.size()));
        out += value;
        pad(out);
    }
    static QByteArray block(quint32 type, QByteArray body)
    {
        pad(body);
        QByteArray out;
        const quint32 length = quint32(body.size() + 12);
        put(out, type);
        put(out, length);
        out += body;
        put(out, length);
        return out;
    }

    QByteArray header() override
    {
        QByteArray shb;
        put(shb, quint32(0x1A2B3C4D));
        put(shb, quint16(1));
        put(shb, quint16(0));
        put(shb, qint64(-1)); // the section's length is not known
        option(shb, 4, "quarvzt-console"); // shb_userappl
        option(shb, 0, QByteArray());
        QByteArray idb;
        put(idb, kLinkTypeI2cLinux);
        put(idb, quint16(0));
        put(idb, quint32(0)); // no limit on a packet's length
        option(idb, 2, "Quarv/ZT");     // if_name
        option(idb, 9, QByteArray(1, char(9))); // if_tsresol: nanoseconds
        option(idb, 0, QByteArray());
        return block(kSectionHeader, shb) + block(kInterface, idb);
    }

    QByteArray packet(qint64 atNs, const QByteArray &data, const QString &comment)
    {
        const quint64 ns = quint64(m_wallNs + (atNs - m_steadyNs));
        QByteArray epb;
        put(epb, quint32(0));
        put(epb, quint32(ns >> 32));
        put(epb, quint32(ns & 0xffffffffu));
        put(epb, quint32(data.size()));
        put(epb, quint32(data.size()));
        epb += data;
        pad(epb);
        if (!comment.isEmpty()) {
            option(epb, 1, comment.toUtf8()); // opt_comment
            option(epb, 0, QByteArray());
        }
        return block(kEnhancedPacket, epb);
    }

    static QByteArray transfer(quint8 address8, bool read, const QByteArray &bytes)
    {
        QByteArray d(1, '\0');
        put(d, qToBigEndian(read ? kFlagRead : 0u));
        d += char(address8 | (read ? 1 : 0));
        return d + bytes;
    }

    static QByteArray event(quint32 flags)
    {
        QByteArray d(1, char(kEventBus));
        put(d, qToBigEndian(flags));
        return d;
    }

    QByteArray encode(const BusRecord &r) override
    {
        using K = BusRecord::Kind;
        const QString note = r.ok ? QString() : r.note;
        switch (r.kind) {
        case K::Write:
        case K::SlaveReceive:
        case K::GeneralCall:
            return packet(r.startNs, transfer(r.address8, false, r.wrote), note);
        case K::Read:
        case K::SlaveTransmit:
            return packet(r.startNs, transfer(r.address8, true, r.read), note);
        case K::WriteRead:
            if (!r.ok)
                return packet(r.startNs, transfer(r.address8, false, r.wrote), note + QStringLiteral(" (a write then a read)"));
            return packet(r.startNs, transfer(r.address8, false, r.wrote), QString())
                    + packet(r.endNs, transfer(r.address8, true, r.read), QString());
        case K::PortLost: return packet(r.startNs, event(kEventDetached), r.note);
        case K::PortOpened: return packet(r.startNs, event(kEventAttached), r.note);
        }
        return QByteArray();
    }

    qint64 m_wallNs = 0;
    qint64 m_steadyNs = 0;
};

// A value change dump of the two lines, drawn as a master at a nominal
// 100 kHz would drive them: 10 us a bit. The gaps between transactions are
// the real ones, cut to kMaxGapUs. Operations that ended in another way than
// done or not acknowledged (busy, a bus error, no answer) and the port's
// events are not drawn: what they did on the lines is not known.
class Vcd : public Recording
{
    static constexpr qint64 kBitUs = 10;
    static constexpr qint64 kMinGapUs = 20;
    static constexpr qint64 kMaxGapUs = 1000;

    QByteArray header() override
    {
        return "$version quarvzt-console $end\n"
               "$comment SCL and SDA of the Quarv/ZT's bus, drawn from its transactions at a nominal 100 kHz; "
               "the gaps between them are the real ones up to 1 ms $end\n"
               "$timescale 1 us $end\n"
               "$scope module i2c $end\n"
               "$var wire 1 ! scl $end\n"
               "$var wire 1 \" sda $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n1!\n1\"\n";
    }

    // A line's change at a moment after the last one.
    void set(QByteArray &out, bool scl, int value, qint64 at)
    {
        int &line = scl ? m_scl : m_sda;
        if (line == value)
            return;
        line = value;
        if (at != m_written) {
            out += '#' + QByteArray::number(at) + '\n';
            m_written = at;
        }
        out += QByteArray::number(value) + (scl ? "!\n" : "\"\n");
    }
    void start(QByteArray &out, bool repeated = false)
    {
        if (repeated) { // SDA up while SCL is low, then SCL up
            set(out, false, 1, m_t);
            set(out, true, 1, m_t + 3);
            m_t += 6;
        }
        set(out, false, 0, m_t);
        set(out, true, 0, m_t + 4);
        m_t += 4;
    }
    void bit(QByteArray &out, int value)
    {
        set(out, false, value, m_t + 1);
        set(out, true, 1, m_t + 3);
        set(out, true, 0, m_t + 8);
        m_t += kBitUs;
    }
    void byte(QByteArray &out, quint8 value, bool acknowledged)
    {
        for (int i = 7; i >= 0; --i)
            bit(out, (value >> i) & 1);
        bit(out, acknowledged ? 0 : 1);
    }
    void stop(QByteArray &out)
    {
        set(out, false, 0, m_t + 1);
        set(out, true, 1, m_t + 3);
        set(out, false, 1, m_t + 6);
        m_t += 6;
    }
    // The bytes a master reads: each acknowledged but the last.
    void received(QByteArray &out, const QByteArray &bytes)
    {
        for (qsizetype i = 0; i < bytes.size(); ++i)
            byte(out, quint8(bytes[i]), i + 1 < bytes.size());
    }

    QByteArray encode(const BusRecord &r) override
    {
        using K = BusRecord::Kind;
        QByteArray out;
        if (m_lastNs > 0)
            m_t += std::clamp((r.startNs - m_lastNs) / 1000, kMinGapUs, kMaxGapUs);
        m_lastNs = std::max(r.endNs, r.startNs);
        // Only what is known to have been on the lines: sigrok's reader takes
        // no comments after the header, so the rest is not drawn.
        if (!(r.ok || r.notAcknowledged) || r.kind == K::PortLost || r.kind == K::PortOpened)
            return out;
        const bool reading = r.kind == K::Read || r.kind == K::SlaveTransmit;
        start(out);
        byte(out, quint8(r.address8 | (reading ? 1 : 0)), !r.notAcknowledged);
        if (!r.notAcknowledged) {
            if (reading) {
                received(out, r.read);
            } else {
                for (const char b : r.wrote)
                    byte(out, quint8(b), true);
                if (r.kind == K::WriteRead) {
                    start(out, true);
                    byte(out, quint8(r.address8 | 1), true);
                    received(out, r.read);
                }
            }
        }
        stop(out);
        // The lines idle a bit's time after the stop, so that a reader has
        // samples after its last edge.
        m_written = m_t + kBitUs;
        out += '#' + QByteArray::number(m_written) + '\n';
        return out;
    }

    qint64 m_t = kMinGapUs; // idle before the first
    qint64 m_written = 0;
    qint64 m_lastNs = 0;
    int m_scl = 1;
    int m_sda = 1;
};

} // namespace

std::unique_ptr<Recording> Recording::create(const QString &path, QString *error, int *systemErrno)
{
    if (systemErrno)
        *systemErrno = 0;
    std::unique_ptr<Recording> r;
    if (path.endsWith(QLatin1String(".pcapng"), Qt::CaseInsensitive))
        r = std::make_unique<Pcapng>();
    else if (path.endsWith(QLatin1String(".vcd"), Qt::CaseInsensitive))
        r = std::make_unique<Vcd>();
    if (!r) {
        *error = QStringLiteral("%1: a recording is a .pcapng (for Wireshark) or a .vcd (for sigrok)").arg(path);
        return nullptr;
    }
    r->m_file.setFileName(path);
    errno = 0;
    if (!r->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, r->m_file.errorString());
        if (systemErrno)
            *systemErrno = errno ? errno : EIO;
        return nullptr;
    }
    if (!r->put(r->header())) {
        *error = r->m_error;
        if (systemErrno)
            *systemErrno = r->m_errno;
        return nullptr;
    }
    return r;
}

Recording::~Recording() = default;

bool Recording::add(const BusRecord &record)
{
    if (m_failed)
        return false;
    if (!put(encode(record)))
        return true;
    ++m_records;
    return false;
}

bool Recording::put(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    errno = 0;
    if (m_file.write(bytes) == bytes.size() && m_file.flush()) {
        m_whole += bytes.size();
        return true;
    }
    m_errno = errno ? errno : EIO;
    m_failed = true;
    m_error = QStringLiteral("the recording %1 stopped after %2 records: %3")
                      .arg(m_file.fileName())
                      .arg(m_records)
                      .arg(QString::fromLocal8Bit(std::strerror(m_errno)));
    // Whole records only: a reader stops cleanly at the end.
    m_file.resize(m_whole);
    m_file.close();
    return false;
}

} // namespace Quarvzt

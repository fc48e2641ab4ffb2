// Linux's i2c-dev requests on a session with the simulated adapter: each SMBus
// command and I2C_RDWR shape becomes the operations the kernel would make of
// it, or is refused before anything is sent; the outcomes come back as the
// kernel's adapters give them.
#include "SimulatedPort.h"
#include "scripting/I2cDev.h"

#include <QtTest>

#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <memory>

using Quarvzt::I2cDev;
using Quarvzt::Outcome;
using Quarvzt::Session;

Q_DECLARE_METATYPE(std::vector<I2cDev::Message>)

namespace {

// Lower-case digits without separators, the way the tables spell their expected bytes. No bytes
// give an empty string, which is why the expected line of a plain write ends in "-> " with nothing
// behind it.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// "w50:10,11" a write of those bytes to 0x50, "r50:4" a read of 4, a
// trailing "+0x10" adds flags.
std::vector<I2cDev::Message> messages(const QString &shape)
{
    std::vector<I2cDev::Message> list;
    // Empty parts are dropped so that a trailing space adds no message: "r50:1 " repeated 43 times
    // gives 43 messages, not 44.
    for (const QString &word : shape.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        I2cDev::Message m;
        QString body = word.mid(1);
        // The suffix has to go before the body is split, or a read's length would be the text
        // "1+0x10", which toUInt() turns into 0. Base 0 lets the prefix choose the base, so "0x10"
        // is 16.
        const qsizetype plus = body.indexOf(QLatin1Char('+'));
        if (plus >= 0) {
            m.flags = quint16(body.mid(plus + 1).toUInt(nullptr, 0));
            body.truncate(plus);
        }
        const QStringList fields = body.split(QLatin1Char(':'));
        // Addresses are hex without a prefix, lengths are decimal: "r50:100" reads 100 bytes from
        // 0x50.
        m.address = quint16(fields[0].toUInt(nullptr, 16));
        if (word.startsWith(QLatin1Char('r'))) {
            // Or-ed in so that flags from a suffix survive: "r150:1+0x10" ends up with both 0x10
            // and I2C_M_RD. A read's data stays empty here, for the transfer to fill.
            m.flags |= I2C_M_RD;
            m.length = quint16(fields[1].toUInt());
        } else {
            // "w50:" has nothing after the colon and becomes a write of length 0. A trailing comma
            // adds no byte either, so "00," repeated 100 times is 100 bytes.
            for (const QString &b : fields.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                m.data += char(b.toUInt(nullptr, 16));
            m.length = quint16(m.data.size());
        }
        list.push_back(m);
    }
    return list;
}

} // namespace

class TestI2cDev : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and around each row
    // where there is a data table, so every row runs on a newly opened session.
    void init();
    void cleanup();

    void smbusCommands_data();
    void smbusCommands();
    void smbusDataSizes_data();
    void smbusDataSizes();
    void transfers_data();
    void transfers();
    void outcomesAsErrno_data();
    void outcomesAsErrno();
    void readAndWrite();
    void clientSettings();

private:
    // The cast holds because init() gives the session a SimulatedPort. The session owns the port,
    // so the pointer must not be kept past cleanup().
    Quarvzt::SimulatedPort *sim() { return static_cast<Quarvzt::SimulatedPort *>(session->port()); }

    std::unique_ptr<Session> session;
    QStringList ops; // what the session sent, one line each
};

void TestI2cDev::init()
{
    session = std::make_unique<Session>(std::make_unique<Quarvzt::SimulatedPort>());
    // The row in which the adapter gives no answer has to sit out this time-out. Without a retry
    // delay, repeated attempts follow at once.
    session->setTimeOutMs(500);
    session->setRetryDelayMs(0);
    QVERIFY2(session->open(1, 0x6E), qPrintable(session->error()));
    // The list belongs to the test object, which outlives the sessions, so lines of the row before
    // would otherwise still be in it. The signal is connected only after open(), which keeps the
    // traffic of opening out of the list.
    ops.clear();
    connect(session.get(), &Session::performed, this,
            [this](const char *op, quint8 address8, const QByteArray &wrote, const Outcome &o) {
                // The address is printed in its 8-bit form, the 7-bit one shifted left: 0x50 shows
                // as a0, 0x51 as a2. If nothing was written the third field is empty and two
                // spaces stand before the arrow, as in "read a0  -> 00".
                ops << QStringLiteral("%1 %2 %3 -> %4").arg(QLatin1String(op)).arg(address8, 2, 16, QLatin1Char('0'))
                                .arg(hex(wrote), hex(o.data));
            });
}

void TestI2cDev::cleanup()
{
    // Runs after a failed check as well, so a row that stops early still gives up its session and
    // port before the next init().
    session.reset();
}

void TestI2cDev::smbusCommands_data()
{
    // A row holds the arguments of one request, the value it must return (0 or a negative errno)
    // and the operations it must cause. An empty "sent" list demands that nothing reached the
    // adapter.
    QTest::addColumn<int>("readWrite");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QByteArray>("in");  // the start of the data union
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QByteArray>("out"); // the start of the union after

    const int R = I2C_SMBUS_READ, W = I2C_SMBUS_WRITE;
    // As "in" this leaves the whole union at the filler smbusCommands() puts there; as "out" it
    // switches off the look at the union afterwards.
    const QByteArray none;
    // The memory at 0x50 holds at each offset its own value.
    QTest::newRow("quick write: the address alone") << W << 0 << I2C_SMBUS_QUICK << false << none << 0
                                                    << QStringList{"write a0  -> "} << none;
    // A byte does cross the bus, but the caller passes no data and gets none back. No offset was
    // set before, so the memory answers from 0.
    QTest::newRow("quick read: a one-byte read") << R << 0 << I2C_SMBUS_QUICK << false << none << 0
                                                 << QStringList{"read a0  -> 00"} << none;
    QTest::newRow("receive byte") << R << 0 << I2C_SMBUS_BYTE << true << none << 0
                                  << QStringList{"read a0  -> 00"} << QByteArray::fromHex("00");
    QTest::newRow("send byte") << W << 0x10 << I2C_SMBUS_BYTE << false << none << 0
                               << QStringList{"write a0 10 -> "} << none;
    // The command byte is written first and picks the offset; the read in the same operation then
    // returns what is stored there, 0x10 at offset 0x10.
    QTest::newRow("read byte data") << R << 0x10 << I2C_SMBUS_BYTE_DATA << true << none << 0
                                    << QStringList{"write-read a0 10 -> 10"} << QByteArray::fromHex("10");
    QTest::newRow("write byte data") << W << 0x10 << I2C_SMBUS_BYTE_DATA << true << QByteArray::fromHex("ab") << 0
                                     << QStringList{"write a0 10ab -> "} << none;
    // The bytes 10 11 arrive in wire order and stand for the word 0x1110.
    QTest::newRow("read word data, low byte first") << R << 0x10 << I2C_SMBUS_WORD_DATA << true << none << 0
                                                    << QStringList{"write-read a0 10 -> 1011"} << QByteArray::fromHex("1011");
    QTest::newRow("write word data, low byte first") << W << 0x10 << I2C_SMBUS_WORD_DATA << true << QByteArray::fromHex("1122")
                                                     << 0 << QStringList{"write a0 101122 -> "} << none;
    // The memory stores 11 22 at 0x10 and answers from 0x12 on.
    QTest::newRow("process call") << W << 0x10 << I2C_SMBUS_PROC_CALL << true << QByteArray::fromHex("1122") << 0
                                  << QStringList{"write-read a0 101122 -> 1213"} << QByteArray::fromHex("1213");
    // The count is part of an SMBus block, so 03 travels between the command and the bytes. An I2C
    // block write keeps its count off the wire: in the row for it, 02 aa bb goes out as the
    // command followed by aa bb alone.
    QTest::newRow("block write: command, count, bytes") << W << 0x10 << I2C_SMBUS_BLOCK_DATA << true
                                                        << QByteArray::fromHex("03010203") << 0
                                                        << QStringList{"write a0 1003010203 -> "} << none;
    // 0x21 is 33, one above I2C_SMBUS_BLOCK_MAX. Only the count is set; the bytes behind it are
    // filler, since the request must fail before they matter.
    QTest::newRow("block write of 33: refused") << W << 0x10 << I2C_SMBUS_BLOCK_DATA << true << QByteArray::fromHex("21")
                                                << -EINVAL << QStringList() << none;
    QTest::newRow("block read: not supported") << R << 0x10 << I2C_SMBUS_BLOCK_DATA << true << none << -EOPNOTSUPP
                                               << QStringList() << none;
    QTest::newRow("block process call: not supported") << W << 0x10 << I2C_SMBUS_BLOCK_PROC_CALL << true
                                                       << QByteArray::fromHex("0101") << -EOPNOTSUPP << QStringList() << none;
    // The first byte carries the wanted length in and the delivered length out, with the data
    // behind it: 04 becomes 04 10 11 12 13.
    QTest::newRow("I2C block read of 4") << R << 0x10 << I2C_SMBUS_I2C_BLOCK_DATA << true << QByteArray::fromHex("04")
                                         << 0 << QStringList{"write-read a0 10 -> 10111213"}
                                         << QByteArray::fromHex("0410111213");
    QByteArray thirtyTwo = QByteArray::fromHex("20");
    QByteArray read32;
    for (int i = 0; i < 32; ++i)
        read32 += char(0x40 + i);
    // This size takes no length from the caller: the first byte goes in as filler and 32 bytes are
    // read all the same. The count 0x20 is then stored in front of the values 40 to 5f.
    QTest::newRow("I2C block read, the old size: 32") << R << 0x40 << I2C_SMBUS_I2C_BLOCK_BROKEN << true << none << 0
                                                      << QStringList{"write-read a0 40 -> " + hex(read32)} << thirtyTwo + read32;
    QTest::newRow("I2C block write") << W << 0x20 << I2C_SMBUS_I2C_BLOCK_DATA << true << QByteArray::fromHex("02aabb")
                                     << 0 << QStringList{"write a0 20aabb -> "} << none;
    QTest::newRow("I2C block of 33: refused") << R << 0x10 << I2C_SMBUS_I2C_BLOCK_DATA << true << QByteArray::fromHex("21")
                                              << -EINVAL << QStringList() << none;
    // A length of 0 is treated by direction. A read would have to ask for no bytes at all and is
    // refused, while a write still has its command byte to send.
    QTest::newRow("I2C block read of 0: a zero-length read") << R << 0x10 << I2C_SMBUS_I2C_BLOCK_DATA << true
                                                             << QByteArray::fromHex("00") << -EOPNOTSUPP << QStringList() << none;
    QTest::newRow("I2C block write of 0: the command alone") << W << 0x20 << I2C_SMBUS_I2C_BLOCK_DATA << true
                                                             << QByteArray::fromHex("00") << 0 << QStringList{"write a0 20 -> "} << none;
    // The sizes in linux/i2c.h end at 8, so 9 is the first unknown one. It gives EINVAL, where a
    // block read, known but not offered, gives EOPNOTSUPP.
    QTest::newRow("a size the kernel does not know") << R << 0x10 << 9 << true << none << -EINVAL << QStringList() << none;
    QTest::newRow("a direction that is neither") << 2 << 0x10 << I2C_SMBUS_BYTE_DATA << true << none << -EINVAL
                                                 << QStringList() << none;
    QTest::newRow("a read with no data") << R << 0x10 << I2C_SMBUS_BYTE_DATA << false << none << -EINVAL
                                         << QStringList() << none;
}

void TestI2cDev::smbusCommands()
{
    QFETCH(int, readWrite);
    QFETCH(int, command);
    QFETCH(int, size);
    QFETCH(bool, withData);
    QFETCH(QByteArray, in);
    QFETCH(int, result);
    QFETCH(QStringList, sent);
    QFETCH(QByteArray, out);

    I2cDev dev(*session);
    I2cDev::Client client;
    QCOMPARE(I2cDev::setAddress(client, 0x50), 0);
    i2c_smbus_data data;
    // The filler shows up bytes the call failed to store: "receive byte" expects 00, which a
    // zeroed union would hold even if nothing had been written. It has to come before the row's
    // own bytes, which overwrite its start.
    std::memset(&data, 0xEE, sizeof data);
    std::memcpy(&data, in.constData(), size_t(in.size()));
    QCOMPARE(dev.smbus(client, quint8(readWrite), quint8(command), quint32(size), withData ? &data : nullptr), result);
    QCOMPARE(ops, sent);
    if (!out.isEmpty())
        QCOMPARE(hex(QByteArray(reinterpret_cast<const char *>(&data), out.size())), hex(out));
}

void TestI2cDev::smbusDataSizes_data()
{
    QTest::addColumn<int>("readWrite");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::addColumn<bool>("needsData");
    // The block array is I2C_SMBUS_BLOCK_MAX + 2 bytes long, 34. The rows expect it to be copied
    // whole, whatever count its first byte holds.
    const int R = I2C_SMBUS_READ, W = I2C_SMBUS_WRITE, block = int(sizeof(i2c_smbus_data::block));
    QTest::newRow("quick") << W << I2C_SMBUS_QUICK << 0 << 0 << false;
    QTest::newRow("send byte") << W << I2C_SMBUS_BYTE << 0 << 0 << false;
    QTest::newRow("receive byte") << R << I2C_SMBUS_BYTE << 0 << 1 << true;
    QTest::newRow("write byte data") << W << I2C_SMBUS_BYTE_DATA << 1 << 0 << true;
    QTest::newRow("read word") << R << I2C_SMBUS_WORD_DATA << 0 << 2 << true;
    QTest::newRow("process call: in and out") << W << I2C_SMBUS_PROC_CALL << 2 << 2 << true;
    // A read that must also copy in, because the caller's length sits in the first byte of the
    // block. The old size has a fixed length and so copies nothing in.
    QTest::newRow("I2C block read: its length in") << R << I2C_SMBUS_I2C_BLOCK_DATA << block << block << true;
    QTest::newRow("old I2C block read: nothing in") << R << I2C_SMBUS_I2C_BLOCK_BROKEN << 0 << block << true;
    QTest::newRow("block write") << W << I2C_SMBUS_BLOCK_DATA << block << 0 << true;
}

// What a server must fetch from the caller and give back, before and after.
void TestI2cDev::smbusDataSizes()
{
    QFETCH(int, readWrite);
    QFETCH(int, size);
    QFETCH(int, in);
    QFETCH(int, out);
    QFETCH(bool, needsData);
    I2cDev::DataCopy copy;
    QCOMPARE(I2cDev::smbusDataCopy(quint8(readWrite), quint32(size), &copy), 0);
    QCOMPARE(copy.in, in);
    QCOMPARE(copy.out, out);
    QCOMPARE(copy.needsData, needsData);
}

void TestI2cDev::transfers_data()
{
    QTest::addColumn<QString>("shape");
    // On success the number of messages, not of bytes: a write followed by a read gives 2 although
    // it is sent as one operation. On failure a negative errno.
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("read"); // the last message's bytes after

    QTest::newRow("one write") << "w50:10,aa" << 1 << QStringList{"write a0 10aa -> "} << "10aa";
    QTest::newRow("one read") << "r50:3" << 1 << QStringList{"read a0  -> 000102"} << "000102";
    QTest::newRow("a write then a read, one operation") << "w50:20 r50:2" << 2
                                                        << QStringList{"write-read a0 20 -> 2021"} << "2021";
    // Nothing sets an offset first, so the memory answers from 0 and the expected bytes are 00 to
    // 63 hex. The length comes from kMaxRead while the shape says 100, so the row fails if the two
    // differ.
    QByteArray hundred;
    for (int i = 0; i < Session::kMaxRead; ++i)
        hundred += char(i);
    QTest::newRow("the longest read") << "r50:100" << 1 << QStringList{"read a0  -> " + hex(hundred)} << hex(hundred);
    QTest::newRow("a read of 101") << "r50:101" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("a write of 100") << "w50:" + QString("00,").repeated(100) << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("a zero-length write: the address alone") << "w50:" << 1 << QStringList{"write a0  -> "} << "";
    QTest::newRow("a zero-length read") << "r50:0" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("another address in between") << "w50:10 r51:2" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("a read then a write") << "r50:1 w50:10" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("three messages") << "w50:10 r50:1 r50:1" << -EOPNOTSUPP << QStringList() << "";
    // The suffixes here and in the next two rows are I2C_M_TEN, I2C_M_NOSTART and
    // I2C_M_IGNORE_NAK. Each asks for something the adapter cannot do, so it is refused rather
    // than ignored.
    QTest::newRow("ten-bit address") << "r150:1+0x10" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("no start") << "w50:10 w50:11+0x4000" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("ignore nak") << "r50:1+0x1000" << -EOPNOTSUPP << QStringList() << "";
    QTest::newRow("a 7-bit address above 0x7f") << "r80:1" << -EINVAL << QStringList() << "";
    // One more than the 42 messages I2C_RDWR allows. That makes the request itself invalid, hence
    // EINVAL; three messages are a valid request the adapter cannot carry out.
    QTest::newRow("43 messages") << QString("r50:1 ").repeated(43) << -EINVAL << QStringList() << "";
    // Unlike the refusals above, this one is sent: only the missing acknowledgement shows that
    // nothing answers at 0x51.
    QTest::newRow("no device") << "w51:10 r51:1" << -ENXIO << QStringList{"write-read a2 10 -> "} << "";
}

void TestI2cDev::transfers()
{
    QFETCH(QString, shape);
    QFETCH(int, result);
    QFETCH(QStringList, sent);
    QFETCH(QString, read);
    I2cDev dev(*session);
    std::vector<I2cDev::Message> list = messages(shape);
    // The list is changed in place: a read's bytes end up in its own message, where the last check
    // finds them. A write's data must come back as it was, "10aa" in the first row.
    QCOMPARE(dev.transfer(list), result);
    QCOMPARE(ops, sent);
    if (!read.isEmpty())
        QCOMPARE(hex(list.back().data), read);
}

void TestI2cDev::outcomesAsErrno_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: none at all
    // Positive here, negated in the comparison, because the calls return errors as negative errno
    // values.
    QTest::addColumn<int>("error");
    QTest::newRow("not acknowledged") << QByteArray("/SNA") << ENXIO;
    QTest::newRow("busy") << QByteArray("/I81") << EBUSY;
    QTest::newRow("arbitration loss") << QByteArray("/I83") << EAGAIN;
    QTest::newRow("bus error") << QByteArray("/I84") << EIO;
    QTest::newRow("bus time-out") << QByteArray("/I85") << ETIMEDOUT;
    QTest::newRow("no answer") << QByteArray() << ETIMEDOUT;
}

void TestI2cDev::outcomesAsErrno()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    // Only one answer is scripted. With retries allowed, a further attempt could succeed and hide
    // the error this row is about.
    session->setRetries(0);
    // The session is already open, so the scripted answer meets the read below and not the
    // exchange of opening.
    sim()->adapter().scriptedAnswers.push_back(answer);
    I2cDev dev(*session);
    I2cDev::Client client;
    QCOMPARE(I2cDev::setAddress(client, 0x50), 0);
    i2c_smbus_data data{};
    QCOMPARE(dev.smbus(client, I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &data), -error);
    // A failed operation is reported through performed() as well, and just once.
    QCOMPARE(ops.size(), 1);
}

void TestI2cDev::readAndWrite()
{
    I2cDev dev(*session);
    I2cDev::Client client;
    QCOMPARE(I2cDev::setAddress(client, 0x50), 0);
    // A one-byte write only moves the memory's offset to 0x30; the separate read after it carries
    // on from there and gets 30 31 32.
    QCOMPARE(dev.write(client, QByteArray::fromHex("30")), 1);
    QByteArray got;
    QCOMPARE(dev.read(client, 3, &got), 3);
    QCOMPARE(hex(got), QStringLiteral("303132"));
    // As the kernel cuts a read to 8192 bytes: still more than the adapter reads.
    QCOMPARE(dev.read(client, 9000, &got), -EOPNOTSUPP);
    QCOMPARE(dev.read(client, 0, &got), -EOPNOTSUPP);
    QCOMPARE(dev.write(client, QByteArray(Session::kMaxWrite + 1, '\0')), -EOPNOTSUPP);
    // The three refused calls have left no line. This must be compared before the next read, which
    // does reach the adapter and would add one.
    QCOMPARE(ops, (QStringList{"write a0 30 -> ", "read a0  -> 303132"}));
    QCOMPARE(I2cDev::setAddress(client, 0x51), 0);
    QCOMPARE(dev.read(client, 1, &got), -ENXIO);
}

void TestI2cDev::clientSettings()
{
    I2cDev::Client client;
    QCOMPARE(I2cDev::setAddress(client, 0x7f), 0);
    QCOMPARE(client.address, quint16(0x7f));
    // A refused address must leave the client with the one it had, so 0x7f is checked again
    // afterwards.
    QCOMPARE(I2cDev::setAddress(client, 0x80), -EINVAL);
    QCOMPARE(client.address, quint16(0x7f));
    // Switching a feature off that was never on succeeds; only switching it on is refused.
    QCOMPARE(I2cDev::setTenBit(0), 0);
    QCOMPARE(I2cDev::setTenBit(1), -EOPNOTSUPP);
    QCOMPARE(I2cDev::setPec(0), 0);
    QCOMPARE(I2cDev::setPec(1), -EOPNOTSUPP);
    // Callers read this mask to decide what to request, so it must not offer what the other tests
    // see refused: ten-bit addresses, PEC, block reads, block process calls and the special
    // message flags.
    QCOMPARE(I2cDev::kFunctionality & (I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_READ_BLOCK_DATA
                                       | I2C_FUNC_SMBUS_BLOCK_PROC_CALL | I2C_FUNC_NOSTART | I2C_FUNC_PROTOCOL_MANGLING),
             0ul);
}

QTEST_GUILESS_MAIN(TestI2cDev)
#include "tst_i2cdev.moc"

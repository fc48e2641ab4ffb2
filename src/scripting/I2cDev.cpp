/*
 * Carries out a Linux i2c-dev client's requests (address, message transfers, SMBus calls, plain
 * reads and writes) as operations on one adapter session. Requests are checked first, so a shape
 * the adapter cannot make is refused before anything goes on the bus. What passes becomes a single
 * session write, read or write-then-read. Failures come back as negative errno values; message
 * transfers return the number of messages, plain reads and writes the number of bytes, the other
 * calls 0.
 */
#include "I2cDev.h"

#include "Rules.h"

#include <algorithm>
#include <cerrno>

namespace Quarvzt {

namespace {

constexpr quint16 kLastAddress7 = 0x7f;

// Only the kernel's own marker may accompany a direction.
constexpr quint16 kIgnoredFlags = I2C_M_DMA_SAFE;

bool isRead(const I2cDev::Message &m)
{
    return m.flags & I2C_M_RD;
}

// The shapes this adapter makes, by the kernel's quirks: no flags but the
// direction, within the adapter's bounds. A write may have no bytes (the
// address alone); a read of none the adapter takes for one of a length the
// device chooses.
bool fits(const I2cDev::Message &m)
{
    if ((m.flags & ~(I2C_M_RD | kIgnoredFlags)) != 0 || (isRead(m) && m.length == 0))
        return false;
    return m.length <= (isRead(m) ? Session::kMaxRead : Session::kMaxWrite);
}

} // namespace

int I2cDev::setAddress(Client &client, unsigned long address)
{
    // Compared at full width, before the cast: 0x10050 would otherwise be cut to 0x50 and
    // accepted. On refusal the client keeps its earlier address.
    if (address > kLastAddress7)
        return -EINVAL;
    client.address = quint16(address);
    return 0;
}

// Turning the mode off succeeds because seven-bit addressing is all there is here.
int I2cDev::setTenBit(unsigned long on)
{
    return on ? -EOPNOTSUPP : 0;
}

int I2cDev::setPec(unsigned long on)
{
    return on ? -EOPNOTSUPP : 0;
}

// Expects messages that have already passed the checks. A second message counts only for its
// length: it is taken to be a read from the first one's address. On failure the read buffer is
// left as it was.
int I2cDev::run(const Message &first, const Message *second, QByteArray *read)
{
    // The session takes the address in the upper seven bits, so 0x50 becomes 0xa0; the direction
    // follows from which session method is called.
    const quint8 address8 = quint8(first.address << 1);
    Outcome o;
    if (second)
        o = m_session.writeRead(address8, first.data, second->length);
    else if (isRead(first))
        o = m_session.read(address8, first.length);
    else
        o = m_session.write(address8, first.data);
    if (!o.ok())
        return -errnoFor(o.status);
    if (read)
        *read = o.data;
    return 0;
}

// Malformed lists give EINVAL and well-formed ones the adapter cannot make give EOPNOTSUPP. The
// separate loops keep that order: an overlong second message wins over unsupported flags on the
// first.
int I2cDev::check(const std::vector<Message> &messages)
{
    if (messages.empty() || int(messages.size()) > kMaxMessages)
        return -EINVAL;
    for (const Message &m : messages) {
        if (m.length > kMaxMessageLength)
            return -EINVAL;
        // A ten-bit message passes here whatever its address, and is then refused by fits() as
        // unsupported, since its flag is not among those allowed.
        if (!(m.flags & I2C_M_TEN) && m.address > kLastAddress7)
            return -EINVAL;
    }
    for (const Message &m : messages) {
        if (!fits(m))
            return -EOPNOTSUPP;
    }
    if (messages.size() == 1)
        return 0;
    // A write then a read to the same address, with a repeated start.
    if (messages.size() == 2 && !isRead(messages[0]) && isRead(messages[1])
        && messages[0].address == messages[1].address)
        return 0;
    return -EOPNOTSUPP;
}

int I2cDev::transfer(std::vector<Message> &messages)
{
    if (const int r = check(messages); r < 0)
        return r;
    for (const Message &m : messages) {
        // For a write run() sends all of the data and never looks at the length, so the two must
        // agree for the checked bound to hold.
        if (!isRead(m) && m.data.size() != m.length)
            return -EINVAL;
    }
    if (messages.size() == 1) {
        const int r = run(messages[0], nullptr, isRead(messages[0]) ? &messages[0].data : nullptr);
        return r < 0 ? r : 1;
    }
    const int r = run(messages[0], &messages[1], &messages[1].data);
    return r < 0 ? r : 2;
}

int I2cDev::smbusDataCopy(quint8 readWrite, quint32 size, DataCopy *copy)
{
    if (size > I2C_SMBUS_I2C_BLOCK_DATA)
        return -EINVAL;
    if (readWrite != I2C_SMBUS_READ && readWrite != I2C_SMBUS_WRITE)
        return -EINVAL;
    *copy = DataCopy();
    if (size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && readWrite == I2C_SMBUS_WRITE))
        return 0;
    copy->needsData = true;
    int bytes = int(sizeof(i2c_smbus_data::block));
    if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA)
        bytes = int(sizeof(i2c_smbus_data::byte));
    else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL)
        bytes = int(sizeof(i2c_smbus_data::word));
    const bool both = size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL;
    // An I2C block read also needs its data copied in, because block[0] carries the length wanted.
    // A plain word read only copies out, two bytes.
    if (both || size == I2C_SMBUS_I2C_BLOCK_DATA || readWrite == I2C_SMBUS_WRITE)
        copy->in = bytes;
    if (both || readWrite == I2C_SMBUS_READ)
        copy->out = bytes;
    return 0;
}

int I2cDev::smbus(const Client &client, quint8 readWrite, quint8 command, quint32 size, i2c_smbus_data *data)
{
    DataCopy copy;
    if (const int r = smbusDataCopy(readWrite, size, &copy); r < 0)
        return r;
    if (copy.needsData && !data)
        return -EINVAL;
    const bool reading = readWrite == I2C_SMBUS_READ;
    const quint8 address8 = quint8(client.address << 1);
    const QByteArray cmd(1, char(command));
    const auto result = [](const Outcome &o) { return o.ok() ? 0 : -errnoFor(o.status); };
    switch (size) {
    case I2C_SMBUS_QUICK:
        // A write of no bytes is the address and the write bit alone; a read
        // of no bytes the adapter cannot make, so one byte is read.
        return result(reading ? m_session.read(address8, 1) : m_session.write(address8, QByteArray()));
    case I2C_SMBUS_BYTE:
        // The command byte is itself the byte sent, so data may be null here.
        if (!reading)
            return result(m_session.write(address8, cmd));
        if (const Outcome o = m_session.read(address8, 1); !o.ok())
            return result(o);
        else
            data->byte = quint8(o.data[0]);
        return 0;
    case I2C_SMBUS_BYTE_DATA:
        if (!reading)
            return result(m_session.write(address8, cmd + char(data->byte)));
        if (const Outcome o = m_session.writeRead(address8, cmd, 1); !o.ok())
            return result(o);
        else
            data->byte = quint8(o.data[0]);
        return 0;
    // Words travel low byte first: 0x1234 is sent as 0x34, 0x12. A plain word read sends only the
    // command.
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: {
        QByteArray word;
        word += char(data->word & 0xff);
        word += char(data->word >> 8);
        if (size == I2C_SMBUS_WORD_DATA && !reading)
            return result(m_session.write(address8, cmd + word));
        const Outcome o = size == I2C_SMBUS_PROC_CALL ? m_session.writeRead(address8, cmd + word, 2)
                                                      : m_session.writeRead(address8, cmd, 2);
        if (!o.ok())
            return result(o);
        data->word = quint16(quint8(o.data[0]) | quint8(o.data[1]) << 8);
        return 0;
    }
    case I2C_SMBUS_BLOCK_DATA: {
        if (reading)
            return -EOPNOTSUPP; // the device says the length: the adapter cannot read on to it
        const int n = data->block[0];
        if (n > I2C_SMBUS_BLOCK_MAX)
            return -EINVAL;
        // The count goes to the device too: with block[0] = 3, the write is the command, 3 and
        // three bytes, five in all.
        const QByteArray bytes(reinterpret_cast<const char *>(data->block), n + 1);
        return result(m_session.write(address8, cmd + bytes));
    }
    case I2C_SMBUS_BLOCK_PROC_CALL:
        return -EOPNOTSUPP; // as a block read
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA: {
        // The older form's read has no length from the caller, so it always asks for the full 32
        // bytes.
        const int n = reading && size == I2C_SMBUS_I2C_BLOCK_BROKEN ? I2C_SMBUS_BLOCK_MAX : data->block[0];
        if (n > I2C_SMBUS_BLOCK_MAX)
            return -EINVAL;
        if (reading && n == 0)
            return -EOPNOTSUPP; // a zero-length read
        // Unlike the SMBus block write, the count stays behind; data starts at block[1].
        if (!reading)
            return result(m_session.write(address8, cmd + QByteArray(reinterpret_cast<const char *>(data->block + 1), n)));
        const Outcome o = m_session.writeRead(address8, cmd, n);
        if (!o.ok())
            return result(o);
        data->block[0] = quint8(n);
        std::copy(o.data.cbegin(), o.data.cend(), data->block + 1);
        return 0;
    }
    }
    return -EINVAL;
}

int I2cDev::read(const Client &client, qsizetype count, QByteArray *out)
{
    // Capped before the cast to 16 bits, so a huge count cannot wrap to a small one. A count of
    // zero is then refused by fits().
    Message m{client.address, I2C_M_RD, quint16(std::min<qsizetype>(count, kMaxMessageLength)), {}};
    if (!fits(m))
        return -EOPNOTSUPP;
    const int r = run(m, nullptr, out);
    return r < 0 ? r : int(out->size());
}

int I2cDev::write(const Client &client, const QByteArray &bytes)
{
    // An empty write is refused here, though transfer() lets one through as a bare address.
    if (bytes.isEmpty() || bytes.size() > Session::kMaxWrite)
        return -EOPNOTSUPP;
    const Message m{client.address, 0, quint16(bytes.size()), bytes};
    const int r = run(m, nullptr, nullptr);
    return r < 0 ? r : int(bytes.size());
}

} // namespace Quarvzt

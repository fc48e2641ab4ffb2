#pragma once

#include "adapter/Session.h"

#include <QByteArray>

#include <linux/i2c.h>

#include <vector>

// Linux's i2c-dev interface (the ioctls and read/write of /dev/i2c-N) over a
// Session: what the kernel's i2c-dev and its SMBus emulation do with an
// adapter, for the transfers this adapter can make. Those are one write, one
// read, or a write then a read to the same address, within kMaxWrite and
// kMaxRead bytes (a read of at least one); any other shape is refused with
// EOPNOTSUPP before anything is sent, as the kernel refuses what an adapter's
// quirks exclude. Results
// are the kernel's: zero or a count when done, a negative errno when not.
namespace Quarvzt {

class I2cDev
{
public:
    // What I2C_FUNCS reports: plain transfers and every SMBus command that
    // maps onto them. No 10-bit addresses, PEC, SMBus block reads or block
    // process calls (their length comes from the device), no NOSTART.
    static constexpr unsigned long kFunctionality = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE
            | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL
            | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
    // The kernel's own bounds on I2C_RDWR and read().
    static constexpr int kMaxMessages = 42;
    static constexpr int kMaxMessageLength = 8192;

    // What one open of the device remembers: set by I2C_SLAVE and I2C_TENBIT.
    struct Client
    {
        quint16 address = 0; // 7-bit
    };

    struct Message
    {
        quint16 address = 0;
        quint16 flags = 0;
        quint16 length = 0;
        QByteArray data; // written; for a read, what was read
    };

    explicit I2cDev(Session &session) : m_session(session) {}

    // I2C_SLAVE and I2C_SLAVE_FORCE (no kernel driver can hold an address here).
    static int setAddress(Client &client, unsigned long address);
    // I2C_TENBIT and I2C_PEC: only 0, what this adapter does.
    static int setTenBit(unsigned long on);
    static int setPec(unsigned long on);
    // Whether I2C_RDWR takes the messages, before their data is fetched.
    static int check(const std::vector<Message> &messages);
    // I2C_RDWR: the number of messages, their reads filled in.
    int transfer(std::vector<Message> &messages);
    // I2C_SMBUS, with data the caller's union (nullptr where the kernel takes none).
    int smbus(const Client &client, quint8 readWrite, quint8 command, quint32 size, i2c_smbus_data *data);
    // read() and write(): one plain read or write at the client's address.
    int read(const Client &client, qsizetype count, QByteArray *out);
    int write(const Client &client, const QByteArray &bytes);

    // The kernel's sizes of I2C_SMBUS's data: how many bytes of the union it
    // copies in from the caller and out to it; -EINVAL for a size or direction
    // it does not know, where no data is taken.
    struct DataCopy
    {
        int in = 0;
        int out = 0;
        bool needsData = false;
    };
    static int smbusDataCopy(quint8 readWrite, quint32 size, DataCopy *copy);

private:
    int run(const Message &first, const Message *second, QByteArray *read);

    Session &m_session;
};

} // namespace Quarvzt

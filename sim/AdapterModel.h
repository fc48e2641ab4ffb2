#pragma once

#include <QByteArray>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A slave device on the simulated I2C bus.
class BusDevice
{
public:
    virtual ~BusDevice() = default;
    virtual void write(const QByteArray &bytes) = 0;
    // length 0: the device chooses the length of its message
    virtual QByteArray read(int length) = 0;
};

// An 8-bit I/O expander: remembers the last byte written, returns it on every read.
class IoExpander : public BusDevice
{
public:
    void write(const QByteArray &bytes) override;
    QByteArray read(int length) override;
    unsigned char latch = 0xff;
};

// A small EEPROM: the first byte written sets the address pointer, the rest are
// stored from there; a read returns bytes from the pointer and advances it.
class Eeprom : public BusDevice
{
public:
    static constexpr int kSize = 256;
    Eeprom();
    void write(const QByteArray &bytes) override;
    QByteArray read(int length) override;
    std::array<unsigned char, kSize> cells{};
    int pointer = 0;
};

// The adapter as the host sees it: takes the host's bytes, gives its answers.
// Deterministic and free of I/O; the pty runner drives it.
class AdapterModel
{
public:
    AdapterModel();

    // Takes one byte from the host; returns what the adapter sends in answer (possibly nothing).
    QByteArray take(char byte);

    // Replaces the next answers to commands that are answered: each entry is a
    // whole response line without CR ("/I81", "/SNA", "/MRC~01"), or empty for silence.
    std::deque<QByteArray> scriptedAnswers;
    bool silent = false;
    // Every n-th master operation meets a busy adapter or a lost arbitration, in turn; 0: never.
    int contentionEvery = 0;

    // Another master on the bus, which addresses the adapter now and then.
    static constexpr int kBusMasterTarget = 0x6E;
    // The next thing that master does, as the line the adapter reports; empty
    // when the link is not open. Writes and reads go to kBusMasterTarget and
    // reach the host only while that is the adapter's own address.
    QByteArray nextBusEvent();
    // A read from the other master now: the line that asks the host for slave data.
    QByteArray slaveTransmitRequest();

    QByteArray ownAddress;  // as the host sent it
    std::vector<QByteArray> slaveTxAnswers; // the host's slave data for each request, as sent
    QByteArray destination;
    bool linkOpen = false;
    std::map<int, std::unique_ptr<BusDevice>> devices; // by 8-bit address, R/W bit 0

    // The bus's sensor and display (at 0x76 and 0x3C, 8-bit EC and 78).
    static constexpr int kSensorAddress = 0xEC;
    static constexpr int kDisplayAddress = 0x78;
    class Bme280 &sensor() const { return *m_sensor; }
    class Ssd1306 &display() const { return *m_display; }

    static QByteArray formatBytes(const QByteArray &bytes);          // "~00~01"
    static std::optional<QByteArray> parseBytes(const QByteArray &); // back, or nothing if malformed

private:
    QByteArray answer(const QByteArray &command);
    QByteArray masterTransmit(const QByteArray &data, bool thenReceive);
    QByteArray masterReceive(const QByteArray &count);
    static QByteArray line(const QByteArray &text) { return text + '\r'; }

    std::optional<QByteArray> contention();

    class Bme280 *m_sensor;
    class Ssd1306 *m_display;
    QByteArray m_line;
    bool m_txRxEnded = false; // a transmit-then-receive failed in its transmit half
    int m_slaveTxRequests = 0; // asked for and not yet answered
    int m_masterOps = 0;
    int m_contentions = 0;
    int m_busEvents = 0;
};

/*
 * Answers the adapter's command protocol and plays the I2C devices behind it. take() gathers bytes
 * up to a CR, answer() picks the command by its prefix, and the two master functions pass data to
 * the device at the current destination. Commands build on earlier ones: /D has to set the
 * destination before a transfer, and a failed transmit half silences the /R that follows.
 * nextBusEvent() works the other way round, making the lines that another master on the bus would
 * cause.
 */
#include "AdapterModel.h"

#include "Bme280.h"
#include "Ssd1306.h"

#include <utility>

// Each byte replaces the one before, so only the last counts; an empty write leaves the latch
// alone.
void IoExpander::write(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        latch = static_cast<unsigned char>(bytes.back());
}

QByteArray IoExpander::read(int length)
{
    return QByteArray(length == 0 ? 1 : length, char(latch));
}

Eeprom::Eeprom()
{
    // Each cell starts as its own offset, so a read at 0x20 gives 20 21 22 and shows where it
    // began.
    for (int i = 0; i < kSize; ++i)
        cells[i] = static_cast<unsigned char>(i);
}

void Eeprom::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The first byte is the offset and the rest is data: 10 AA BB puts AA at 0x10 and BB at 0x11.
    // A single byte only moves the pointer, which is how a read is aimed.
    pointer = static_cast<unsigned char>(bytes[0]);
    for (int i = 1; i < bytes.size(); ++i) {
        cells[pointer] = static_cast<unsigned char>(bytes[i]);
        pointer = (pointer + 1) % kSize;
    }
}

QByteArray Eeprom::read(int length)
{
    // A length of 0 leaves the number to the device, here 8 bytes. Reading goes on from where the
    // last access ended and wraps at the end of the memory.
    const int n = length == 0 ? 8 : length;
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out += char(cells[pointer]);
        pointer = (pointer + 1) % kSize;
    }
    return out;
}

AdapterModel::AdapterModel()
{
    // Keys are addresses in 8-bit form: 0x4E is 0x27 and 0xA0 is 0x50 in 7-bit form.
    devices[0x4E] = std::make_unique<IoExpander>();
    devices[0xA0] = std::make_unique<Eeprom>();
    auto sensor = std::make_unique<Bme280>();
    // The map owns the device; this plain pointer holds only as long as the entry stays.
    m_sensor = sensor.get();
    devices[kSensorAddress] = std::move(sensor);
    auto display = std::make_unique<Ssd1306>();
    m_display = display.get();
    devices[kDisplayAddress] = std::move(display);
}

QByteArray AdapterModel::formatBytes(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    for (char b : bytes) {
        // A plain char may be signed, and 0xAF would then give a negative index into digits. As
        // unsigned it gives "~AF".
        const auto u = static_cast<unsigned char>(b);
        text += '~';
        text += digits[u >> 4];
        text += digits[u & 15];
    }
    return text;
}

std::optional<QByteArray> AdapterModel::parseBytes(const QByteArray &text)
{
    // Each byte takes three characters, "~12~34" being two bytes. Empty text passes and gives an
    // empty array, which is not the same as nullopt.
    if (text.size() % 3 != 0)
        return std::nullopt;
    QByteArray bytes;
    for (int i = 0; i < text.size(); i += 3) {
        if (text[i] != '~')
            return std::nullopt;
        bool ok = false;
        const int v = text.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        bytes += char(v);
    }
    return bytes;
}

QByteArray AdapterModel::take(char byte)
{
    if (byte == '\x12') {
        // Reset: forget everything, including a half-received command.
        m_line.clear();
        m_txRxEnded = false;
        linkOpen = false;
        return QByteArray();
    }
    if (byte != '\r') {
        m_line += byte;
        return QByteArray();
    }
    const QByteArray command = m_line;
    m_line.clear();
    QByteArray reply = answer(command);
    // Commands that have no answer, such as /D, stop here and do not use up a scripted answer.
    if (reply.isEmpty())
        return reply;
    // The command has been carried out by now; only its answer is held back.
    if (silent)
        return QByteArray();
    if (!scriptedAnswers.empty()) {
        reply = scriptedAnswers.front();
        scriptedAnswers.pop_front();
        // An empty script entry means that this one command gets no answer.
        return reply.isEmpty() ? reply : line(reply);
    }
    return reply;
}

QByteArray AdapterModel::answer(const QByteArray &command)
{
    // A transmit-then-receive is answered by one line: when its transmit half
    // has failed, that answer has gone, and the receive half that follows is
    // part of the same exchange.
    if (std::exchange(m_txRxEnded, false) && command.startsWith("/R"))
        return QByteArray();
    if (command.startsWith("/I")) {
        ownAddress = command.mid(2);
        return QByteArray();
    }
    if (command == "/O") {
        linkOpen = true;
        return line("/OCC");
    }
    if (command == "/C") {
        linkOpen = false;
        return line("/CCC");
    }
    if (command.startsWith("/D")) {
        destination = command.mid(2);
        return QByteArray();
    }
    if (command.startsWith("/*T"))
        return masterTransmit(command.mid(3), true);
    if (command.startsWith("/T"))
        return masterTransmit(command.mid(2), false);
    if (command.startsWith("/R"))
        return masterReceive(command.mid(2));
    if (command.startsWith("/S")) {
        // Every /STR sent allows one /S; without a request outstanding the answer is /I8A.
        if (m_slaveTxRequests == 0)
            return line("/I8A");
        --m_slaveTxRequests;
        slaveTxAnswers.push_back(command.mid(2));
        return line("/STC");
    }
    return line("/I8F");
}

std::optional<QByteArray> AdapterModel::contention()
{
    // With contentionEvery at 3, operations 3, 6 and 9 are hit, and the answers alternate between
    // /I81 and /I83.
    if (contentionEvery <= 0 || ++m_masterOps % contentionEvery != 0)
        return std::nullopt;
    return line(m_contentions++ % 2 == 0 ? "/I81" : "/I83");
}

QByteArray AdapterModel::nextBusEvent()
{
    if (!linkOpen)
        return QByteArray();
    bool ok = false;
    const bool addressed = ownAddress.trimmed().toInt(&ok, 16) == kBusMasterTarget && ok;
    // The three kinds come in turn: 0 is a slave receive, 1 a general call, 2 a transmit request.
    // The count moves on even when the own address does not match, and then only the general call
    // produces a line.
    const int kind = m_busEvents++ % 3;
    if (kind == 1)
        return line("/GRC" + formatBytes(QByteArray(1, char(m_busEvents & 0xff))));
    if (!addressed)
        return QByteArray();
    if (kind == 0) {
        static const char sample[] = {'\x12', '\x34', '\x56'};
        return line("/SRC" + formatBytes(QByteArray(sample, 3)));
    }
    return slaveTransmitRequest();
}

QByteArray AdapterModel::slaveTransmitRequest()
{
    ++m_slaveTxRequests;
    return line("/STR");
}

QByteArray AdapterModel::masterTransmit(const QByteArray &data, bool thenReceive)
{
    const auto bytes = parseBytes(data);
    bool ok = false;
    const int address = destination.trimmed().toInt(&ok, 16);
    auto device = devices.find(address);
    if (!bytes || !ok || device == devices.end()) {
        // Set only for a transmit-then-receive, so that the /R after it is not answered a second
        // time.
        m_txRxEnded = thenReceive;
        return line(!bytes ? "/I89" : "/SNA");
    }
    // The transmit half is not counted for contention; the receive half counts for the whole
    // exchange.
    if (!thenReceive) {
        if (auto busy = contention())
            return *busy;
    }
    device->second->write(*bytes);
    if (thenReceive)
        return QByteArray(); // the receive half carries the answer
    return line("/MTC");
}

QByteArray AdapterModel::masterReceive(const QByteArray &count)
{
    bool ok = false;
    const int length = count.toInt(&ok);
    if (!ok || length < 0 || length > 100)
        return line("/I89");
    const int address = destination.trimmed().toInt(&ok, 16);
    auto device = devices.find(address);
    if (!ok || device == devices.end())
        return line("/SNA");
    // Tested before the device is read, so a refused operation does not move a memory's pointer
    // and can be repeated.
    if (auto busy = contention())
        return *busy;
    return line("/MRC" + formatBytes(device->second->read(length)));
}

/*
 * Speaks the client's side of Telnet with Com Port Control, doing no input or output itself: it
 * makes bytes to send and digests bytes received. start() gives the opening requests, take()
 * strips Telnet out of what arrives and returns the plain data, and replies() hands over the
 * answers that take() has queued meanwhile. What the far end says is gathered as an agreement, a
 * bit for each setting confirmed and the first reason for refusal, and settled() judges from these
 * whether the port is set as asked.
 */
#include "TelnetComPort.h"

#include <initializer_list>

namespace Quarvzt {

namespace {

// Telnet's commands and options (RFC 854, 856, 858) and Com Port Control's
// (RFC 2217): the far end answers a command with its number plus 100.
enum : unsigned char {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIacByte = 255,
    kBinary = 0,
    // The same number as kSetParity. The place tells them apart: an option follows a verb, a
    // command follows the Com Port option inside a subnegotiation.
    kSuppressGoAhead = 3,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kServerOffset = 100,
};

// SET-CONTROL's values for the flow of what the far end sends out of its port.
enum : unsigned char { kNoFlow = 1, kXonXoffFlow = 2, kHardwareFlow = 3, kDtrOn = 8, kRtsOn = 11, kXonXoffInbound = 15 };

// The settings that must be answered as asked, a bit each.
enum : unsigned { kBaudAnswered = 1, kDataAnswered = 2, kParityAnswered = 4, kStopAnswered = 8, kFlowAnswered = 16, kAll = 31 };

// parityName() uses these codes as places in its table, so the two must stay in step.
unsigned char parityCode(LineSettings::Parity p)
{
    switch (p) {
    case LineSettings::Parity::None: return 1;
    case LineSettings::Parity::Odd: return 2;
    case LineSettings::Parity::Even: return 3;
    case LineSettings::Parity::Mark: return 4;
    case LineSettings::Parity::Space: return 5;
    }
    return 1;
}

QString parityName(unsigned char code)
{
    static const char *const names[] = {"asked", "none", "odd", "even", "mark", "space"};
    // The code may come from the far end, so it is checked before it indexes the table: 3 reads
    // "even", 9 is shown as "9".
    return code < 6 ? QString::fromLatin1(names[code]) : QStringLiteral("%1").arg(code);
}

unsigned char stopCode(LineSettings::StopBits s)
{
    switch (s) {
    case LineSettings::StopBits::One: return 1;
    case LineSettings::StopBits::Two: return 2;
    // The codes do not follow size: 2 is two stop bits and 3 is one and a half, which is why
    // stopName() treats 3 apart.
    case LineSettings::StopBits::OneAndHalf: return 3;
    }
    return 1;
}

QString stopName(unsigned char code)
{
    return code == 3 ? QStringLiteral("1.5") : QString::number(code);
}

unsigned char flowCode(LineSettings::FlowControl f)
{
    switch (f) {
    case LineSettings::FlowControl::None: return kNoFlow;
    case LineSettings::FlowControl::XOnXOff: return kXonXoffFlow;
    case LineSettings::FlowControl::RtsCts:
    // Both kinds together go out as RTS/CTS alone, and an answer of RTS/CTS then counts as a
    // match.
    case LineSettings::FlowControl::RtsCtsAndXOnXOff: return kHardwareFlow;
    }
    return kNoFlow;
}

QString flowName(unsigned char code)
{
    switch (code) {
    case kNoFlow: return QStringLiteral("no flow control");
    case kXonXoffFlow: return QStringLiteral("XON/XOFF");
    case kHardwareFlow: return QStringLiteral("RTS/CTS");
    default: return QStringLiteral("flow control %1").arg(code);
    }
}

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (const unsigned char u : list)
        out += char(u);
    return out;
}

QByteArray verb(unsigned char v, unsigned char option)
{
    return bytes({kIacByte, v, option});
}

QByteArray setting(unsigned char command, const QByteArray &value)
{
    QByteArray out = bytes({kIacByte, kSb, TelnetComPort::kComPortOption, command});
    // Only the value is escaped, not the frame around it. A baud rate of 65280 is 00 00 FF 00 and
    // travels as 00 00 FF FF 00; with a single FF the far end would take the next byte for a
    // command.
    out += TelnetComPort::escape(value);
    out += TelnetComPort::kIac;
    out += char(kSe);
    return out;
}

quint32 bigEndian(const QByteArray &value)
{
    quint32 n = 0;
    // The cast matters where char is signed: C2 would otherwise spread ones over the higher bits.
    // 00 01 C2 00 gives 115200.
    for (const char c : value)
        n = (n << 8) | static_cast<unsigned char>(c);
    return n;
}

} // namespace

TelnetComPort::TelnetComPort(const LineSettings &settings) : m_settings(settings) {}

// Everything goes out in one piece, without waiting for the far end to agree to the options first.
// The agreement and the answers are collected later through take().
QByteArray TelnetComPort::start() const
{
    QByteArray out = verb(kWill, kComPortOption) + verb(kWill, kBinary) + verb(kDo, kBinary)
            + verb(kWill, kSuppressGoAhead) + verb(kDo, kSuppressGoAhead);
    const quint32 baud = quint32(m_settings.baud);
    // Highest byte first, always four bytes: 9600 is sent as 00 00 25 80.
    out += setting(kSetBaudRate, bytes({uchar(baud >> 24), uchar(baud >> 16), uchar(baud >> 8), uchar(baud)}));
    out += setting(kSetDataSize, QByteArray(1, char(m_settings.dataBits)));
    out += setting(kSetParity, QByteArray(1, char(parityCode(m_settings.parity))));
    out += setting(kSetStopSize, QByteArray(1, char(stopCode(m_settings.stopBits))));
    out += setting(kSetControl, QByteArray(1, char(flowCode(m_settings.flow))));
    // The earlier request covers only what the far end sends out of its port; this one adds the
    // other direction. Its answer is not needed for settled().
    if (m_settings.flow == LineSettings::FlowControl::XOnXOff)
        out += setting(kSetControl, QByteArray(1, char(kXonXoffInbound)));
    out += setting(kSetControl, QByteArray(1, char(kDtrOn)));
    out += setting(kSetControl, QByteArray(1, char(kRtsOn)));
    return out;
}

// Doubles each IAC byte so that it passes as data: 41 FF 42 becomes 41 FF FF 42. take() undoes the
// same doubling on what arrives.
QByteArray TelnetComPort::escape(const QByteArray &data)
{
    if (!data.contains(kIac))
        return data;
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        out += c;
        if (c == kIac)
            out += kIac;
    }
    return out;
}

// The state lives in members, so a sequence may be cut anywhere between two calls: an FF ending
// one block and an FF starting the next still yield one data byte.
QByteArray TelnetComPort::take(const QByteArray &bytes)
{
    QByteArray data;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (m_state) {
        case State::Data:
            if (c == kIac)
                m_state = State::Iac;
            else
                data += c;
            break;
        case State::Iac:
            if (u == kIacByte) {
                data += c;
                m_state = State::Data;
            } else if (u == kSb) {
                m_sub.clear();
                m_state = State::Sub;
            } else if (u >= kWill && u <= kDont) {
                // Kept until the option's number arrives, which may be in the next call.
                m_verb = u;
                m_state = State::Option;
            } else {
                m_state = State::Data; // NOP, GA and the like carry nothing here
            }
            break;
        case State::Option:
            option(m_verb, u);
            m_state = State::Data;
            break;
        case State::Sub:
            if (c == kIac)
                m_state = State::SubIac;
            else
                m_sub += c;
            break;
        case State::SubIac:
            // A doubled IAC inside a subnegotiation is one byte of its value, not its end.
            if (u == kIacByte) {
                m_sub += c;
                m_state = State::Sub;
            } else {
                // IAC SE ends it; anything else after IAC ends it too, broken.
                if (u == kSe)
                    subnegotiation(m_sub);
                m_sub.clear();
                m_state = State::Data;
            }
            break;
        }
    }
    return data;
}

QByteArray TelnetComPort::replies()
{
    QByteArray out;
    // The swap empties the queue, so each answer is handed out once. Calling this after take()
    // picks up what that call caused.
    out.swap(m_replies);
    return out;
}

void TelnetComPort::option(unsigned char v, unsigned char code)
{
    // The options start() has already spoken for. A DO for one of them needs no reply, as it
    // answers our WILL; a DO for option 1, say, is declined with WONT 1.
    const bool ours = code == kComPortOption || code == kBinary || code == kSuppressGoAhead;
    switch (v) {
    case kDo: // the far end wants this side to use it
        if (code == kComPortOption)
            m_comPortAgreed = true;
        else if (!ours)
            decline(kWont, code);
        break;
    // Com Port Control and binary data are indispensable, so a no to either is a refusal. A no to
    // suppressing go-ahead is let pass. The first reason found is kept.
    case kDont:
        if (code == kComPortOption && m_refusal.isEmpty())
            m_refusal = QStringLiteral("it does not take Com Port Control (RFC 2217)");
        else if (code == kBinary && m_refusal.isEmpty())
            m_refusal = QStringLiteral("it does not take binary data (Telnet's BINARY)");
        break;
    case kWill: // the far end offers to use it
        if (!ours || code == kComPortOption) // the server's side of Com Port Control is not asked for
            decline(kDont, code);
        break;
    case kWont:
        if (code == kBinary && m_refusal.isEmpty())
            m_refusal = QStringLiteral("it does not send binary data (Telnet's BINARY)");
        break;
    }
}

// Once for each option: a far end that asks again is not answered again, so
// two ends can never answer each other in a loop.
void TelnetComPort::decline(unsigned char v, unsigned char code)
{
    // One bit for each pair of verb and option: WONT uses 0 to 255, DONT 256 to 511, so DONT 1 is
    // bit 257.
    const size_t index = (v == kWont ? 0 : 256) + code;
    if (m_declined.test(index))
        return;
    m_declined.set(index);
    m_replies += verb(v, code);
}

void TelnetComPort::subnegotiation(const QByteArray &body)
{
    // Two bytes are the least that hold an option and a command; the value after them may be
    // empty, which answered() deals with.
    if (body.size() < 2 || static_cast<unsigned char>(body.at(0)) != kComPortOption)
        return;
    const auto command = static_cast<unsigned char>(body.at(1));
    if (command < kServerOffset)
        return; // a client's command: not for this side
    // The check above keeps this from wrapping: 101 becomes 1, the answer to kSetBaudRate.
    answered(static_cast<unsigned char>(command - kServerOffset), body.mid(2));
}

void TelnetComPort::answered(unsigned char command, const QByteArray &value)
{
    // Suspend and resume carry no value, so they are handled before the test for an empty one.
    if (command == kFlowControlSuspend) {
        m_suspended = true;
        return;
    }
    if (command == kFlowControlResume) {
        m_suspended = false;
        return;
    }
    if (value.isEmpty())
        return;
    const auto first = static_cast<unsigned char>(value.at(0));
    // Later reasons do not replace the first, and a matching answer afterwards does not clear it.
    const auto refuse = [this](const QString &why) {
        if (m_refusal.isEmpty())
            m_refusal = why;
    };
    switch (command) {
    case kSetBaudRate: {
        // An answer of the wrong length neither confirms nor refuses: the bit stays unset and
        // settled() stays false.
        if (value.size() != 4)
            return;
        const quint32 baud = bigEndian(value);
        if (baud == quint32(m_settings.baud))
            m_answered |= kBaudAnswered;
        else
            refuse(QStringLiteral("it set %1 baud, not %2").arg(baud).arg(m_settings.baud));
        break;
    }
    case kSetDataSize:
        if (first == m_settings.dataBits)
            m_answered |= kDataAnswered;
        else
            refuse(QStringLiteral("it set %1 data bits, not %2").arg(first).arg(m_settings.dataBits));
        break;
    case kSetParity:
        if (first == parityCode(m_settings.parity))
            m_answered |= kParityAnswered;
        else
            refuse(QStringLiteral("it set parity %1, not %2").arg(parityName(first), parityName(parityCode(m_settings.parity))));
        break;
    case kSetStopSize:
        if (first == stopCode(m_settings.stopBits))
            m_answered |= kStopAnswered;
        else
            refuse(QStringLiteral("it set %1 stop bits, not %2").arg(stopName(first), stopName(stopCode(m_settings.stopBits))));
        break;
    case kSetControl:
        // Only the answer about the outbound flow must match: inbound flow,
        // DTR and RTS are taken as they come (a port without modem lines
        // leaves them unanswered).
        if (first >= kNoFlow && first <= kHardwareFlow) {
            // Values 1 to 3 get here as a range, so those three constants must stay next to each
            // other. Any other value, such as the answer for DTR, changes nothing.
            if (first == flowCode(m_settings.flow))
                m_answered |= kFlowAnswered;
            else
                refuse(QStringLiteral("it set %1, not %2").arg(flowName(first), flowName(flowCode(m_settings.flow))));
        }
        break;
    case kNotifyModemState:
        // Kept as the raw byte from the far end; it plays no part in settled().
        m_modemState = first;
        break;
    default:
        break;
    }
}

bool TelnetComPort::settled() const
{
    // All five bits make 31, so one unanswered setting is enough to hold this back. Agreement to
    // binary data is not waited for; only a no to it counts, through m_refusal.
    return m_refusal.isEmpty() && m_comPortAgreed && m_answered == kAll;
}

} // namespace Quarvzt

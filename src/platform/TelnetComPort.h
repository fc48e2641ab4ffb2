#pragma once

#include "LineSettings.h"

#include <QByteArray>
#include <QString>

#include <bitset>
#include <optional>

namespace Quarvzt {

// The client's side of a serial port reached over Telnet with the Com Port
// Control option (RFC 854, RFC 2217), as ser2net serves one: the negotiation,
// the line settings asked for and what the far end answers, and the data
// with Telnet's byte 255 (IAC) escaped both ways. Bytes in, bytes out; the
// connection itself is the caller's.
class TelnetComPort
{
public:
    static constexpr char kIac = char(255);
    static constexpr unsigned char kComPortOption = 44;

    explicit TelnetComPort(const LineSettings &settings = LineSettings::adapter());

    // What opens the negotiation: the options this side will and wants, then
    // each line setting and DTR and RTS on (as a local port's open sets them).
    QByteArray start() const;
    // Data for the far end's device, each 255 doubled.
    static QByteArray escape(const QByteArray &data);
    // Takes bytes from the connection, in any pieces; returns the device's
    // data among them. Answers to the far end's requests pile up for replies().
    QByteArray take(const QByteArray &bytes);
    QByteArray replies();

    // Every setting asked for has been answered as asked.
    bool settled() const;
    // Why the far end cannot be the adapter's port, once it has said so: it
    // refused Com Port Control, or set a line otherwise than asked ("it set
    // 9600 baud, not 19200"). Empty while nothing is wrong.
    QString refusal() const { return m_refusal; }
    // The far end asked for a pause in what is sent to it (FLOWCONTROL-SUSPEND)
    // and has not yet resumed.
    bool suspended() const { return m_suspended; }
    // The far end's last report of the device's modem lines (NOTIFY-MODEMSTATE).
    std::optional<unsigned char> modemState() const { return m_modemState; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void option(unsigned char verb, unsigned char code);
    void decline(unsigned char verb, unsigned char code);
    void subnegotiation(const QByteArray &body);
    void answered(unsigned char command, const QByteArray &value);

    LineSettings m_settings;
    State m_state = State::Data;
    unsigned char m_verb = 0;
    QByteArray m_sub;
    QByteArray m_replies;
    bool m_comPortAgreed = false;
    std::bitset<512> m_declined; // WONT, then DONT, by option
    unsigned m_answered = 0; // a bit for each setting command answered as asked
    QString m_refusal;
    bool m_suspended = false;
    std::optional<unsigned char> m_modemState;
};

} // namespace Quarvzt

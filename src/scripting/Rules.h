#pragma once

#include "adapter/Bus.h"
#include "adapter/Session.h"

#include <QString>

#include <optional>

// The rules that every face without a window follows in one way: the command
// line, the Python module, and what else scripts reach the adapter through.
// A face translates them into its own words (an exit code, an exception), it
// does not restate them.
namespace Quarvzt {

// The console's own slave address, 8-bit form, when none is given.
constexpr quint8 kDefaultOwnAddress8 = 0x6E;

// Addresses as people give them: 7-bit (0x00-0x7F), or the adapter's own
// 8-bit form (even, 0x00-0xFE). Both give the 8-bit form, or nothing when the
// value is not an address in that form.
std::optional<quint8> address8(qint64 value, bool eightBit);
// The address in the form it was given in.
int givenAddress(quint8 address8, bool eightBit);
// An own address is any address but 0, the general call.
inline bool isOwnAddress(quint8 address8) { return address8 != 0; }

// How an outcome is named in machine output ("not-acknowledged"), said to
// people ("not acknowledged after 2 retries (/SNA)"), and which exit code a
// program ends with after it.
const char *outcomeName(Outcome::Status status);
QString describe(const Outcome &outcome);
// "1 retry", "2 retries"
QString retriesText(int retries);

// The exit codes of the command-line tool: one per kind of outcome.
enum ExitCode {
    kExitOk = 0,
    kExitDifferent = 1,       // a memory and its file differ
    kExitUsage = 2,           // bad command line or input; nothing was sent
    kExitNotAcknowledged = 3, // no device answered at the address
    kExitBusy = 4,            // busy or arbitration loss after the retries
    kExitBusFault = 5,        // bus error, bus time-out, no answer from the adapter, refused, wrong length
    kExitPort = 6,            // the port is missing, held by another program, or was lost
    kExitOutput = 7,          // a file or the standard output could not be written
    kExitInterrupted = 130,   // Ctrl+C or SIGTERM
};
ExitCode exitCode(Outcome::Status status);

// The errno that Linux's i2c-dev gives for the same outcome, by the kernel's
// I2C fault codes: ENXIO when no device acknowledged its address, EBUSY a
// busy bus, EAGAIN a lost arbitration, EIO a bus error, ETIMEDOUT a bus
// time-out or an adapter that does not answer, ENODEV a port gone, EINVAL a
// command the adapter refused, EPROTO an answer of the wrong length; 0 for Ok.
int errnoFor(Outcome::Status status);
// For a link that did not open: what the system said of the port (ENOENT,
// EACCES, EBUSY for one held), or by the outcome it comes to.
int openErrno(Session::OpenFailure failure, int systemErrno);

// A link that did not open is the outcome it comes to: an adapter that never
// confirms is one that does not answer (TimedOut), a port missing or held is
// NotOpen, a port lost while opening is PortLost.
Outcome::Status openStatus(Session::OpenFailure failure);

} // namespace Quarvzt

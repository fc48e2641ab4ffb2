/*
 * Gives each outcome of an adapter operation its name, wording, exit code and errno, and converts
 * slave addresses between their 7-bit and 8-bit forms. The outcome functions all read one table
 * through rule, so a status cannot be worded in one place and numbered differently in another. A
 * failure to open is first turned into an outcome by openStatus and then follows the same table.
 */
#include "Rules.h"

#include <cerrno>

namespace Quarvzt {

namespace {

struct OutcomeRule
{
    Outcome::Status status;
    const char *name;
    const char *words;
    ExitCode exit;
    // Finer than the exit code: Busy and ArbitrationLoss both exit with kExitBusy, yet give EBUSY
    // and EAGAIN.
    int error; // errno
};

// One row for each way an operation ends.
constexpr OutcomeRule kOutcomes[] = {
    {Outcome::Status::Ok, "ok", "ok", kExitOk, 0},
    {Outcome::Status::NotAcknowledged, "not-acknowledged", "not acknowledged", kExitNotAcknowledged, ENXIO},
    {Outcome::Status::Busy, "busy", "busy", kExitBusy, EBUSY},
    {Outcome::Status::ArbitrationLoss, "arbitration-loss", "arbitration loss", kExitBusy, EAGAIN},
    {Outcome::Status::BusError, "bus-error", "bus error", kExitBusFault, EIO},
    {Outcome::Status::BusTimeOut, "bus-time-out", "bus time-out", kExitBusFault, ETIMEDOUT},
    {Outcome::Status::TimedOut, "timed-out", "timed out", kExitBusFault, ETIMEDOUT},
    {Outcome::Status::PortLost, "port-lost", "port lost", kExitPort, ENODEV},
    {Outcome::Status::Refused, "refused", "refused", kExitBusFault, EINVAL},
    {Outcome::Status::NotOpen, "not-open", "not open", kExitPort, ENODEV},
    {Outcome::Status::WrongLength, "wrong-length", "wrong length", kExitBusFault, EPROTO},
    {Outcome::Status::Interrupted, "interrupted", "interrupted", kExitInterrupted, EINTR},
};

const OutcomeRule &rule(Outcome::Status status)
{
    for (const OutcomeRule &r : kOutcomes) {
        if (r.status == status)
            return r;
    }
    // The index counts rows from zero, so adding, removing or moving a row above Refused means
    // changing it too.
    return kOutcomes[8]; // refused: what an unknown answer is
}

} // namespace

std::optional<quint8> address8(qint64 value, bool eightBit)
{
    if (eightBit) {
        // An odd value has the read/write bit set and is no address in this form: 0x78 passes,
        // 0x79 does not.
        if (value < 0 || value > 0xFE || (value & 1))
            return std::nullopt;
        return quint8(value);
    }
    if (value < 0 || value > 0x7F)
        return std::nullopt;
    // Checked against 0x7F beforehand, so the shift cannot lose a bit: 0x3C becomes 0x78.
    return quint8(value << 1);
}

int givenAddress(quint8 address8, bool eightBit)
{
    return eightBit ? address8 : address8 >> 1;
}

const char *outcomeName(Outcome::Status status)
{
    return rule(status).name;
}

QString retriesText(int retries)
{
    return retries == 1 ? QStringLiteral("1 retry") : QStringLiteral("%1 retries").arg(retries);
}

QString describe(const Outcome &outcome)
{
    QString text = QString::fromLatin1(rule(outcome.status).words);
    // Retries and detail are added independently, so a first-try failure with a detail reads like
    // "busy (detail)".
    if (outcome.retries > 0)
        text += QStringLiteral(" after ") + retriesText(outcome.retries);
    if (!outcome.detail.isEmpty())
        text += QStringLiteral(" (") + outcome.detail + QLatin1Char(')');
    return text;
}

ExitCode exitCode(Outcome::Status status)
{
    return rule(status).exit;
}

Outcome::Status openStatus(Session::OpenFailure failure)
{
    switch (failure) {
    case Session::OpenFailure::None: return Outcome::Status::Ok;
    case Session::OpenFailure::NoConfirmation: return Outcome::Status::TimedOut;
    case Session::OpenFailure::PortLost: return Outcome::Status::PortLost;
    case Session::OpenFailure::Interrupted: return Outcome::Status::Interrupted;
    case Session::OpenFailure::PortHeld:
    case Session::OpenFailure::PortFailed: break;
    }
    return Outcome::Status::NotOpen;
}

int errnoFor(Outcome::Status status)
{
    return rule(status).error;
}

int openErrno(Session::OpenFailure failure, int systemErrno)
{
    // The system's errno counts only when the port itself could not be had. NoConfirmation gives
    // ETIMEDOUT whatever systemErrno holds, and PortHeld with a systemErrno of 0 falls back to
    // NotOpen's ENODEV.
    const bool port = failure == Session::OpenFailure::PortHeld || failure == Session::OpenFailure::PortFailed;
    if (port && systemErrno != 0)
        return systemErrno;
    return errnoFor(openStatus(failure));
}

} // namespace Quarvzt

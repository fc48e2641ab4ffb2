#pragma once

#include <QByteArray>

#include <iterator>

namespace Quarvzt {

// What an answer of the adapter says, by its code.
enum class AnswerKind {
    LinkOpen,         // /OCC
    MasterTxComplete, // /MTC
    MasterRxComplete, // /MRC: the data is what was read
    SlaveTxComplete,  // /STC
    LinkClosed,       // /CCC
    SlaveRxData,      // /SRC: another master wrote the data to our own address
    GeneralCallData,  // /GRC: the data came with a general call
    SlaveTxRequest,   // /STR: another master reads from us; answer at once
    NotAcknowledged,  // /SNA
    Busy,             // /I81
    ArbitrationLoss,  // /I83
    BusError,         // /I84
    BusTimeOut,       // /I85
    ConnectionClosed, // /I88
    InvalidArgument,  // /I89
    SlaveTxNotActive, // /I8A
    InvalidCommand,   // /I8F
    RxBufferOverflow, // /I90
    Unknown,          // any other code
};

// One line from the adapter: CR ended it; CR, LF and '*' are not in it.
struct Answer
{
    AnswerKind kind = AnswerKind::Unknown;
    QByteArray text; // the whole line
    QByteArray code; // its first four characters
    QByteArray data; // the rest
};

struct AnswerCode
{
    const char *code;
    AnswerKind kind;
};

// Every code the adapter answers with, in the order of AnswerKind.
inline constexpr AnswerCode kAnswerCodes[] = {
    {"/OCC", AnswerKind::LinkOpen},         {"/MTC", AnswerKind::MasterTxComplete},
    {"/MRC", AnswerKind::MasterRxComplete}, {"/STC", AnswerKind::SlaveTxComplete},
    {"/CCC", AnswerKind::LinkClosed},       {"/SRC", AnswerKind::SlaveRxData},
    {"/GRC", AnswerKind::GeneralCallData},  {"/STR", AnswerKind::SlaveTxRequest},
    {"/SNA", AnswerKind::NotAcknowledged},  {"/I81", AnswerKind::Busy},
    {"/I83", AnswerKind::ArbitrationLoss},  {"/I84", AnswerKind::BusError},
    {"/I85", AnswerKind::BusTimeOut},       {"/I88", AnswerKind::ConnectionClosed},
    {"/I89", AnswerKind::InvalidArgument},  {"/I8A", AnswerKind::SlaveTxNotActive},
    {"/I8F", AnswerKind::InvalidCommand},   {"/I90", AnswerKind::RxBufferOverflow},
};
constexpr int kAnswerCodeCount = int(std::size(kAnswerCodes));
static_assert(kAnswerCodeCount == int(AnswerKind::Unknown), "one code for each kind but Unknown");

// The kind of exactly that code; Unknown for every other.
AnswerKind answerKind(const QByteArray &code);
// The code of a kind; nullptr for Unknown.
const char *answerCode(AnswerKind kind);

} // namespace Quarvzt

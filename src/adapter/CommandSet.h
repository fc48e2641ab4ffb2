#pragma once

#include <QByteArray>

class CommControl;

// The host's half of the adapter's protocol: one function per command, each one
// write of code, argument and CR; the reset command is three one-byte writes.
namespace CommandSet {

constexpr char kCR = '\r';
constexpr char kResetChar = '\x12';

void SendResetCommand(CommControl &port);
void SendOwnAddress(CommControl &port, const QByteArray &address);
void SendOpenLink(CommControl &port);
void SendCloseLink(CommControl &port);
void SendDestination(CommControl &port, const QByteArray &address);
void SendMasterTx(CommControl &port, const QByteArray &data);
void SendMasterTxRx(CommControl &port, const QByteArray &data);
void SendMasterRx(CommControl &port, const QByteArray &bytesToRead);
void SendSlaveTx(CommControl &port, const QByteArray &data);

} // namespace CommandSet

/*
 * Turns protocol commands into bytes for CommControl::Output. Arguments go out unchanged, so
 * callers must pass them in the form the adapter expects, and no function here returns a result or
 * waits for an answer.
 */
#include "CommandSet.h"

#include "platform/CommControl.h"

namespace CommandSet {

namespace {
void send(CommControl &port, const char *code, const QByteArray &argument = QByteArray())
{
    // Code "/D" with argument "A0" goes out as "/DA0" and a CR.
    QByteArray command(code);
    command += argument;
    command += kCR;
    port.Output(command);
}
} // namespace

void SendResetCommand(CommControl &port)
{
    // These bytes bypass send() because no CR may follow them.
    for (int i = 0; i < 3; ++i)
        port.Output(QByteArray(1, kResetChar));
}

void SendOwnAddress(CommControl &port, const QByteArray &address) { send(port, "/I", address); }
void SendOpenLink(CommControl &port) { send(port, "/O"); }
void SendCloseLink(CommControl &port) { send(port, "/C"); }
void SendDestination(CommControl &port, const QByteArray &address) { send(port, "/D", address); }
void SendMasterTx(CommControl &port, const QByteArray &data) { send(port, "/T", data); }
void SendMasterTxRx(CommControl &port, const QByteArray &data) { send(port, "/*T", data); }
void SendMasterRx(CommControl &port, const QByteArray &bytesToRead) { send(port, "/R", bytesToRead); }
void SendSlaveTx(CommControl &port, const QByteArray &data) { send(port, "/S", data); }

} // namespace CommandSet

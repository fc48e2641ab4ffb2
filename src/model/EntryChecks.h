#pragma once

#include <QByteArray>
#include <QString>

// Reading of text as a number, permissive as the operator expects: the longest
// leading part that forms a number counts and whatever follows is ignored.
struct NumberRead
{
    bool tooLarge = false;
    double value = 0.0;
};

NumberRead ReadNumber(const QString &text);

struct CheckOutcome
{
    bool accepted = true;
    QString message;
    int portNumber = 0; // CheckComPort only

    static CheckOutcome accept(int port = 0) { return {true, QString(), port}; }
    static CheckOutcome refuse(const QString &message) { return {false, message, 0}; }
};

CheckOutcome CheckComPort(const QString &text);
CheckOutcome CheckOwnAddress(const QString &text);
CheckOutcome CheckDstSlaveAddr(const QString &text);
CheckOutcome CheckBytesToRead(const QString &text);
CheckOutcome CheckMasterTxData(const QString &text);

// What the console takes accepted entries for, read as their checks read
// them: an address's value, and the bytes of transmit or slave data.
int AddressValue(const QString &text);
QByteArray DataBytes(const QString &text);

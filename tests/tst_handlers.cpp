#include "support/ConsoleFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QToolTip>
#include <QtTest>

namespace {
const QList<QByteArray> kOpenWrites{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"};
const QStringList kOpenCalls{"CommPort=1", "Settings=19200,N,8,1,XOnXOff", "PortOpen=true"};

CommandButton *buttonNamed(Form1 &f, const QString &name)
{
    return f.findChild<CommandButton *>(name);
}
} // namespace

class TestHandlers : public QObject
{
    Q_OBJECT

private slots:
    void openSendsTheOpenSequence();
    void openPausesAfterReset_data();
    void openPausesAfterReset();
    void openTakesRoundedPortNumber_data();
    void openTakesRoundedPortNumber();
    void openSendsOwnAddressAsTyped();
    void openRefusesEntries_data();
    void openRefusesEntries();
    void openThatCannotOpenThePort();
    void openAgainClosesFirst();
    void closeAsksTheAdapter();
    void closeOnClosedPort();

    void masterOperationStarts_data();
    void masterOperationStarts();
    void masterOperationRefuses_data();
    void masterOperationRefuses();
    void tagsFollowTheLastStart();
    void refusalKeepsMasterTxTag();
    void masterOperationOnClosedPort();

    void watchdogTimesOut();
    void oneTimeOutBoxAtATime();
    void ticksDecide_data();
    void ticksDecide();
    void refusalInRunStartedByTick();
    void autoRepeatReadAtEachStart();

    void pastedControlCharactersCannotSplitCommands_data();
    void pastedControlCharactersCannotSplitCommands();
    void charactersWithoutAByteAreRefused_data();
    void charactersWithoutAByteAreRefused();
    void entryLongerThanAnyCommandIsCut_data();
    void entryLongerThanAnyCommandIsCut();
    void droppedOutputIsReported();
};

void TestHandlers::openSendsTheOpenSequence()
{
    ConsoleFixture c;
    c.form->model().open();
    QCOMPARE(c.port->calls, kOpenCalls);
    QCOMPARE(c.port->writes, kOpenWrites.mid(0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(c.port->writes, kOpenWrites, 1000);
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Attempting to Open Quarv Link>>"));
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QVERIFY(c.messages->messages.isEmpty());
}

void TestHandlers::openPausesAfterReset_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::newRow("reset leaves at once") << 0;
    QTest::newRow("reset held by the driver for 30 ms") << 30;
}

void TestHandlers::openPausesAfterReset()
{
    // The pause counts from when the reset has left the driver, and the
    // window goes on during it: what is posted behind the click runs first.
    QFETCH(int, heldMs);
    ConsoleFixture c;
    qsizetype writesWhenPostedRan = -1;
    QTimer::singleShot(0, this, [&] { writesWhenPostedRan = c.port->writes.size(); });
    c.port->unsent = heldMs > 0 ? 3 : 0;
    QTimer::singleShot(heldMs, this, [&] { c.port->unsent = 0; });
    c.form->model().open();
    QCOMPARE(c.port->writes.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(c.port->writeTimesNs.size(), 5, 1000);
    QCOMPARE(writesWhenPostedRan, qsizetype(3));
    const qint64 pause = c.port->writeTimesNs[3] - c.port->writeTimesNs[2];
    QVERIFY2(pause >= (heldMs + 20) * 1'000'000LL, qPrintable(QStringLiteral("pause of %1 ns").arg(pause)));
}

void TestHandlers::openTakesRoundedPortNumber_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("port");
    QTest::newRow("1.5 opens 2") << "1.5" << 2;
    QTest::newRow("2.5 opens 2") << "2.5" << 2;
    QTest::newRow("3.5 opens 4") << "3.5" << 4;
    QTest::newRow("whole number opens itself") << "7" << 7;
}

void TestHandlers::openTakesRoundedPortNumber()
{
    QFETCH(QString, entry);
    QFETCH(int, port);
    ConsoleFixture c;
    c.form->ui().ComPortTBx->setText(entry);
    c.form->model().open();
    QCOMPARE(c.port->calls.first(), QStringLiteral("CommPort=%1").arg(port));
}

void TestHandlers::openSendsOwnAddressAsTyped()
{
    ConsoleFixture c;
    c.form->ui().QuarvAddress->setText(QStringLiteral("6e"));
    QVERIFY(c.openSent());
    QCOMPARE(c.port->writes.value(3), QByteArray("/I6e\r"));
}

void TestHandlers::openRefusesEntries_data()
{
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("message");
    QTest::newRow("both invalid: port message alone") << "0" << "FF" << "Invalid Communications Port Number.";
    QTest::newRow("99.5 refused") << "99.5" << "6E" << "Invalid Communications Port Number.";
    QTest::newRow("own address odd") << "1" << "6F" << "Invalid Quarv's Own Slave Address.";
    QTest::newRow("own address empty") << "1" << "" << "Invalid Quarv's Own Slave Address.";
}

void TestHandlers::openRefusesEntries()
{
    QFETCH(QString, comPort);
    QFETCH(QString, own);
    QFETCH(QString, message);
    ConsoleFixture c;
    c.form->ui().ComPortTBx->setText(comPort);
    c.form->ui().QuarvAddress->setText(own);
    c.form->model().open();
    QCOMPARE(c.messages->messages, QStringList{message});
    QVERIFY(c.port->calls.isEmpty());
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Quarv/ZT Link Closed>>"));
}

void TestHandlers::openThatCannotOpenThePort()
{
    ConsoleFixture c;
    c.port->failOpenWith = QStringLiteral("Could not open Comm Port 1 (/dev/ttyS0): permission denied.");
    c.form->model().open();
    QCOMPARE(c.messages->messages, QStringList{c.port->failOpenWith});
    QVERIFY(c.port->writes.isEmpty());
    QVERIFY(c.port->droppedWrites.isEmpty());
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));

    c.port->failOpenWith.clear(); // the operator fixes it and tries again
    QVERIFY(c.openSent());
    QCOMPARE(c.port->writes, kOpenWrites);
}

void TestHandlers::openAgainClosesFirst()
{
    ConsoleFixture c;
    c.openLink();
    c.form->model().close(); // no confirmation comes
    c.clearRecords();
    QVERIFY(c.openSent());
    QCOMPARE(c.port->calls, QStringList{"PortOpen=false"} + kOpenCalls);
    QCOMPARE(c.port->writes, kOpenWrites);
}

void TestHandlers::closeAsksTheAdapter()
{
    ConsoleFixture c;
    c.openLink();
    c.form->ui().AutoRepeat->setChecked(true);
    c.form->model().masterTx();
    emit c.form->model().watchDogTimer().timeout(); // time-out: Close alone enabled
    c.form->model().watchDogTimer().start();
    c.form->ui().DataBox->setText(QStringLiteral("~01"));
    c.clearRecords();

    c.form->model().close();
    QCOMPARE(c.port->writes, QList<QByteArray>{"/C\r"});
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Closing Quarv/ZT Link>>"));
    QCOMPARE(c.form->ui().DataBox->text(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    QCOMPARE(c.timers(), QStringLiteral("W")); // Close leaves the watchdog alone
    QVERIFY(c.form->model().link().isOpen());
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
    QCOMPARE(c.form->model().autoRepeat(), true);
}

void TestHandlers::closeOnClosedPort()
{
    ConsoleFixture c;
    c.setButtons(QStringLiteral("00001"));
    c.form->model().close();
    QCOMPARE(c.port->droppedWrites, QList<QByteArray>{"/C\r"});
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Closing Quarv/ZT Link>>"));
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
}

void TestHandlers::masterOperationStarts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QString>("mtxData");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tags");

    QTest::newRow("MTx") << "MasterTxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"} << "<<Master Tx in Progress>>" << "Active||";
    QTest::newRow("MTx auto-repeat") << "MasterTxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"} << "<<Master Tx AUTO-REPEAT in Progress>>" << "Active||";
    QTest::newRow("MTx empty data") << "MasterTxBtn" << false << "" << QList<QByteArray>{"/D4E\r", "/T\r"} << "<<Master Tx in Progress>>" << "Active||";
    QTest::newRow("MRx") << "MasterRxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/R1\r"} << "<<Master Rx in Progress>>" << "|Active|";
    QTest::newRow("MRx auto-repeat") << "MasterRxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/R1\r"} << "<<Master Rx AUTO-REPEAT in Progress>>" << "|Active|";
    QTest::newRow("MTxRx") << "MasterTxRxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/*T~00~01~02\r", "/R1\r"} << "<<Master TxRx in Progress>>" << "||Active";
    QTest::newRow("MTxRx auto-repeat") << "MasterTxRxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/*T~00~01~02\r", "/R1\r"} << "<<Master TxRx AUTO-REPEAT in Progress>>" << "||Active";
    QTest::newRow("MTxRx empty data") << "MasterTxRxBtn" << false << "" << QList<QByteArray>{"/D4E\r", "/*T\r", "/R1\r"} << "<<Master TxRx in Progress>>" << "||Active";
}

void TestHandlers::masterOperationStarts()
{
    QFETCH(QString, button);
    QFETCH(bool, autoRepeat);
    QFETCH(QString, mtxData);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, status);
    QFETCH(QString, tags);

    ConsoleFixture c;
    c.openLink();
    c.form->ui().AutoRepeat->setChecked(autoRepeat);
    c.form->ui().MTxTextBox->setText(mtxData);
    c.form->ui().DataBox->setText(QStringLiteral("kept"));
    buttonNamed(*c.form, button)->pressInCode();

    QCOMPARE(c.port->writes, writes);
    QCOMPARE(c.form->ui().StatusBox->text(), status);
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.tags(), tags);
    QCOMPARE(c.form->ui().DataBox->text(), QStringLiteral("kept"));
}

void TestHandlers::masterOperationRefuses_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dst");
    QTest::addColumn<QString>("mtxData");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("MTx bad destination") << "MasterTxBtn" << "FF" << "~00" << "1" << "Invalid Destination Slave Address.";
    QTest::newRow("MTx bad data") << "MasterTxBtn" << "4E" << "~01~ZZ~0G" << "1" << "Invalid Master Tx Data (~ZZ).";
    QTest::newRow("MTx 300 characters, first group bad") << "MasterTxBtn" << "4E" << ("!00" + QString("~01").repeated(99)) << "1" << "Master Tx Data Too Long.";
    QTest::newRow("MRx bad destination first") << "MasterRxBtn" << "1" << "~00" << "101" << "Invalid Destination Slave Address.";
    QTest::newRow("MRx bad bytes") << "MasterRxBtn" << "4E" << "bad" << "101" << "Invalid Bytes to Read Value.";
    QTest::newRow("MTxRx destination and bytes bad") << "MasterTxRxBtn" << "FF" << "~00" << "101" << "Invalid Destination Slave Address.";
    QTest::newRow("MTxRx data before bytes") << "MasterTxRxBtn" << "4E" << "~0" << "101" << "Invalid Master Tx Data (~00~01...~FF).";
    QTest::newRow("MTxRx bytes checked last") << "MasterTxRxBtn" << "4E" << "~00" << "101" << "Invalid Bytes to Read Value.";
}

void TestHandlers::masterOperationRefuses()
{
    QFETCH(QString, button);
    QFETCH(QString, dst);
    QFETCH(QString, mtxData);
    QFETCH(QString, bytes);
    QFETCH(QString, message);

    ConsoleFixture c;
    c.openLink();
    c.makeActive(QStringLiteral("MTxRx"));
    c.form->ui().StatusBox->setText(QStringLiteral("before"));
    c.form->ui().DstSlaveAddr->setText(dst);
    c.form->ui().MTxTextBox->setText(mtxData);
    c.form->ui().BytesToRead->setText(bytes);
    c.setButtons(QStringLiteral("00000"));
    // The buttons are handed back only after the operator closes the box.
    QString buttonsWhileShown;
    c.messages->whileShown = [&](const QString &) { buttonsWhileShown = c.buttons(); };

    buttonNamed(*c.form, button)->pressInCode();
    QCOMPARE(c.messages->messages, QStringList{message});
    QCOMPARE(buttonsWhileShown, QStringLiteral("00000"));
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.tags(), QStringLiteral("||"));
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("before"));
    QCOMPARE(c.form->ui().DstSlaveAddr->text(), dst);
}

void TestHandlers::tagsFollowTheLastStart()
{
    ConsoleFixture c;
    c.openLink();
    c.form->model().masterTx();
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
    c.form->model().masterRx();
    QCOMPARE(c.tags(), QStringLiteral("|Active|"));
}

void TestHandlers::refusalKeepsMasterTxTag()
{
    ConsoleFixture c;
    c.openLink();
    c.form->model().masterTx();
    c.form->ui().DstSlaveAddr->setText(QStringLiteral("FF"));
    c.form->model().masterRx();
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
}

// A tick after the close confirmation runs the operation on a closed port.
void TestHandlers::masterOperationOnClosedPort()
{
    ConsoleFixture c;
    c.openLink();
    c.form->ui().AutoRepeat->setChecked(true);
    c.form->model().masterTx();
    c.port->feed("/MTC\r/CCC\r");
    QVERIFY(!c.port->PortOpen());
    c.clearRecords();
    emit c.form->model().autoRepeatTimer().timeout();
    QCOMPARE(c.port->droppedWrites, (QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx AUTO-REPEAT in Progress>>"));
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
}

void TestHandlers::watchdogTimesOut()
{
    ConsoleFixture c;
    c.form->model().open();
    c.form->ui().StatusBox->setText(QStringLiteral("<<Attempting to Open Quarv Link>>"));
    c.clearRecords();
    QString timersWhileShown;
    c.messages->whileShown = [&](const QString &) { timersWhileShown = c.timers(); };

    emit c.form->model().watchDogTimer().timeout();
    QCOMPARE(c.messages->messages, QStringList{QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ...")});
    QCOMPARE(timersWhileShown, QString());
    QCOMPARE(c.buttons(), QStringLiteral("00001"));
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Attempting to Open Quarv Link>>"));
    QVERIFY(c.port->writes.isEmpty());
    QVERIFY(c.port->PortOpen());
}

// Answers that come just too late under Auto Repeat run out one wait after
// another: while the operator has the time-out box in front of them, no
// further box is stacked on it; Close is still handed back each time.
void TestHandlers::oneTimeOutBoxAtATime()
{
    ConsoleFixture c;
    c.openLink();
    int nested = 0;
    QString buttonsAfterNestedTick;
    c.messages->whileShown = [&](const QString &) {
        if (nested++ < 3) {
            c.setButtons(QStringLiteral("00000"));
            emit c.form->model().watchDogTimer().timeout();
            buttonsAfterNestedTick = c.buttons();
        }
    };
    emit c.form->model().watchDogTimer().timeout();
    QCOMPARE(c.messages->messages.size(), 1);
    QCOMPARE(nested, 1);
    QCOMPARE(buttonsAfterNestedTick, QStringLiteral("00001"));

    // Once it is closed, the next time-out shows its box again.
    emit c.form->model().watchDogTimer().timeout();
    QCOMPARE(c.messages->messages.size(), 2);
}

void TestHandlers::ticksDecide_data()
{
    QTest::addColumn<QString>("timer"); // Retry or AutoRepeat
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("buttons");

    const QList<QByteArray> tx{"/D4E\r", "/T~00~01~02\r"};
    const QList<QByteArray> rx{"/D4E\r", "/R1\r"};
    const QList<QByteArray> txrx{"/D4E\r", "/*T~00~01~02\r", "/R1\r"};
    for (const char *timer : {"Retry", "AutoRepeat"}) {
        QTest::addRow("%s repeats MTx", timer) << timer << true << "Active||" << tx << "00000";
        QTest::addRow("%s repeats MRx", timer) << timer << true << "|Active|" << rx << "00000";
        QTest::addRow("%s repeats MTxRx", timer) << timer << true << "||Active" << txrx << "00000";
        QTest::addRow("%s hands back without AutoRepeat", timer) << timer << false << "Active||" << QList<QByteArray>{} << "01111";
        QTest::addRow("%s hands back with no tag Active", timer) << timer << true << "||" << QList<QByteArray>{} << "01111";
    }
}

void TestHandlers::ticksDecide()
{
    QFETCH(QString, timer);
    QFETCH(bool, autoRepeat);
    QFETCH(QString, tags);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, buttons);

    ConsoleFixture c;
    c.openLink();
    const QStringList names{QStringLiteral("MTx"), QStringLiteral("MRx"), QStringLiteral("MTxRx")};
    c.makeActive(tags.isEmpty() ? QString() : names.value(int(tags.split(QLatin1Char('|')).indexOf(QStringLiteral("Active")))));
    QCOMPARE(c.tags(), tags);
    c.setButtons(QStringLiteral("00000"));
    c.form->ui().AutoRepeat->setChecked(autoRepeat);
    DeadlineTimer *own = timer == QLatin1String("Retry") ? &c.form->model().retryTimer() : &c.form->model().autoRepeatTimer();
    own->start();

    if (timer == QLatin1String("Retry"))
        emit c.form->model().retryTimer().timeout();
    else
        emit c.form->model().autoRepeatTimer().timeout();

    QVERIFY(!own->isActive());
    QCOMPARE(c.port->writes, writes);
    QCOMPARE(c.buttons(), buttons);
    QCOMPARE(c.timers(), writes.isEmpty() ? QString() : QStringLiteral("W"));
}

void TestHandlers::refusalInRunStartedByTick()
{
    ConsoleFixture c;
    c.openLink();
    c.form->ui().AutoRepeat->setChecked(true);
    c.form->model().masterTx();
    c.port->feed("/MTC\r");
    c.form->ui().DstSlaveAddr->setText(QStringLiteral("FF")); // edited while it ran
    c.clearRecords();
    emit c.form->model().autoRepeatTimer().timeout();
    QCOMPARE(c.messages->messages, QStringList{"Invalid Destination Slave Address."});
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
    QCOMPARE(c.timers(), QString());
}

void TestHandlers::autoRepeatReadAtEachStart()
{
    ConsoleFixture c;
    c.openLink();
    c.form->model().masterTx();
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx in Progress>>"));
    c.form->ui().AutoRepeat->setChecked(true); // set while it runs: nothing changes yet
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx in Progress>>"));
    c.port->feed("/MTC\r");
    emit c.form->model().autoRepeatTimer().timeout();
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx AUTO-REPEAT in Progress>>"));
    c.form->ui().AutoRepeat->setChecked(false); // cleared: the next tick ends it
    c.port->feed("/MTC\r");
    c.clearRecords();
    emit c.form->model().autoRepeatTimer().timeout();
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
}

void TestHandlers::pastedControlCharactersCannotSplitCommands_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    QTest::newRow("CR and a close command in slave data") << "STxTextBox" << "~01\r/C" << "~01/C";
    QTest::newRow("LF in slave data") << "STxTextBox" << "~01\n~02" << "~01~02";
    QTest::newRow("reset character in slave data") << "STxTextBox" << "~01\x12" << "~01";
    QTest::newRow("CR LF in transmit data") << "MTxTextBox" << "~01\r\n" << "~01";
    QTest::newRow("C1 controls NEL, PU1 and STS in slave data") << "STxTextBox" << QStringLiteral("~01\u0085~02\u0091\u0093") << "~01~02";
    QTest::newRow("C1 control CSI in transmit data") << "MTxTextBox" << QStringLiteral("~01\u009b~02") << "~01~02";
    QTest::newRow("NUL, tab and DEL in destination") << "DstSlaveAddr" << QStringLiteral("4\tE") + QChar(0) + QChar(0x7f) << "4E";
    QTest::newRow("printable text unchanged") << "STxTextBox" << "~0A <b>é&" << "~0A <b>é&";
}

void TestHandlers::pastedControlCharactersCannotSplitCommands()
{
    QFETCH(QString, entry);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);

    ConsoleFixture c;
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    box->clear();
    QGuiApplication::clipboard()->setText(pasted);
    box->paste();
    QCOMPARE(box->text(), kept);
    box->clear();
    box->insert(pasted);
    QCOMPARE(box->text(), kept);
    box->setText(pasted);
    QCOMPARE(box->text(), kept);

    c.openLink();
    c.form->model().masterTx();
    c.port->feed("/MTC\r/STR\r");
    // Three commands, each ended by its one CR, and no control character anywhere else.
    QCOMPARE(c.port->writes.size(), 3);
    const QByteArray sent = c.port->writes.join();
    QCOMPARE(sent.count('\r'), 3);
    for (const QByteArray &w : c.port->writes)
        QVERIFY(w.endsWith('\r'));
    for (char ch : sent)
        QVERIFY2(static_cast<unsigned char>(ch) >= 0x20 || ch == '\r', sent.toHex().constData());
    QVERIFY2(sent.contains(kept.toLatin1()), sent.constData());
}

// What goes out is what the operator sees: a character with no Latin-1 byte
// would leave as "?" and could pass a check it fails as typed.
void TestHandlers::charactersWithoutAByteAreRefused_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QByteArray>("sent");

    const QString euro = QStringLiteral("4E\u20ac");
    const QString emoji = QStringLiteral("4\U0001F600E");
    QTest::newRow("euro sign typed in destination") << "DstSlaveAddr" << "typed" << euro << "4E" << QByteArray("/D4E\r");
    QTest::newRow("euro sign pasted in destination") << "DstSlaveAddr" << "pasted" << euro << "4E" << QByteArray("/D4E\r");
    QTest::newRow("emoji from an input method") << "DstSlaveAddr" << "input method" << emoji << "4E" << QByteArray("/D4E\r");
    QTest::newRow("emoji pasted in slave data") << "STxTextBox" << "pasted" << QStringLiteral("~01\U0001F600") << "~01" << QByteArray("/S~01\r");
    QTest::newRow("Latin-1 letter typed, sent as its byte") << "STxTextBox" << "typed" << QStringLiteral("~01\u00e9") << QStringLiteral("~01\u00e9") << QByteArray("/S~01\xe9\r");
}

void TestHandlers::charactersWithoutAByteAreRefused()
{
    QFETCH(QString, entry);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(QByteArray, sent);

    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    box->clear();
    box->setFocus();
    if (how == QLatin1String("typed")) {
        for (const QChar ch : input) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(box, &press);
        }
    } else if (how == QLatin1String("pasted")) {
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(input);
        QApplication::sendEvent(box, &commit);
    }
    QCOMPARE(box->text(), kept);
    QCOMPARE(box->cursorPosition(), int(kept.size()));

    c.openLink();
    if (box == c.form->ui().DstSlaveAddr)
        c.form->model().masterTx();
    else
        c.port->feed("/STR\r");
    QVERIFY(!c.port->writes.isEmpty());
    QCOMPARE(c.port->writes.first(), sent);
}

// A text longer than any command needs is cut at the entry, and the entry
// says so; what is sent is what the entry then shows.
void TestHandlers::entryLongerThanAnyCommandIsCut_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("how");
    QTest::newRow("40,000 characters pasted in slave data") << "STxTextBox" << "pasted";
    QTest::newRow("set in transmit data") << "MTxTextBox" << "set";
    QTest::newRow("typed one past the bound in own address") << "QuarvAddress" << "typed";
}

void TestHandlers::entryLongerThanAnyCommandIsCut()
{
    QFETCH(QString, entry);
    QFETCH(QString, how);
    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    const QString longText = QStringLiteral("~0A").repeated(40000 / 3);
    if (how == QLatin1String("pasted")) {
        box->clear();
        QGuiApplication::clipboard()->setText(longText);
        box->paste();
    } else if (how == QLatin1String("set")) {
        box->setText(longText);
    } else {
        box->setText(QString(1024, QLatin1Char('0')));
        box->setFocus();
        box->end(false);
        QTest::keyClick(box, Qt::Key_6);
    }
    QCOMPARE(box->text().size(), 1024);
    QVERIFY(longText.startsWith(box->text()) || how == QLatin1String("typed"));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("At most 1024 characters: the rest was not taken."));

    if (entry == QLatin1String("STxTextBox")) {
        c.openLink();
        c.port->feed("/STR\r");
        QCOMPARE(c.port->writes, QList<QByteArray>{"/S" + box->text().toLatin1() + "\r"});
    }
}

// The line held so long that commands were dropped: the status line says so.
void TestHandlers::droppedOutputIsReported()
{
    ConsoleFixture c;
    c.openLink();
    emit c.port->OutputDropped(1);
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Comm Port 1 Held: 1 Command Dropped>>"));
    emit c.port->OutputDropped(12);
    QCOMPARE(c.form->ui().StatusBox->text(), QStringLiteral("<<Comm Port 1 Held: 12 Commands Dropped>>"));
}

QTEST_MAIN(TestHandlers)
#include "tst_handlers.moc"

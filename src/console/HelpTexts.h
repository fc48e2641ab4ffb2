/*
 * Holds the text behind the window's help buttons as a table fixed at compile time. The window's
 * builder makes one button for each row, then names and describes it from that row, and the window
 * pairs buttons and rows by index when it connects their clicks.
 */
#pragma once

#include <iterator>

// The information buttons and the fixed text each one shows.
struct HelpEntry
{
    const char *button;
    // Null for a button that explains no single control; otherwise it must name a direct child of
    // the window, or building the window stops the program.
    const char *explains; // the control it explains
    // Read as Latin-1. Line ends may be CR LF or CR alone, as in the rows below.
    const char *text;
};

inline constexpr HelpEntry kHelp[] = {
    {"OpenHelp", "OpenBtn", "Open link to Quarv/ZT."},
    {"CloseHelp", "CloseBtn", "Close link to Quarv/ZT."},
    {"MTxHelp", "MasterTxBtn", "Send Master Transmit Message."},
    {"MRxHelp", "MasterRxBtn", "Send Master Receive Message."},
    {"MTxRxHelp", "MasterTxRxBtn", "Send Master Transmit/Receive Message."},
    {"AutoRepeatHelp", "AutoRepeat", "Auto Repeat Master Operation."},
    {"BytesToReadHelp", "BytesToRead",
     "Enter the Number of Bytes to Master Read (0,1,2...100).\r\n"
     "Zero Length (0) indicates a Variable Length Message."},
    {"StatusHelp", "StatusBox", "Displays Current Quarv/ZT Status Information."},
    {"RxDataHelp", "DataBox", "Displays Master or Slave Received Message Data (~00...~FF)."},
    {"MTxDataHelp", "MTxTextBox", "Enter Master Transmit Message Data (~00...~FF)."},
    {"SlaveTxDataHelp", "STxTextBox", "Enter Slave Transmit Message Data (~00...~FF)."},
    {"UsingComHelp", "ComPortTBx", "Enter Comm Port connected to Quarv (1...9)."},
    {"QuarvsAddressHelp", "QuarvAddress",
     "Set Quarv/ZT's Own I2C Slave Address (2,4...FE).\r\n"
     "Quarv responds to Messages sent to this Address."},
    {"DstSlaveAddrHelp", "DstSlaveAddr",
     "Enter Destination I2C Slave Address (0,2,4...FE).\r\n"
     "Master Tx and Rx Messages are sent to this Address."},
    {"RevisionReportHelp", nullptr,
     "Revision Report (V3, Dated 10-JUL-06):\r\r"
     "10-JUL-06 Add AutoRepeat (25ms) and Retry (500ms) time delay.\r"
     "10-JUL-06 Add AutoRepeat Retry on Quarv/ZT Busy or Arbitration Loss.\r"
     "01-JUN-06 Add delay after sending Reset Command in OpenBtn_Click().\r"
     "05-DEC-02 Add OpenBtn code to clarify MSComm initial properties.\r"
     "04-DEC-02 Created from Skorvel to Quarv (#TRXL-905) application."},
};
// Counted from the table, so a new row needs no change here.
constexpr int kHelpCount = int(std::size(kHelp));

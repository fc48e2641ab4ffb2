/*
 * Holds the console window's geometry as a compile-time table, with the client size and the unit
 * that its numbers are in. A caller walks the table by kControlCount and passes each number
 * through twipsToPixels with the screen's density.
 */
#pragma once

#include <iterator>

// Place and size of every visible control, in twips, in tab order.
struct Placement
{
    const char *name;
    int left;
    int top;
    int width;
    int height;
};

// At 96 dots per inch one pixel is 15 twips, so the client width of 6510 twips becomes 434 pixels.
constexpr int kTwipsPerInch = 1440;
constexpr int kClientWidthTwips = 6510;
constexpr int kClientHeightTwips = 5160;
// Rectangles may overlap: OpenHelp spans 1320 to 1455 across, inside OpenBtn's 240 to 1455. The
// order of the rows carries meaning, so a new row goes where its tab stop belongs.
inline constexpr Placement kLayout[] = {
    {"OpenBtn", 240, 1440, 1215, 495},
    {"CloseBtn", 5040, 1440, 1215, 495},
    {"DataBox", 1920, 2880, 4215, 285},
    {"MasterTxBtn", 1440, 1440, 1215, 495},
    {"AutoRepeat", 1920, 2040, 1215, 255},
    {"ComPortTBx", 960, 4560, 375, 285},
    {"Label1", 120, 4560, 855, 255},
    {"MasterRxBtn", 2640, 1440, 1215, 495},
    {"MasterTxRxBtn", 3840, 1440, 1215, 495},
    {"StatusBox", 1920, 2400, 4215, 285},
    {"Label2", 840, 2400, 975, 255},
    {"Label3", 120, 2880, 1695, 255},
    {"MTxTextBox", 1920, 3360, 4215, 285},
    {"Label4", 600, 3360, 1215, 255},
    {"STxTextBox", 1920, 3840, 4215, 285},
    {"Label5", 720, 3840, 1095, 255},
    {"CloseHelp", 6120, 1680, 135, 195},
    {"OpenHelp", 1320, 1680, 135, 195},
    {"MTxHelp", 2520, 1680, 135, 195},
    {"MRxHelp", 3720, 1680, 135, 195},
    {"MTxRxHelp", 4920, 1680, 135, 195},
    {"Label6", 240, 0, 6135, 375},
    {"Label7", 360, 360, 5895, 495},
    {"StatusHelp", 6120, 2520, 135, 195},
    {"RxDataHelp", 6120, 3000, 135, 195},
    {"MTxDataHelp", 6120, 3480, 135, 195},
    {"SlaveTxDataHelp", 6120, 3960, 135, 195},
    {"UsingComHelp", 1320, 4680, 135, 195},
    {"QuarvAddress", 2880, 4560, 375, 285},
    {"Label8", 1755, 4440, 1095, 375},
    {"QuarvsAddressHelp", 3240, 4680, 135, 195},
    {"DstSlaveAddr", 4800, 4560, 375, 285},
    {"Label9", 3675, 4440, 1095, 375},
    {"DstSlaveAddrHelp", 5160, 4680, 135, 195},
    {"BytesToRead", 5040, 2040, 375, 285},
    {"BytesToReadHelp", 5400, 2160, 135, 195},
    {"Label10", 3885, 2100, 1170, 255},
    {"AutoRepeatHelp", 3120, 2160, 135, 195},
    {"RevisionReportHelp", 2520, 960, 1695, 315},
};
// Taken from the table, so it follows when a row is added.
constexpr int kControlCount = int(std::size(kLayout));

int twipsToPixels(int twips, double dotsPerInch);

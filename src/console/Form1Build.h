#pragma once

#include <QFont>
#include <QStringList>

#include <vector>

class CommandButton;
class EntryBox;
class QCheckBox;
class QLabel;
class QWidget;
class TextBox;

// What the window is made of.
struct Form1Controls
{
    CommandButton *OpenBtn = nullptr;
    CommandButton *CloseBtn = nullptr;
    CommandButton *MasterTxBtn = nullptr;
    CommandButton *MasterRxBtn = nullptr;
    CommandButton *MasterTxRxBtn = nullptr;
    QCheckBox *AutoRepeat = nullptr;
    EntryBox *ComPortTBx = nullptr;
    EntryBox *QuarvAddress = nullptr;
    EntryBox *DstSlaveAddr = nullptr;
    EntryBox *BytesToRead = nullptr;
    EntryBox *MTxTextBox = nullptr;
    EntryBox *STxTextBox = nullptr;
    TextBox *StatusBox = nullptr;
    TextBox *DataBox = nullptr;
    std::vector<QLabel *> labels;
    std::vector<CommandButton *> helpButtons; // in the order of the help texts
};

namespace Form1Build {

constexpr qreal kMaxControlPoints = 8.0;
constexpr qreal kMinControlPoints = 6.0;
constexpr int kTitlePoints = 18;

// The window's controls with their captions, initial texts and states, accessible
// names, places, tab order and fonts, as children of window, which takes its size.
Form1Controls build(QWidget *window);

// The families the window's fonts are taken from, in order: the layout's own
// and the closest others. Windows built later take other ones, as on a machine
// with other fonts.
QStringList defaultFontFamilies();
void useFontFamilies(const QStringList &families);

// The font of the controls at that size, and of the two title labels.
QFont controlFont(qreal points);
QFont titleFont();

// Whether the caption of a label, button or check box fits its control in that
// font: a button's caption as its style draws it, ink and all.
bool captionFits(const QWidget *control, const QFont &font);
// The same by the font's measures alone (a button's caption height as the
// font's cap height).
bool captionMeasuresWithin(const QWidget *control, const QFont &font);

// A direct child of window by name; a name that is not there stops the program,
// in every build: the tables and the controls must agree.
QWidget *control(const QWidget *window, const char *name);

} // namespace Form1Build

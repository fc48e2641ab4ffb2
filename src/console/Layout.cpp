/*
 * Turns a length in twips into the nearest whole pixel.
 */
#include "Layout.h"

#include <cmath>

int twipsToPixels(int twips, double dotsPerInch)
{
    return int(std::lround(twips * dotsPerInch / kTwipsPerInch));
}

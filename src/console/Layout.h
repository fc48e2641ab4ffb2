#pragma once

#include <array>

// Place and size of every visible control, in twips, in tab order.
struct Placement
{
    const char *name;
    int left;
    int top;
    int width;
    int height;
};

constexpr int kTwipsPerInch = 1440;
constexpr int kClientWidthTwips = 6510;
constexpr int kClientHeightTwips = 5160;
constexpr int kControlCount = 39;

const std::array<Placement, kControlCount> &layoutTable();

int twipsToPixels(int twips, double dotsPerInch);

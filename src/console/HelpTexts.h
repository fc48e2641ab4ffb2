#pragma once

#include <array>

// The information buttons and the fixed text each one shows.
struct HelpEntry
{
    const char *button;
    const char *explains; // the control it explains
    const char *text;
};

constexpr int kHelpCount = 15;
const std::array<HelpEntry, kHelpCount> &helpEntries();

// The benchmark's table: each figure's median, minimum and maximum for both programs and their
// ratio, with its verdict against its bar; and the soak's line.
#pragma once

#include "statistics.h"
#include "wall_clock.h"

namespace bench {

void printHeading();
// Three rows: each program's median, minimum and maximum, and the ratio's with the verdict;
// returns whether the figure met its bar.
bool printFigure(const char* figure, const Series& series, const Bar& bar);
void printSoak(const Soak& soaked);

}  // namespace bench

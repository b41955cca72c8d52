#pragma once

// Arithmetic of the Mode 2 time fields, kept apart from the widgets. The
// fields hold ints as text; sums and differences wrap at the int range
// (computed without undefined behaviour), divisions truncate towards zero.

#include <QString>
#include <optional>

namespace mode2 {

// The field's text as a base-10 int; text that is not an int reads as 0.
int readInt(const QString &text);
// The field's text as a base-10 int, or nothing when it is not one.
std::optional<int> parseInt(const QString &text);
// The int as a field shows it.
QString fieldText(int value);

int wrapAdd(int a, int b);
int wrapSub(int a, int b);

// Total time over cycles; nothing when cycles is 0 or below.
std::optional<int> cycleTime(int totalTime, int cycles);
// Half the cycle time for each mask.
int halfCycle(int cycleTime);
// The partner of a mask time in the same row: the rest of the cycle time.
int partnerTime(int cycleTime, int maskTime);
// |from - to| / step + 1 sequences; nothing when step is 0 or below.
std::optional<int> sequenceCount(int fromMask1, int toMask1, int step);

}  // namespace mode2

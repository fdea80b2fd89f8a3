// Entry selection and the edit line (row 39).
#pragma once

#include <cstdint>

inline constexpr int EditCapacity = 20;
extern char EditBuffer[EditCapacity + 1];
extern int EditLength;

// The index of the entry under the cell, or 255.
int HitTestEntry(std::uint32_t column, std::uint32_t row);
void SelectEntry(int index);
void EditKey(int ch);

// Scalar types and handles under the names the system's code uses for them.
// They mirror the Windows base types in size and signedness only; nothing here
// depends on Windows.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using CHAR = char;
using WCHAR = std::uint16_t;
using HANDLE = void*;
using HWND = void*;
using LONGLONG = std::int64_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

union LARGE_INTEGER {
  LONGLONG QuadPart;
};

// The slice of the Windows API that computername uses, for POSIX systems.
#pragma once

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using LPSTR = char *;
using LPDWORD = DWORD *;

// Same contract as on Windows: on success the name and its terminating zero are in
// lpBuffer and *nSize is the name's length; when name and zero do not fit in *nSize
// bytes it fails and sets *nSize to the size needed.
extern "C" BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

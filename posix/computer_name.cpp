#include <windows.h>

#include <cstring>
#include <sys/utsname.h>

// The kernel's node name is the POSIX counterpart of the NetBIOS name.
extern "C" BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize)
{
    utsname system{};
    if (uname(&system) != 0)
        return 0;

    const std::size_t length = std::strlen(system.nodename);
    if (length + 1 > *nSize)
    {
        *nSize = static_cast<DWORD>(length + 1);
        return 0;
    }
    std::memcpy(lpBuffer, system.nodename, length + 1);
    *nSize = static_cast<DWORD>(length);
    return 1;
}

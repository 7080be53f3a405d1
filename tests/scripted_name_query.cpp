// A GetComputerNameA that answers as the test script says, to link with the entry function
// in place of the real query. It reads its answer from the environment:
//   SCRIPTED_RESULT     the value to return (default 1)
//   SCRIPTED_NAME_HEX   the bytes to put in the buffer, as hex pairs (default none)
//   SCRIPTED_NAME_SIZE  the size to report (default the number of those bytes)
//   SCRIPTED_WRITE_PAST_BUFFER  when set, bytes that do not fit are written all the same, as
//                       a faulty query would, to show what the stack protector does
// It also checks that it was handed a zero-filled buffer of capacity 255, and exits with
// status 70 and a message on standard error when it was not.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::string environment(const char *variable, const char *fallback)
{
    const char *value = std::getenv(variable);
    return value ? value : fallback;
}

[[noreturn]] void reject(const char *why)
{
    std::fprintf(stderr, "scripted GetComputerNameA: %s\n", why);
    std::exit(70);
}

std::string bytes_from_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}
} // namespace

extern "C" BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize)
{
    if (*nSize != 255)
        reject("the buffer's capacity is not 255");
    for (DWORD i = 0; i < *nSize; ++i)
        if (lpBuffer[i] != '\0')
            reject("the buffer is not zero-filled");

    const std::string name = bytes_from_hex(environment("SCRIPTED_NAME_HEX", ""));
    if (name.size() > *nSize && !std::getenv("SCRIPTED_WRITE_PAST_BUFFER"))
        reject("the scripted name does not fit the buffer");
    std::memcpy(lpBuffer, name.data(), name.size());
    const std::string count = std::to_string(name.size());
    *nSize = static_cast<DWORD>(std::stoul(environment("SCRIPTED_NAME_SIZE", count.c_str())));
    return std::stoi(environment("SCRIPTED_RESULT", "1"));
}

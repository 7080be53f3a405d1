#include <windows.h>

#include <iostream>
#include <string>

int main()
{
    char name_buffer[255] = {};
    DWORD name_size = sizeof name_buffer;

    if (!GetComputerNameA(name_buffer, &name_size))
        return 1;

    const std::string computer_name(name_buffer, name_size);
    std::cout << computer_name << '\n' << std::flush;

    // Status 0 promises the caller the line arrived; a full disk or a broken pipe breaks that.
    return std::cout ? 0 : 1;
}

/* Writes the node name and a newline with one write: the least any such program can do. */
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

int main(void)
{
    struct utsname system;
    if (uname(&system) != 0)
        return 1;
    const size_t length = strlen(system.nodename);
    system.nodename[length] = '\n';
    return write(STDOUT_FILENO, system.nodename, length + 1) == (ssize_t)(length + 1) ? 0 : 1;
}

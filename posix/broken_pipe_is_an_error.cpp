#include <csignal>

// On Windows a write to a pipe whose reader has gone fails like any other write. On POSIX it
// raises SIGPIPE, which would end the process before it could report the failure, so the
// signal is ignored and the write fails with EPIPE instead.
namespace
{
const auto broken_pipe_is_an_error = std::signal(SIGPIPE, SIG_IGN);
}

#include <csignal>

// On Windows a write fails with an error and the program reports it. On POSIX two failed
// writes raise a signal that would end the process before it could: SIGPIPE, for a pipe whose
// reader has gone, and SIGXFSZ, for a file past the size limit. Both are ignored, so the write
// fails with EPIPE or EFBIG instead.
namespace
{
const auto broken_pipe_is_an_error = std::signal(SIGPIPE, SIG_IGN);
const auto file_size_limit_is_an_error = std::signal(SIGXFSZ, SIG_IGN);
} // namespace

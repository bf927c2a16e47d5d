// Facts about the running process on Linux that the command line needs, and the standard
// descriptors made safe before any library opens a file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.h"

namespace os {

namespace {

// Exit status when a closed standard descriptor cannot be put on the null device: the
// program's output could not be written anywhere safe.
constexpr int kStatusNoSafeOutput = 4;

// True when descriptor fd was closed and is now open on the null device.
bool OpenOnNullDevice(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  // open() takes the lowest free number: the descriptors below fd are open (checked in
  // order), so the null device lands on fd itself.
  const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  if (opened == fd) {
    // The descriptor stays open across exec, as a standard descriptor should.
    ::fcntl(fd, F_SETFD, 0);
    return true;
  }
  if (opened >= 0) ::close(opened);
  ::_exit(kStatusNoSafeOutput);
}

}  // namespace

ClosedStandardStreams OpenClosedStandardStreams() {
  ClosedStandardStreams closed;
  closed.input = OpenOnNullDevice(STDIN_FILENO);
  closed.output = OpenOnNullDevice(STDOUT_FILENO);
  closed.error = OpenOnNullDevice(STDERR_FILENO);
  return closed;
}

ProgressLine StandardErrorProgressLine() {
  return isatty(STDERR_FILENO) == 1 ? ProgressLine::Escapes : ProgressLine::None;
}

void StandardOutputToParentConsole() {}

void WriteFailuresAsErrors() {
  ::signal(SIGXFSZ, SIG_IGN);  // write() then fails with EFBIG
  ::signal(SIGPIPE, SIG_IGN);  // write() then fails with EPIPE
}

}  // namespace os

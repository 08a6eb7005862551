// The terminal's input side (see terminput.h).
#include "platform/terminal/terminput.h"

#include <cerrno>
#include <string_view>

#include <poll.h>
#include <unistd.h>

#include "platform/signals.h"

namespace pcemu {

bool wait_for_input(KeyDecoder& decoder) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
    // The wait has a limit only while the decoder holds an unfinished sequence; otherwise it lasts
    // until something happens.
    int r = poll(fds, 2, decoder.waiting() ? ESC_WAIT_MS : -1);
    // A signal that interrupts poll does not mean the terminal is gone.
    if (r < 0) return errno == EINTR;
    if (r == 0) {
        decoder.wait_over();
        return true;
    }
    if (fds[1].revents & POLLIN) drain_signal_wake();
    // Input is read before a hang-up is considered, so bytes still queued at that moment reach the
    // decoder.
    if (fds[0].revents & POLLIN) {
        char buf[1024];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) decoder.feed(std::string_view(buf, static_cast<size_t>(n)));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) return false;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return false;
    }
    return true;
}

}  // namespace pcemu

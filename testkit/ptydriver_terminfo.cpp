// Terminfo look-ups for the terminal tests and the benchmark, apart from the rest of the
// harness: the terminfo header's capability macros (bell, lines...) clash
// with ordinary names.
#include "ptydriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace kit {

std::string terminfo(const std::string& term, const char* cap) {
    int fd = open("/dev/null", O_WRONLY);
    int err = 0;
    std::string out;
    if (setupterm(term.c_str(), fd, &err) == OK) {
        const char* s = tigetstr(cap);
        if (s && s != reinterpret_cast<char*>(-1)) out = s;
        del_curterm(cur_term);
    }
    close(fd);
    return out;
}

}  // namespace kit

/* peakrss PROGRAM [ARG...]: runs the program, its standard input and output
 * on /dev/null, with the address layout fixed (as `setarch -R` fixes it),
 * and prints on standard output its peak resident size and, as they stand
 * when it exits, the two parts of its resident size, in kilobytes:
 *
 *     peak KB anonymous KB file KB
 *
 * the anonymous part (heap, stack: what grows with the files of a site) and
 * the file-backed part (the pages of the program's and the libraries' code
 * and data the kernel has mapped).  It exits with the program's exit code.
 *
 * Why a program of its own: a child of the benchmark itself would start as
 * a copy of the benchmark, which ru_maxrss counts; the peak here is read
 * from /proc at the program's exit (ptrace's exit stop), from its exec on.
 * With a random layout the pages the kernel maps around each page fault of
 * the libraries' code differ from run to run, by about 200 KB either way. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* The value of a "Name:   123 kB" line of /proc/PID/status, or -1. */
static long status_kb(const char* status, const char* name) {
    const char* at = strstr(status, name);
    return at ? strtol(at + strlen(name), NULL, 10) : -1;
}

static int fail(const char* what) {
    perror(what);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: peakrss PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) return fail("peakrss: fork");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) {
            perror("peakrss: /dev/null");
            _exit(127);
        }
        int persona = personality(0xffffffff);
        if (persona == -1 || personality((unsigned long)persona | ADDR_NO_RANDOMIZE) == -1) {
            perror("peakrss: a fixed address layout");
            _exit(127);
        }
        if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) {
            perror("peakrss: ptrace");
            _exit(127);
        }
        execvp(argv[1], argv + 1);
        perror("peakrss: exec");
        _exit(127);
    }
    int status = 0;
    /* Stopped at its exec: from here on, stop it once more at its exit. */
    if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) return fail("peakrss: exec stop");
    if (ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEEXIT) != 0) return fail("peakrss: PTRACE_SETOPTIONS");
    long peak = -1, anon = -1, file = -1;
    int sig = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, 0, sig) != 0) return fail("peakrss: PTRACE_CONT");
        if (waitpid(pid, &status, 0) < 0) return fail("peakrss: waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        sig = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            char path[64], text[8192];
            snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
            FILE* f = fopen(path, "r");
            size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
            if (f) fclose(f);
            text[n] = '\0';
            peak = status_kb(text, "VmHWM:");
            anon = status_kb(text, "RssAnon:");
            file = status_kb(text, "RssFile:");
            sig = 0;
        } else if (sig == SIGTRAP) {
            sig = 0;
        }
    }
    if (peak < 0) {
        fprintf(stderr, "peakrss: the program ended before its exit could be seen\n");
        return 2;
    }
    printf("%ld %ld %ld\n", peak, anon, file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

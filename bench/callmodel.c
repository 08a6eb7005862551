/* callmodel: the system calls of TarnsetR's save of a directory, made by a
 * minimal C program, as the program makes them now and with fewer, to tell
 * what the calls cost apart from the program's own work.
 *
 *   callmodel VARIANT DIR WRITE CODE [NETDIR]
 *
 * Every SOM file of DIR (names ending in .som, any letter case) is opened
 * twice, as the program does: a pass of header reads, then the update pass,
 * which writes the 17 bytes that change (type code and directory) when
 * WRITE is 1 and ends with one syncfs.  VARIANT:
 *   0  as now: each open looks at the directory's path, checks the name
 *      (fstatat, no links followed), opens it with O_NONBLOCK, checks the
 *      descriptor (fstat), clears O_NONBLOCK (fcntl); pread; close
 *   1  0, with the directory's path looked at once a pass, not per file
 *   2  1, with each descriptor kept from the first pass: the update pass
 *      checks it with one fstat, preads and closes
 *   3  2, opened without O_NONBLOCK (no fcntl)
 *   4  3, with no second pread (the header kept from the first pass)
 *   5  4, with no fstatat before the open (the search's entry type trusted)
 *   6  as an unattended save makes them now: the first pass opens each
 *      file (O_NONBLOCK left on), locks its header (F_OFD_SETLK), checks
 *      the descriptor (fstat) and preads; an undo journal of 164 bytes a
 *      file is written in 64 KiB pieces and flushed (fdatasync) before the
 *      first header changes; the update pass checks the name (fstatat, no
 *      links followed) and pwrites; the descriptors are closed at the end
 *      with close_range; with NOJ=1 in the environment it keeps no
 *      journal, with NOL=1 it takes no locks (to tell what each costs)
 * `bench/run` runs variant 6 beside TarnsetR and the loops; the others by
 * hand next to `refupdate` (see README.md). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_som(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".som") == 0;
}

static int fail(const char *name) {
    perror(name);
    return 1;
}

/* The settings bytes as an update writes them: the type code and the
 * directory text with its NUL. */
static void set_header(unsigned char *h, int code, const char *netdir) {
    const size_t len = strlen(netdir);
    h[12] = (unsigned char)(code & 0xFF);
    h[13] = (unsigned char)((code >> 8) & 0xFF);
    memcpy(h + 14, netdir, len);
    h[14 + len] = 0;
}

static int unattended_save(int dfd, char **names, size_t n, int *fds, int write_it, int code, const char *netdir) {
    struct stat st;
    unsigned char h[162];
    struct flock fl = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 162};
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    /* As many descriptors kept (and files locked on their own) as the hard
     * limit allows, 64 left for the rest; the others are closed after the
     * first pass and opened again, checked first, by the update. */
    struct rlimit lim;
    size_t keep = n;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_max != RLIM_INFINITY) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        if (lim.rlim_max < n + 64) keep = lim.rlim_max > 64 ? lim.rlim_max - 64 : 0;
    }
    for (size_t i = 0; i < n; ++i) {
        fds[i] = openat(dfd, names[i], flags);
        if (fds[i] < 0 || (i < keep && !getenv("NOL") && fcntl(fds[i], F_OFD_SETLK, &fl) != 0)) return fail(names[i]);
        fstat(fds[i], &st);
        if (pread(fds[i], h, sizeof h, 0) != (ssize_t)sizeof h) return fail(names[i]);
        if (i >= keep) close(fds[i]);
    }
    if (write_it && !getenv("NOJ")) {
        char *journal = malloc(65536);
        int jfd = openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (!journal || jfd < 0) return fail("journal");
        size_t used = 0;
        for (size_t i = 0; i < n; ++i) {
            if (used + 164 > 65536) {
                if (write(jfd, journal, used) != (ssize_t)used) return fail("journal");
                used = 0;
            }
            memset(journal + used, 'j', 164);
            used += 164;
        }
        if (write(jfd, journal, used) != (ssize_t)used || fdatasync(jfd) != 0) return fail("journal");
        close(jfd);
        free(journal);
    }
    for (size_t i = 0; i < n; ++i) {
        fstatat(dfd, names[i], &st, AT_SYMLINK_NOFOLLOW);
        if (i >= keep) {
            fds[i] = openat(dfd, names[i], flags);
            if (fds[i] < 0) return fail(names[i]);
            fstat(fds[i], &st);
            if (pread(fds[i], h, sizeof h, 0) != (ssize_t)sizeof h) return fail(names[i]);
        }
        if (write_it) {
            set_header(h, code, netdir);
            const size_t len = 3 + strlen(netdir);
            if (pwrite(fds[i], h + 12, len, 12) != (ssize_t)len) return fail(names[i]);
        }
        if (i >= keep) close(fds[i]);
    }
    if (write_it) syncfs(dfd);
    if (keep) close_range((unsigned)fds[0], (unsigned)fds[keep - 1], 0);
    printf("%zu\n", n);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        fputs("usage: callmodel VARIANT DIR WRITE CODE [NETDIR]\n", stderr);
        return 2;
    }
    const int v = atoi(argv[1]), write_it = atoi(argv[3]), code = atoi(argv[4]);
    const char *dir = argv[2];
    const char *netdir = argc == 6 ? argv[5] : "G:\\NETWORK\\CTL2\\";
    if (strlen(netdir) > 66) {
        fputs("callmodel: NETDIR is longer than 66 characters\n", stderr);
        return 2;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = dfd >= 0 ? fdopendir(dfd) : NULL;
    if (!d) {
        perror(dir);
        return 1;
    }
    size_t cap = 1024, n = 0;
    char **names = malloc(cap * sizeof *names);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (!is_som(e->d_name)) continue;
        if (n == cap) names = realloc(names, (cap *= 2) * sizeof *names);
        names[n++] = strdup(e->d_name);
    }
    int *fds = malloc((n ? n : 1) * sizeof *fds);
    struct stat st;
    unsigned char h[162];
    const int base = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    if (v == 6) return unattended_save(dfd, names, n, fds, write_it, code, netdir);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n; ++i) {
            if (v == 0 || i == 0) stat(dir, &st);
            int fd;
            if (pass == 1 && v >= 2) {
                fd = fds[i];
                fstat(fd, &st);
                if (v <= 3 && pread(fd, h, sizeof h, 0) != (ssize_t)sizeof h) return fail(names[i]);
            } else {
                if (v <= 4) fstatat(dfd, names[i], &st, AT_SYMLINK_NOFOLLOW);
                const int flags = base | (v <= 2 ? O_NONBLOCK : 0);
                fd = openat(dfd, names[i], flags);
                if (fd < 0) return fail(names[i]);
                fstat(fd, &st);
                if (v <= 2) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                if (pread(fd, h, sizeof h, 0) != (ssize_t)sizeof h) return fail(names[i]);
            }
            if (pass == 1 && write_it) {
                set_header(h, code, netdir);
                if (pwrite(fd, h + 12, 17, 12) != 17) return fail(names[i]);
            }
            if (pass == 0 && v >= 2) fds[i] = fd;
            else close(fd);
        }
    }
    if (write_it) syncfs(dfd);
    printf("%zu\n", n);
    closedir(d);
    return 0;
}

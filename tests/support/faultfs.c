/* faultfs: a FUSE file system for the tests that mirrors a directory and
 * fails, shortens or delays chosen operations, so that the errors a program
 * meets come back from the kernel through the real system calls.
 *
 *   faultfs SOURCE MOUNTPOINT CONTROL
 *
 * SOURCE is mirrored at MOUNTPOINT.  Every name lookup and status goes to
 * the file system (no entry or attribute caching) and every read and write
 * goes straight to it (direct I/O), so the operations a program's calls
 * make are the same from run to run.  It runs single-threaded, in the
 * foreground, until it is unmounted.
 *
 * Operations are counted by kind:
 *   lookup   a name looked up or a status asked (getattr)
 *   readdir  a batch of directory entries read
 *   open     a file opened
 *   read, write, flush (each close of a descriptor), fsync, release (the
 *            last close of an open file)
 *
 * CONTROL is a file outside the mount; each line appended to it is a
 * command, taken at once, answered by a line appended to CONTROL.reply:
 *   reset                     clear the counts and every fault
 *   fail KIND N ERRNO         the N-th operation of KIND from now fails with
 *                             ERRNO (EIO, ENOTCONN, ESTALE, ETIMEDOUT, ENOSPC,
 *                             EACCES, EROFS, ENOENT, EPERM, ECONNABORTED,
 *                             ECONNRESET, ENETDOWN, ENETUNREACH, EHOSTUNREACH,
 *                             EHOSTDOWN), once
 *   short KIND N              the N-th read or write from now moves half of
 *                             its bytes
 *   delay KIND N MS           the N-th operation of KIND from now waits MS
 *                             milliseconds first
 *   trace on|off              log each operation to standard error
 *   counts                    answer "counts KIND=N ... hits=H open_files=F":
 *                             operations of each kind since the reset,
 *                             faults met, files opened and not yet released
 * Every other command is answered "error ...".
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum kind { K_LOOKUP, K_READDIR, K_OPEN, K_READ, K_WRITE, K_FLUSH, K_FSYNC, K_RELEASE, NKINDS };
static const char *const kind_names[NKINDS] = {"lookup", "readdir", "open",  "read",
                                               "write",  "flush",   "fsync", "release"};

enum action { A_FAIL, A_SHORT, A_DELAY };

struct fault {
    int kind;
    long at;
    int action;
    int err;
    int ms;
};

#define MAX_FAULTS 64
static struct fault faults[MAX_FAULTS];
static int nfaults;
static long counts[NKINDS];
static long hits;
static long open_files;   /* opened and not yet released */
static int tracing;       /* log each operation to standard error */
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;

static char source[PATH_MAX];
static const char *control_path;
static char reply_path[PATH_MAX];

static const struct {
    const char *name;
    int value;
} errnos[] = {
    {"EIO", EIO},       {"ENOTCONN", ENOTCONN}, {"ESTALE", ESTALE}, {"ETIMEDOUT", ETIMEDOUT},
    {"ENOSPC", ENOSPC}, {"EACCES", EACCES},     {"EROFS", EROFS},   {"ENOENT", ENOENT},
    {"EPERM", EPERM},   {"ECONNABORTED", ECONNABORTED}, {"ECONNRESET", ECONNRESET},
    {"ENETDOWN", ENETDOWN}, {"ENETUNREACH", ENETUNREACH}, {"EHOSTUNREACH", EHOSTUNREACH},
    {"EHOSTDOWN", EHOSTDOWN},
};

/* What the operation about to be served must do: 0 go on, a negative
 * errno fail, 1 move half of its bytes. */
static int step_at(int kind, const char *path) {
    int ms = 0, r = 0;
    pthread_mutex_lock(&mu);
    long n = ++counts[kind];
    if (tracing) fprintf(stderr, "%s #%ld %s\n", kind_names[kind], n, path ? path : "");
    for (int i = 0; i < nfaults; ++i) {
        if (faults[i].kind != kind || faults[i].at != n) continue;
        ++hits;
        if (faults[i].action == A_FAIL) r = -faults[i].err;
        else if (faults[i].action == A_SHORT) r = 1;
        else ms = faults[i].ms;
        faults[i] = faults[--nfaults];
        break;
    }
    pthread_mutex_unlock(&mu);
    if (tracing && r) fprintf(stderr, "  -> %d\n", r);
    if (ms > 0) {
        struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    return r;
}

#define step(kind) step_at(kind, path)

static void real_path(char *out, const char *path) { snprintf(out, PATH_MAX, "%s%s", source, path); }

/* ------------------------------------------------------------ control */

static void answer(const char *text) {
    FILE *f = fopen(reply_path, "a");
    if (!f) return;
    fprintf(f, "%s\n", text);
    fclose(f);
}

static int kind_of(const char *name) {
    for (int k = 0; k < NKINDS; ++k)
        if (strcmp(name, kind_names[k]) == 0) return k;
    return -1;
}

static void command(char *line) {
    char verb[16] = "", kname[16] = "", arg[32] = "";
    long n = 0;
    int got = sscanf(line, "%15s %15s %ld %31s", verb, kname, &n, arg);
    if (got < 1) return;
    char out[512];
    pthread_mutex_lock(&mu);
    if (strcmp(verb, "reset") == 0) {
        memset(counts, 0, sizeof counts);
        nfaults = 0;
        hits = 0;
        snprintf(out, sizeof out, "ok reset");
    } else if (strcmp(verb, "trace") == 0) {
        tracing = got >= 2 && strcmp(kname, "on") == 0;
        snprintf(out, sizeof out, "ok trace");
    } else if (strcmp(verb, "counts") == 0) {
        size_t len = (size_t)snprintf(out, sizeof out, "counts");
        for (int k = 0; k < NKINDS && len < sizeof out; ++k)
            len += (size_t)snprintf(out + len, sizeof out - len, " %s=%ld", kind_names[k], counts[k]);
        if (len < sizeof out) snprintf(out + len, sizeof out - len, " hits=%ld open_files=%ld", hits, open_files);
    } else {
        int k = got >= 3 ? kind_of(kname) : -1;
        struct fault f = {k, k >= 0 ? counts[k] + n : 0, A_FAIL, 0, 0};
        int okay = k >= 0 && n >= 1 && nfaults < MAX_FAULTS;
        if (okay && strcmp(verb, "fail") == 0 && got == 4) {
            okay = 0;
            for (size_t i = 0; i < sizeof errnos / sizeof errnos[0]; ++i)
                if (strcmp(arg, errnos[i].name) == 0) {
                    f.err = errnos[i].value;
                    okay = 1;
                }
        } else if (okay && strcmp(verb, "short") == 0 && (k == K_READ || k == K_WRITE)) {
            f.action = A_SHORT;
        } else if (okay && strcmp(verb, "delay") == 0 && got == 4) {
            f.action = A_DELAY;
            f.ms = atoi(arg);
        } else {
            okay = 0;
        }
        if (okay) {
            faults[nfaults++] = f;
            snprintf(out, sizeof out, "ok %.500s", line);
        } else {
            snprintf(out, sizeof out, "error %.500s", line);
        }
    }
    pthread_mutex_unlock(&mu);
    answer(out);
}

/* Take each line appended to the control file as it arrives. */
static void *control_loop(void *unused) {
    (void)unused;
    int in = inotify_init1(IN_CLOEXEC);
    if (in < 0 || inotify_add_watch(in, control_path, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        perror("faultfs: inotify");
        return NULL;
    }
    long done = 0;   /* bytes of the control file already taken */
    char pending[4096];
    size_t have = 0;
    for (;;) {
        FILE *f = fopen(control_path, "r");
        if (f) {
            if (fseek(f, done, SEEK_SET) == 0) {
                int c;
                while ((c = fgetc(f)) != EOF) {
                    ++done;
                    if (c == '\n') {
                        pending[have] = '\0';
                        command(pending);
                        have = 0;
                    } else if (have + 1 < sizeof pending) {
                        pending[have++] = (char)c;
                    }
                }
            }
            fclose(f);
        }
        char ev[4096];
        if (read(in, ev, sizeof ev) < 0 && errno != EINTR) return NULL;
    }
}

/* ------------------------------------------------------------ operations */

static void *ffs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->use_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    return NULL;
}

static int ffs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    int r = step(K_LOOKUP);
    if (r < 0) return r;
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    char p[PATH_MAX];
    real_path(p, path);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int ffs_readlink(const char *path, char *buf, size_t size) {
    char p[PATH_MAX];
    real_path(p, path);
    ssize_t n = readlink(p, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int ffs_opendir(const char *path, struct fuse_file_info *fi) {
    char p[PATH_MAX];
    real_path(p, path);
    DIR *d = opendir(p);
    if (!d) return -errno;
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

static int ffs_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t off,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)path;
    (void)flags;
    int r = step(K_READDIR);
    if (r < 0) return r;
    DIR *d = (DIR *)(uintptr_t)fi->fh;
    if (off == 0) rewinddir(d);
    else seekdir(d, off);
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) return errno ? -errno : 0;
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (filler(buf, e->d_name, &st, telldir(d), 0)) return 0;
    }
}

static int ffs_releasedir(const char *path, struct fuse_file_info *fi) {
    (void)path;
    closedir((DIR *)(uintptr_t)fi->fh);
    return 0;
}

static int ffs_open(const char *path, struct fuse_file_info *fi) {
    int r = step(K_OPEN);
    if (r < 0) return r;
    char p[PATH_MAX];
    real_path(p, path);
    int fd = open(p, fi->flags & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    pthread_mutex_lock(&mu);
    ++open_files;
    pthread_mutex_unlock(&mu);
    return 0;
}

static int ffs_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    int r = step(K_READ);
    if (r < 0) return r;
    ssize_t n = pread((int)fi->fh, buf, size, off);
    if (n < 0) return -errno;
    if (r == 1 && n > 1) n /= 2;
    return (int)n;
}

static int ffs_write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    int r = step(K_WRITE);
    if (r < 0) return r;
    if (r == 1 && size > 1) size /= 2;
    ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int ffs_flush(const char *path, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    int r = step(K_FLUSH);
    return r < 0 ? r : 0;
}

static int ffs_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    int r = step(K_FSYNC);
    if (r < 0) return r;
    int fd = (int)fi->fh;
    return (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : -errno;
}

static int ffs_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    int r = step(K_RELEASE);
    close((int)fi->fh);
    pthread_mutex_lock(&mu);
    --open_files;
    pthread_mutex_unlock(&mu);
    return r < 0 ? r : 0;
}

static int ffs_statfs(const char *path, struct statvfs *sv) {
    char p[PATH_MAX];
    real_path(p, path);
    return statvfs(p, sv) == 0 ? 0 : -errno;
}

static const struct fuse_operations ops = {
    .getattr = ffs_getattr,
    .readlink = ffs_readlink,
    .open = ffs_open,
    .read = ffs_read,
    .write = ffs_write,
    .statfs = ffs_statfs,
    .flush = ffs_flush,
    .release = ffs_release,
    .fsync = ffs_fsync,
    .opendir = ffs_opendir,
    .readdir = ffs_readdir,
    .releasedir = ffs_releasedir,
    .init = ffs_init,
};

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: faultfs SOURCE MOUNTPOINT CONTROL\n");
        return 2;
    }
    if (!realpath(argv[1], source)) {
        perror(argv[1]);
        return 2;
    }
    if (strcmp(source, "/") == 0) source[0] = '\0';
    control_path = argv[3];
    snprintf(reply_path, sizeof reply_path, "%s.reply", control_path);
    pthread_t t;
    if (pthread_create(&t, NULL, control_loop, NULL) != 0) return 2;
    char *fargv[] = {argv[0], argv[2], "-f", "-s", "-o", "fsname=faultfs,subtype=faultfs", NULL};
    return fuse_main(6, fargv, &ops, NULL);
}

/* refupdate: the least work that recording two settings in every SOM file
 * of a directory takes, as a yardstick for the real program.
 *
 *   refupdate [--syncfs] DIR TYPE NETDIR
 *   refupdate --read DIR
 *
 * Reads the directory and collects the names ending in .som (any letter
 * case), then, for each file: open (from the directory's descriptor, by its
 * name), read the 162-byte header at offset 0, store the type code at bytes
 * 12-13 and the directory text (with its NUL) from byte 14 on, write the 162
 * bytes back at offset 0, fdatasync, close.  With --syncfs there is no
 * fdatasync per file but one syncfs of the directory's file system after the
 * last: the least this machine's disk needs for the job.  With --read each
 * file is only opened, its header read and the file closed: the least an
 * identical second save needs.  Prints the number of files; the benchmark
 * times the whole process, from exec to exit. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

enum mode { PER_FILE, ONE_SYNCFS, READ_ONLY };

static int is_som(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".som") == 0;
}

/* One file's header read, and written back with the settings unless only
 * reading; 0 when it went well. */
static int one_file(int dfd, const char *name, enum mode m, int code, const char *dir, size_t dirlen) {
    unsigned char hdr[162];
    int fd = openat(dfd, name, (m == READ_ONLY ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0 || pread(fd, hdr, sizeof hdr, 0) != (ssize_t)sizeof hdr) return -1;
    if (m != READ_ONLY) {
        hdr[12] = (unsigned char)(code & 0xFF);
        hdr[13] = (unsigned char)((code >> 8) & 0xFF);
        memcpy(hdr + 14, dir, dirlen);
        hdr[14 + dirlen] = 0;
        if (pwrite(fd, hdr, sizeof hdr, 0) != (ssize_t)sizeof hdr || (m == PER_FILE && fdatasync(fd) != 0)) return -1;
    }
    return close(fd);
}

int main(int argc, char **argv) {
    enum mode m = PER_FILE;
    if (argc > 1 && strcmp(argv[1], "--syncfs") == 0) m = ONE_SYNCFS;
    if (argc > 1 && strcmp(argv[1], "--read") == 0) m = READ_ONLY;
    if (m != PER_FILE) {
        --argc;
        ++argv;
    }
    if (argc != (m == READ_ONLY ? 2 : 4)) {
        fputs("usage: refupdate [--syncfs] DIR TYPE NETDIR | refupdate --read DIR\n", stderr);
        return 2;
    }
    int dfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = dfd >= 0 ? fdopendir(dfd) : NULL;
    if (!d) {
        perror(argv[1]);
        return 1;
    }
    size_t cap = 1024, count = 0;
    char **names = malloc(cap * sizeof *names);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        /* A file system that does not give the type (sshfs) gives DT_UNKNOWN. */
        if ((e->d_type != DT_REG && e->d_type != DT_UNKNOWN) || !is_som(e->d_name)) continue;
        if (count == cap) names = realloc(names, (cap *= 2) * sizeof *names);
        names[count++] = strdup(e->d_name);
    }
    int code = m == READ_ONLY ? 0 : atoi(argv[2]);
    const char *dir = m == READ_ONLY ? "" : argv[3];
    size_t dirlen = strlen(dir);
    if (dirlen > 65) dirlen = 65;
    for (size_t i = 0; i < count; ++i) {
        if (one_file(dfd, names[i], m, code, dir, dirlen) != 0) {
            perror(names[i]);
            return 1;
        }
    }
    if (m == ONE_SYNCFS && syncfs(dfd) != 0) {
        perror("syncfs");
        return 1;
    }
    printf("%zu\n", count);
    closedir(d);
    return 0;
}

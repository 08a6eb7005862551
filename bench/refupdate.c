/* refupdate: the least work that recording two settings in every SOM file
 * of a directory takes, as a yardstick for the real program.
 *
 *   refupdate [--syncfs] DIR TYPE NETDIR
 *
 * Collects the names ending in .som (any letter case) of DIR, then, for each
 * file: open (by its full path), read the 162-byte header at offset 0, store
 * the type code at bytes 12-13 and the directory text (with its NUL) from
 * byte 14 on, write the 162 bytes back at offset 0, fdatasync, close.  With
 * --syncfs there is no fdatasync per file but one syncfs of the directory's
 * file system after the last: the least this machine's disk needs for the
 * job.  Prints the seconds the update loop took (the directory read is not
 * part of it, the syncfs is) and the number of files. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

static int is_som(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".som") == 0;
}

int main(int argc, char **argv) {
    int one_sync = argc > 1 && strcmp(argv[1], "--syncfs") == 0;
    if (one_sync) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        fputs("usage: refupdate [--syncfs] DIR TYPE NETDIR\n", stderr);
        return 2;
    }
    int dfd = open(argv[1], O_RDONLY | O_DIRECTORY);
    DIR *d = dfd >= 0 ? fdopendir(dfd) : NULL;
    if (!d) {
        perror(argv[1]);
        return 1;
    }
    size_t cap = 1024, count = 0;
    char **names = malloc(cap * sizeof *names);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_type != DT_REG || !is_som(e->d_name)) continue;
        if (count == cap) names = realloc(names, (cap *= 2) * sizeof *names);
        names[count++] = strdup(e->d_name);
    }
    int code = atoi(argv[2]);
    size_t dirlen = strlen(argv[3]);
    if (dirlen > 65) dirlen = 65;

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (size_t i = 0; i < count; ++i) {
        unsigned char hdr[162];
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[1], names[i]);
        int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0 || pread(fd, hdr, sizeof hdr, 0) != (ssize_t)sizeof hdr) {
            perror(names[i]);
            return 1;
        }
        hdr[12] = (unsigned char)(code & 0xFF);
        hdr[13] = (unsigned char)((code >> 8) & 0xFF);
        memcpy(hdr + 14, argv[3], dirlen);
        hdr[14 + dirlen] = 0;
        if (pwrite(fd, hdr, sizeof hdr, 0) != (ssize_t)sizeof hdr || (!one_sync && fdatasync(fd) != 0)) {
            perror(names[i]);
            return 1;
        }
        close(fd);
    }
    if (one_sync && syncfs(dfd) != 0) {
        perror("syncfs");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.6f %zu\n", (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, count);
    closedir(d);
    return 0;
}

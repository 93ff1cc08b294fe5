/* The least a /proc scan for NPU holders can do: list /proc, list each process's fd directory,
 * readlinkat every descriptor, match the /dev/npu prefix and read one cmdline per match. The
 * reference npuadm ps is measured against. Usage: proc_scan [threads] (default 1). Prints the
 * number of matches. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* One thread's share: its slice of pids and a match count of its own, so no two threads write the
   same counter. */
struct work {
    int* pids;
    size_t count;
    size_t matches;
};

/* True only for a non-empty name made entirely of ASCII digits, which selects the process
   directories in /proc. */
static int is_pid(const char* name) {
    if (*name == '\0') {
        return 0;
    }
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') {
            return 0;
        }
    }
    return 1;
}

static void scan_pid(int pid, struct work* w) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", pid);
    /* Opened as a descriptor so readlinkat can resolve each entry relative to it; once fdopendir
       succeeds, closedir also closes dfd. */
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return;
    }
    DIR* dir = fdopendir(dfd);
    if (dir == NULL) {
        close(dfd);
        return;
    }
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.') {
            continue;
        }
        char target[256];
        /* One byte is held back for the terminating NUL that readlinkat does not write. */
        ssize_t n = readlinkat(dfd, e->d_name, target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        if (strncmp(target, "/dev/npu", 8) != 0) {
            continue;
        }
        char cmd_path[64];
        char cmdline[4096];
        snprintf(cmd_path, sizeof cmd_path, "/proc/%d/cmdline", pid);
        int cfd = open(cmd_path, O_RDONLY | O_CLOEXEC);
        if (cfd >= 0) {
            /* A match counts only when the process's cmdline can be opened and read. The cmdline
               is read again for each NPU descriptor of the same process. */
            if (read(cfd, cmdline, sizeof cmdline) >= 0) {
                ++w->matches;
            }
            close(cfd);
        }
    }
    closedir(dir);
}

static void* run(void* arg) {
    struct work* w = arg;
    for (size_t i = 0; i < w->count; ++i) {
        scan_pid(w->pids[i], w);
    }
    return NULL;
}

int main(int argc, char** argv) {
    /* A count that atoi reads as 0 or less, such as non-numeric text, becomes one thread. */
    int threads = argc > 1 ? atoi(argv[1]) : 1;
    if (threads < 1) {
        threads = 1;
    }
    DIR* proc = opendir("/proc");
    if (proc == NULL) {
        perror("/proc");
        return 1;
    }
    size_t cap = 1024, count = 0;
    int* pids = malloc(cap * sizeof *pids);
    struct dirent* e;
    while ((e = readdir(proc)) != NULL) {
        if (!is_pid(e->d_name)) {
            continue;
        }
        if (count == cap) {
            cap *= 2;
            /* Doubling from 1024 keeps the number of reallocations small as the process count
               grows. */
            pids = realloc(pids, cap * sizeof *pids);
        }
        pids[count++] = atoi(e->d_name);
    }
    closedir(proc);

    /* Interleaved split: neighbouring pids tend to hold similar numbers of descriptors. */
    struct work* works = calloc((size_t)threads, sizeof *works);
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    for (int t = 0; t < threads; ++t) {
        /* Each share holds count / threads + 1 pids, enough for the interleaved split: 10 pids
           over 3 threads gives shares of 4, 3 and 3, and each buffer holds 4. */
        works[t].pids = malloc((count / (size_t)threads + 1) * sizeof(int));
    }
    for (size_t i = 0; i < count; ++i) {
        struct work* w = &works[i % (size_t)threads];
        w->pids[w->count++] = pids[i];
    }
    for (int t = 1; t < threads; ++t) {
        pthread_create(&ids[t], NULL, run, &works[t]);
    }
    /* The main thread handles share 0 itself, so ids[0] is never used. */
    run(&works[0]);
    size_t matches = works[0].matches;
    for (int t = 1; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        matches += works[t].matches;
    }
    /* The sum of every thread's matches, one per NPU descriptor found. */
    printf("%zu\n", matches);
    return 0;
}

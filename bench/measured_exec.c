/* Runs a program as its child and writes the child's peak resident memory
 * (KiB) on the first line of a file and its CPU time (user and system, all
 * its threads, seconds) on the second:
 *
 *   measured_exec PEAK_FILE PROGRAM [ARGUMENT...]
 *
 * A process forked from a large one starts with that one's peak as its own
 * (the kernel carries the high-water mark over fork and exec), so the
 * benchmark, which grows while it generates releases, runs every timed
 * command through this small program: its child is forked from a fresh
 * process. Exits as the child did; a child killed by a signal gives 128
 * plus the signal's number. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t child;

/* A signal meant for the command is passed on to it. */
static void passOn(int signalNumber)
{
    if (child > 0)
        kill(child, signalNumber);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: measured_exec PEAK_FILE PROGRAM [ARGUMENT...]\n", stderr);
        return 125;
    }
    signal(SIGINT, passOn);
    signal(SIGTERM, passOn);
    const pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    child = pid;
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 126;
    }
    FILE* peak = fopen(argv[1], "w");
    if (peak) {
        fprintf(peak, "%ld\n%.3f\n", usage.ru_maxrss,
                (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        fclose(peak);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* spawn_times.c - the best time of each of several commands, started in turns
 * (interleaved, so that a change in the machine's load falls on all of them) and
 * each started with posix_spawnp, not by a shell: what a run costs without the
 * fork of a large process in front of it. Standard output goes to /dev/null; a
 * command that fails ends the measure.
 *
 *     spawn_times ROUNDS PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
 *
 * Prints one line per command, in the order given: its best time in seconds.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    enum { kMaxCommands = 16 };
    char **commands[kMaxCommands];
    double best[kMaxCommands];
    int nCommands = 0;
    long nRounds = argc > 2 ? strtol(argv[1], NULL, 10) : 0;
    if (nRounds <= 0) {
        fprintf(stderr, "usage: spawn_times ROUNDS PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n");
        return 2;
    }
    commands[nCommands++] = &argv[2];
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") != 0) continue;
        argv[i] = NULL;
        if (i + 1 >= argc || nCommands == kMaxCommands) {
            fprintf(stderr, "spawn_times: a command is missing after --, or more than %d commands\n", kMaxCommands);
            return 2;
        }
        commands[nCommands++] = &argv[i + 1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int c = 0; c < nCommands; ++c) best[c] = -1;
    for (long r = 0; r < nRounds; ++r)
        for (int c = 0; c < nCommands; ++c) {
            pid_t pid;
            const double start = Now();
            int nError = posix_spawnp(&pid, commands[c][0], &actions, NULL, commands[c], environ);
            if (nError != 0) {
                fprintf(stderr, "spawn_times: %s: %s\n", commands[c][0], strerror(nError));
                return 1;
            }
            int nStatus = 0;
            if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
                fprintf(stderr, "spawn_times: %s failed\n", commands[c][0]);
                return 1;
            }
            const double elapsed = Now() - start;
            if (best[c] < 0 || elapsed < best[c]) best[c] = elapsed;
        }
    for (int c = 0; c < nCommands; ++c) printf("%.6f\n", best[c]);
    return 0;
}

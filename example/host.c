/* host.c -- a host program, as a charting platform or a backtester would be:
 * it loads Quendral by file name, resolves the export by name and calls it
 * once per series. Here the series is a file of closes, and the host prints
 * the closes beside a plain exponential average (multiplier 0) and the
 * strength-weighted one.
 *
 *   quendral-host [-l library] [-p period] [-r rsPeriod] [-m multiplier]
 *                 [-e every] [closes-file]
 */
#include "Quendral.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define DEFAULT_LIBRARY "Quendral.dll"
#else
#include <dlfcn.h>
/* A name without a slash makes dlopen look along the system's library search path, not in the
   current directory; a local build is given as -l ./libQuendral.so. */
#define DEFAULT_LIBRARY "libQuendral.so"
#endif

/* On failure the reason is already printed when NULL comes back, so main just exits. The library
   stays loaded until the program ends, as the returned pointer needs it. */
static QuendralFn load(const char *library)
{
#ifdef _WIN32
    HMODULE module = LoadLibraryA(library);
    if (!module) {
        fprintf(stderr, "quendral-host: cannot load %s (error %lu)\n", library,
                (unsigned long)GetLastError());
        return NULL;
    }
    /* The export is a function; the cast goes through FARPROC as Windows hands it out. */
    QuendralFn fn = (QuendralFn)(void (*)(void))GetProcAddress(module, "Quendral");
#else
    void *module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "quendral-host: cannot load %s: %s\n", library, dlerror());
        return NULL;
    }
    QuendralFn fn;
    void *symbol = dlsym(module, "Quendral");
    /* ISO C defines no cast from an object pointer to a function pointer, so the bits of the
       address are copied instead. */
    memcpy(&fn, &symbol, sizeof fn);
#endif
    if (!fn)
        fprintf(stderr, "quendral-host: %s has no export Quendral\n", library);
    return fn;
}

/* Reads one close a line; lines that start with '#' are comments. */
static float *read_closes(const char *path, int *count)
{
    FILE *in = fopen(path, "r");
    if (!in) {
        fprintf(stderr, "quendral-host: cannot open %s: %s\n", path, strerror(errno));
        /* Returns before *count is set, so the caller must test the pointer before it reads the
           count. */
        return NULL;
    }
    int size = 0, capacity = 512;
    float *closes = malloc(capacity * sizeof *closes);
    char line[256];
    int lineno = 0;
    /* The test of closes lets a failed first allocation skip the loop and still reach fclose. */
    while (closes && fgets(line, sizeof line, in)) {
        ++lineno;
        char *start = line + strspn(line, " \t");
        if (*start == '#' || *start == '\n' || *start == '\r' || *start == '\0')
            continue;
        char *end;
        float close = strtof(start, &end);
        /* At least one character must have been converted, and only blanks or a line end may
           follow: "12.5 \r\n" passes, "12.5x" and "abc" do not. */
        if (end == start || *(end + strspn(end, " \t\r\n")) != '\0') {
            fprintf(stderr, "quendral-host: %s:%d: not a number: %s", path, lineno, line);
            free(closes);
            closes = NULL;
            break;
        }
        if (size == capacity) {
            /* The result goes to a second pointer because a failed realloc leaves the old block
               allocated, and it must still be freed. */
            float *grown = realloc(closes, 2 * capacity * sizeof *closes);
            if (!grown) {
                free(closes);
                closes = NULL;
                break;
            }
            closes = grown;
            capacity *= 2;
        }
        closes[size++] = close;
    }
    fclose(in);
    /* A file of comments alone counts as a failure, so main can rely on at least one close. The
       array returned belongs to the caller. */
    if (closes && size == 0) {
        fprintf(stderr, "quendral-host: %s holds no closes\n", path);
        free(closes);
        closes = NULL;
    }
    *count = size;
    return closes;
}

static int usage(void)
{
    fprintf(stderr, "usage: quendral-host [-l library] [-p period] [-r rsPeriod] "
                    "[-m multiplier] [-e every] [closes-file]\n");
    return 2;
}

/* Accepts whole decimal numbers from min to 1,000,000,000, which fits an int; "14x" and empty text
   are refused. A number too large for long is clamped by strtol and fails the upper bound. *value
   changes only on success, so defaults survive. */
static int parse_int(const char *text, int min, int *value)
{
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > 1000000000L)
        return 0;
    *value = (int)v;
    return 1;
}

int main(int argc, char **argv)
{
    const char *library = DEFAULT_LIBRARY;
    const char *path = "data/closes.txt";
    int period = 14, rsPeriod = 9, every = 10;
    float multiplier = 2.0f;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        /* An option is a dash and exactly one known letter, its value the next argument; "-p14"
           ends in the usage text. The test for '\0' is needed because strchr also finds the
           terminator of its string. */
        if (arg[0] == '-' && arg[1] != '\0' && arg[2] == '\0' && strchr("lprme", arg[1])) {
            if (++i == argc)
                return usage();
            const char *value = argv[i];
            int ok = 1;
            switch (arg[1]) {
            case 'l': library = value; break;
            case 'p': ok = parse_int(value, 0, &period); break;
            case 'r': ok = parse_int(value, 0, &rsPeriod); break;
            /* The minimum is 1 because the printing loop computes i % every. */
            case 'e': ok = parse_int(value, 1, &every); break;
            case 'm': {
                char *end;
                multiplier = strtof(value, &end);
                ok = end != value && *end == '\0';
                break;
            }
            }
            if (!ok) {
                fprintf(stderr, "quendral-host: bad value for %s: %s\n", arg, value);
                return 2;
            }
        } else if (arg[0] == '-') {
            return usage();
        } else {
            path = arg;
        }
    }

    QuendralFn quendral = load(library);
    if (!quendral)
        return 1;
    int count;
    float *closes = read_closes(path, &count);
    if (!closes)
        return 1;

    float *plain = malloc(count * sizeof *plain);
    float *weighted = malloc(count * sizeof *weighted);
    if (!plain || !weighted) {
        fprintf(stderr, "quendral-host: out of memory\n");
        return 1;
    }
    /* Multiplier 0 turns the strength weighting off and gives the plain average to compare with.
       Each call must report all count values, or the columns are not printed. */
    if (quendral(closes, period, rsPeriod, 0.0f, count, plain) != count ||
        quendral(closes, period, rsPeriod, multiplier, count, weighted) != count) {
        fprintf(stderr, "quendral-host: Quendral computed nothing\n");
        return 1;
    }

    printf("%s: %d closes, period %d, rsPeriod %d, multiplier %g\n", path, count, period,
           rsPeriod, (double)multiplier);
    printf("%6s %10s %10s %10s\n", "index", "close", "ema", "swema");
    /* The last close is printed even when it is off the step: 25 closes with every = 10 give rows
       0, 10, 20 and 24. */
    for (int i = 0; i < count; ++i)
        if (i % every == 0 || i == count - 1)
            printf("%6d %10.4f %10.4f %10.4f\n", i, (double)closes[i], (double)plain[i],
                   (double)weighted[i]);

    free(weighted);
    free(plain);
    free(closes);
    return 0;
}

/* host.c -- a host program, as a charting platform or a backtester would be:
 * it loads Quendral by file name, resolves the export by name and calls it
 * once per series. Here the series is a file of closes, and the host prints
 * the closes beside a plain exponential average (multiplier 0) and the
 * strength-weighted one.
 *
 *   quendral-host [-h] [-l library] [-p period] [-r rsPeriod] [-m multiplier]
 *                 [-e every] [closes-file]
 *
 * The closes file: one close a line, oldest first (a line starting with '#'
 * is a comment), as data/closes.txt; or comma-separated values whose first
 * line names the columns, one of them "close", as data/closes.csv.
 */
#include "Quendral.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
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
    memcpy(&fn, &symbol, sizeof fn);
#endif
    if (!fn)
        fprintf(stderr, "quendral-host: %s has no export Quendral\n", library);
    return fn;
}

#define FORMAT "a closes file holds one close a line, oldest first ('#' starts a comment), " \
               "or comma-separated values under a first line naming the columns, one of them close"

/* The text of a field of a CSV line: from `start`, up to the next comma or
 * the line's end, without the spaces and double quotes around it. */
static size_t field(const char *start, const char **text)
{
    size_t length = strcspn(start, ",\r\n");
    while (length > 0 && (*start == ' ' || *start == '\t' || *start == '"'))
        ++start, --length;
    while (length > 0 && strchr(" \t\"", start[length - 1]))
        --length;
    *text = start;
    return length;
}

/* Which field of the header line names the close: -1 if none does. */
static int close_column(const char *header)
{
    int column = 0;
    for (const char *at = header;; ++column) {
        const char *text;
        size_t length = field(at, &text);
        if (length == 5) {
            char name[6];
            for (int k = 0; k < 5; ++k)
                name[k] = (char)(text[k] | 0x20);
            name[5] = '\0';
            if (strcmp(name, "close") == 0)
                return column;
        }
        at += strcspn(at, ",\r\n");
        if (*at != ',')
            return -1;
        ++at;
    }
}

/* The start of the `column`-th field of a CSV line, or NULL if it has fewer. */
static const char *nth_field(const char *line, int column)
{
    for (; column > 0; --column) {
        line += strcspn(line, ",\r\n");
        if (*line != ',')
            return NULL;
        ++line;
    }
    return line;
}

/* Reads the closes of a file in either of the two forms of FORMAT. */
static float *read_closes(const char *path, int *count)
{
    FILE *in = fopen(path, "r");
    if (!in) {
        fprintf(stderr, "quendral-host: cannot open %s: %s\n", path, strerror(errno));
        return NULL;
    }
    int size = 0, capacity = 512;
    float *closes = malloc(capacity * sizeof *closes);
    char line[1024];
    int lineno = 0, column = -1, csv = 0;
    while (closes && fgets(line, sizeof line, in)) {
        ++lineno;
        if (!strchr(line, '\n') && !feof(in)) {
            fprintf(stderr, "quendral-host: %s:%d: a line longer than %d characters\n", path, lineno,
                    (int)sizeof line - 2);
            free(closes);
            closes = NULL;
            break;
        }
        char *start = line + strspn(line, " \t");
        if (*start == '#' || *start == '\n' || *start == '\r' || *start == '\0')
            continue;
        if (size == 0 && !csv && strchr(start, ',')) {
            /* The first line of a CSV file: the column names. */
            column = close_column(start);
            if (column < 0) {
                fprintf(stderr, "quendral-host: %s:%d: no column named close in %s(%s)\n", path,
                        lineno, start, FORMAT);
                free(closes);
                closes = NULL;
                break;
            }
            csv = 1;
            continue;
        }
        const char *text = start;
        size_t length = strlen(start);
        if (csv) {
            const char *cell = nth_field(start, column);
            length = cell ? field(cell, &text) : 0;
        }
        char number[64];
        char *end = number;
        float close = 0.0f;
        if (length > 0 && length < sizeof number) {
            memcpy(number, text, length);
            number[length] = '\0';
            close = strtof(number, &end);
        }
        if (end == number || *(end + strspn(end, " \t\r\n")) != '\0') {
            fprintf(stderr, "quendral-host: %s:%d: not a number%s: %s(%s)\n", path, lineno,
                    csv ? " in the close column" : "", line, FORMAT);
            free(closes);
            closes = NULL;
            break;
        }
        if (size == capacity) {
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
    if (closes && size == 0) {
        fprintf(stderr, "quendral-host: %s holds no closes (%s)\n", path, FORMAT);
        free(closes);
        closes = NULL;
    }
    *count = size;
    return closes;
}

#define USAGE "usage: quendral-host [-h] [-l library] [-p period] [-r rsPeriod] [-m multiplier] " \
              "[-e every] [closes-file]\n"

static int usage(FILE *out, int status)
{
    fputs(USAGE, out);
    if (out == stdout)
        fputs("Prints the closes beside the plain exponential average (multiplier 0) and the\n"
              "strength-weighted one.\n"
              "  -l library     the library file to load (default " DEFAULT_LIBRARY ")\n"
              "  -p period      a whole number from 0 (default 14)\n"
              "  -r rsPeriod    a whole number from 0 (default 9)\n"
              "  -m multiplier  a number (default 2)\n"
              "  -e every       print every n-th row (default 10)\n"
              "  closes-file    default data/closes.txt; " FORMAT "\n",
              out);
    return status;
}

static int parse_int(const char *text, int min, int *value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < min || v > INT_MAX)
        return 0;
    *value = (int)v;
    return 1;
}

/* The multiplier as C reads a float (strtof), refused when it is NaN or a
 * finite number beyond the float's range, which strtof would make infinite. */
static int parse_multiplier(const char *text, float *value)
{
    char *end;
    *value = strtof(text, &end);
    if (end == text || *end != '\0')
        return 0;
    double wide = strtod(text, &end);
    if (isnan(wide)) {
        fprintf(stderr, "quendral-host: multiplier must be a number, not NaN\n");
        return -1;
    }
    if (!isinf(wide) && (wide > FLT_MAX || wide < -FLT_MAX)) {
        fprintf(stderr, "quendral-host: multiplier %s is beyond the single-precision range (%.9g)\n",
                text, (double)FLT_MAX);
        return -1;
    }
    return 1;
}

int main(int argc, char **argv)
{
    const char *library = DEFAULT_LIBRARY;
    const char *path = NULL;
    int period = 14, rsPeriod = 9, every = 10;
    float multiplier = 2.0f;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)
            return usage(stdout, 0);
        if (arg[0] == '-' && arg[1] != '\0' && arg[2] == '\0' && strchr("lprme", arg[1])) {
            if (++i == argc)
                return usage(stderr, 2);
            const char *value = argv[i];
            int ok = 1;
            switch (arg[1]) {
            case 'l': library = value; break;
            case 'p': ok = parse_int(value, 0, &period); break;
            case 'r': ok = parse_int(value, 0, &rsPeriod); break;
            case 'e': ok = parse_int(value, 1, &every); break;
            case 'm': ok = parse_multiplier(value, &multiplier); break;
            }
            if (ok < 0)
                return 2;
            if (!ok) {
                fprintf(stderr, "quendral-host: bad value for %s: %s\n", arg, value);
                return 2;
            }
        } else if (arg[0] == '-') {
            return usage(stderr, 2);
        } else if (path) {
            fprintf(stderr, "quendral-host: one closes file at a time, not both %s and %s\n", path, arg);
            return 2;
        } else {
            path = arg;
        }
    }
    if (!path)
        path = "data/closes.txt";
    /* The formula holds either way; the average just leaves its bounds. */
    if (period == 0)
        fprintf(stderr, "quendral-host: warning: period 0 gives the average a base weight of 2: each "
                        "step goes past the close (see README.md, \"period 0\")\n");
    if (rsPeriod == 0)
        fprintf(stderr, "quendral-host: warning: rsPeriod 0 gives the move averages a weight of 2: the "
                        "weight has no bound, above or below (see README.md, \"rsPeriod 0\")\n");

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
    if (quendral(closes, period, rsPeriod, 0.0f, count, plain) != count ||
        quendral(closes, period, rsPeriod, multiplier, count, weighted) != count) {
        fprintf(stderr, "quendral-host: Quendral computed nothing\n");
        return 1;
    }

    printf("%s: %d closes, period %d, rsPeriod %d, multiplier %g\n", path, count, period,
           rsPeriod, (double)multiplier);
    printf("%6s %10s %10s %10s\n", "index", "close", "ema", "swema");
    for (int i = 0; i < count; ++i)
        if (i % every == 0 || i == count - 1)
            printf("%6d %10.4f %10.4f %10.4f\n", i, (double)closes[i], (double)plain[i],
                   (double)weighted[i]);

    free(weighted);
    free(plain);
    free(closes);
    return 0;
}

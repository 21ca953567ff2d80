/* Linked the way Visual C++ links it: compiled for the MSVC ABI, linked by
 * an MSVC-compatible linker with the installed Quendral.lib,
 * QuendralSweep.lib and QuendralStream.lib, and no C runtime at all, so nothing of mingw's takes
 * part. Exits 0 when the worked examples come back bit for bit. */
#include <Quendral.h>
#include <QuendralStream.h>
#include <QuendralSweep.h>

int _fltused; /* asked for by MSVC objects that use floating point */

static int same(const float *got, const float *expected, int n)
{
    const unsigned *a = (const unsigned *)got, *b = (const unsigned *)expected;
    int i;
    for (i = 0; i < n; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* The entry point: its result is the process's exit status. */
int entry(void)
{
    static const float rise[] = {0, 0, 3, 6}, riseOut[] = {0, 0, 3, 5};
    static const float flat[] = {5, 5, 5, 5, 5, 5}, flatOut[] = {5, 10, 0, 10, 0, 10};
    static const int periods[] = {2, 2}, rsPeriods[] = {1, 1};
    static const float multipliers[] = {0, 0};
    static const float history[] = {0, 0, 3, 5, 5, 5}, bar[] = {6, 5};
    QuendralState states[2];
    float out[8];
    int bad = 0;
    bad |= Quendral(rise, 2, 1, 0.0f, 4, out) != 4 || !same(out, riseOut, 4);
    bad |= Quendral(flat, 0, 1, 0.0f, 6, out) != 6 || !same(out, flatOut, 6);
    bad |= QuendralSweep(rise, 4, periods, rsPeriods, multipliers, 2, out) != 2 ||
           !same(out, riseOut, 4) || !same(out + 4, riseOut, 4);
    /* 0 0 3 6 with period 2 and 5 5 5 5 with period 0: three bars fed, the
     * fourth pushed, each Quendral's. */
    bad |= QuendralStreamStart(&states[0], 2, 1, 0.0f) != 1 || QuendralStreamStart(&states[1], 0, 1, 0.0f) != 1;
    bad |= QuendralStreamFeed(states, 2, history, 3, out) != 2 || !same(out, riseOut, 3) ||
           !same(out + 3, flatOut, 3);
    bad |= QuendralStreamPush(states, 2, bar, out) != 2 || !same(out, riseOut + 3, 1) ||
           !same(out + 1, flatOut + 3, 1);
    return bad;
}

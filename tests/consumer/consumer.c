/* Links the installed libraries and checks the worked examples. */
#include <Quendral.h>
#include <QuendralStream.h>
#include <QuendralSweep.h>

#include <stdio.h>
#include <string.h>

/* Runs the installed libraries over small series with known results and turns the outcome into the
   exit status. The single calls are compared with literal outputs, and the sweep with the first of
   those. The stream is compared with whole-series calls made on the spot. Comparisons of results
   go through memcmp, so a zero of the wrong sign fails too. Each helper prints its verdict and
   returns nonzero on failure, and main ORs these together, so one failure doesn't stop later
   checks. The local output array limits count to 8. */
static int check(const char *what, const float *input, int period, int rsPeriod, float multiplier,
                 int count, const float *expected)
{
    float out[8];
    int i, bad = Quendral(input, period, rsPeriod, multiplier, count, out) != count;
    for (i = 0; i < count; ++i)
        bad |= memcmp(&out[i], &expected[i], sizeof(float)) != 0;
    printf("%s: %s\n", what, bad ? "WRONG" : "ok");
    return bad;
}

/* The first example as a sweep: rows 0 and 2 the single call's, row 1
 * (a negative period) skipped and untouched. */
static int sweep(const float *input, const float *expected)
{
    static const int periods[] = {2, -1, 2}, rsPeriods[] = {1, 1, 1};
    static const float multipliers[] = {0, 0, 0};
    float rows[12];
    int i, bad;
    /* The fill value occurs in no expected output, so a write to the skipped row shows. */
    for (i = 0; i < 12; ++i)
        rows[i] = -7.0f;
    /* Three sets of 4 values fill rows 0-3, 4-7 and 8-11; the result counts only the two sets
       computed. */
    bad = QuendralSweep(input, 4, periods, rsPeriods, multipliers, 3, rows) != 2;
    for (i = 0; i < 4; ++i)
        bad |= memcmp(&rows[i], &expected[i], sizeof(float)) != 0 || rows[4 + i] != -7.0f ||
               memcmp(&rows[8 + i], &expected[i], sizeof(float)) != 0;
    printf("sweep of 0 0 3 6: %s\n", bad ? "WRONG" : "ok");
    return bad;
}

/* Two symbols with parameters of their own, warmed with Feed over three
 * bars and given the fourth with Push: each bar Quendral's over the whole
 * series, bit for bit. */
static int stream(void)
{
    static const float series[2][4] = {{0, 0, 3, 6}, {5, 5, 5, 5}};
    static const int periods[] = {2, 0};
    QuendralState states[2];
    float whole[2][4], fed[6], history[6], bar[2], pushed[2];
    int k, i, bad = sizeof(QuendralState) != QUENDRAL_STATE_SIZE;
    for (k = 0; k < 2; ++k) {
        bad |= QuendralStreamStart(&states[k], periods[k], 1, 0.0f) != 1;
        bad |= Quendral(series[k], periods[k], 1, 0.0f, 4, whole[k]) != 4;
        /* History lies symbol after symbol: 0 0 3, then 5 5 5. */
        for (i = 0; i < 3; ++i)
            history[k * 3 + i] = series[k][i];
        bar[k] = series[k][3];
    }
    bad |= QuendralStreamFeed(states, 2, history, 3, fed) != 2;
    /* Must follow Feed: the states carry the first three bars into this one, 6 and 5. */
    bad |= QuendralStreamPush(states, 2, bar, pushed) != 2;
    for (k = 0; k < 2; ++k) {
        bad |= memcmp(&fed[k * 3], whole[k], 3 * sizeof(float)) != 0;
        bad |= memcmp(&pushed[k], &whole[k][3], sizeof(float)) != 0;
    }
    printf("stream of 0 0 3 6 and 5 5 5 5: %s\n", bad ? "WRONG" : "ok");
    return bad;
}

int main(void)
{
    static const float rise[] = {0, 0, 3, 6}, riseOut[] = {0, 0, 3, 5};
    static const float steady[] = {2, 4, 6, 8, 10}, steadyOut[] = {2, 4, 6, 8, 9};
    static const float flat[] = {5, 5, 5, 5, 5, 5}, flatOut[] = {5, 10, 0, 10, 0, 10};
    int bad = 0;
    printf("Quendral %s (header %d.%d.%d)\n", QUENDRAL_VERSION_STRING, QUENDRAL_VERSION_MAJOR,
           QUENDRAL_VERSION_MINOR, QUENDRAL_VERSION_PATCH);
    bad |= check("0 0 3 6, period 2", rise, 2, 1, 0.0f, 4, riseOut);
    bad |= check("2 4 6 8 10, period 3", steady, 3, 1, 0.0f, 5, steadyOut);
    bad |= check("constant 5, period 0", flat, 0, 1, 0.0f, 6, flatOut);
    bad |= Quendral(rise, -1, 1, 0.0f, 4, (float *)0) != 0;
    bad |= sweep(rise, riseOut);
    bad |= stream();
    /* The verdict, last: run.cmake asks for it, as a crash never prints it. */
    printf("every example: %s\n", bad ? "WRONG" : "ok");
    return bad;
}

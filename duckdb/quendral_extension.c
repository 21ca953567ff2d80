/* quendral_extension.c -- the DuckDB extension `quendral`: the average of
 * each row's list, and of each row's list for many parameter sets, as
 * scalar functions over LIST(FLOAT) and LIST(DOUBLE).
 *
 * Built against DuckDB's stable C extension API (C_STRUCT): every DuckDB
 * call goes through the function table DuckDB hands over at load, so one
 * binary loads into every DuckDB from the API version below on.
 *
 * A chunk's lists go to QuendralStreamSegments in one call: the list
 * entries of the chunk's rows become segments over the child vector's
 * values, each with a state started from its row's parameters, and the
 * child's validity is the bitmap (a NULL element is a missing value: NULL
 * out, the state left as it was). duckdb.h's validity masks are 64-bit
 * words, least significant bit first: on a little-endian target the same
 * bytes as the bitmap the segments read.
 */
#include "duckdb_extension.h"

#include "QuendralStream.h"

#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

DUCKDB_EXTENSION_EXTERN

#define INT_LIMIT 2147483647LL

/* A chunk's lists laid out for one segments call. */
typedef struct Plan {
    idx_t rows;
    int64_t segments;     /* the segments of one call: the rows' and the gaps' */
    int64_t *offsets;     /* segments + 1 */
    int64_t *row_segment; /* each row's segment, or -1 for a NULL row */
    int64_t total;        /* values spanned: offsets[segments] */
    const void *values;   /* the values the segments read (the child's, or gathered) */
    const uint64_t *validity;
    void *gathered;       /* owned, when the rows' lists had to be copied in row order */
    uint64_t *gathered_validity;
} Plan;

static void plan_free(Plan *plan) {
    duckdb_free(plan->offsets);
    duckdb_free(plan->row_segment);
    duckdb_free(plan->gathered);
    duckdb_free(plan->gathered_validity);
    memset(plan, 0, sizeof *plan);
}

static int bit(const uint64_t *mask, uint64_t i) {
    return mask == NULL || (mask[i / 64] >> (i % 64)) & 1;
}

/* Lays out the lists of the rows marked in `take` (the others are NULL
 * rows). A group by hands its lists over end to end, in row order, so the
 * segments read the child vector itself: gaps between rows (rows filtered
 * out, NULL rows) become segments of their own with a throwaway state.
 * Lists out of row order or sharing values (a constant list repeated, a
 * slice), and lists with more gap than values between them, are copied in
 * row order first. Returns 0 when out of memory. */
static int plan_lists(Plan *plan, duckdb_vector list, idx_t rows, const unsigned char *take, size_t width) {
    const duckdb_list_entry *entries = (const duckdb_list_entry *)duckdb_vector_get_data(list);
    duckdb_vector child = duckdb_list_vector_get_child(list);
    const unsigned char *values = (const unsigned char *)duckdb_vector_get_data(child);
    const uint64_t *validity = duckdb_vector_get_validity(child);
    idx_t k;
    int64_t cursor = 0, gathered = 0, segments = 0;
    int ordered = 1;

    memset(plan, 0, sizeof *plan);
    plan->rows = rows;
    for (k = 0; k < rows; k++) {
        if (!take[k]) {
            continue;
        }
        if ((int64_t)entries[k].offset < cursor) {
            ordered = 0;
        }
        cursor = (int64_t)(entries[k].offset + entries[k].length);
        gathered += (int64_t)entries[k].length;
    }
    /* Rows filtered out of a vector leave its child whole: where the gaps
     * would be most of the values, copying the rows' lists costs less than
     * computing the gaps. */
    if (cursor > 2 * gathered + 2048) {
        ordered = 0;
    }
    plan->offsets = (int64_t *)duckdb_malloc(sizeof(int64_t) * (2 * rows + 2));
    plan->row_segment = (int64_t *)duckdb_malloc(sizeof(int64_t) * (rows + 1));
    if (plan->offsets == NULL || plan->row_segment == NULL) {
        return 0;
    }
    plan->offsets[0] = 0;
    if (ordered) {
        cursor = 0;
        for (k = 0; k < rows; k++) {
            plan->row_segment[k] = -1;
            if (!take[k]) {
                continue;
            }
            if ((int64_t)entries[k].offset > cursor) {
                plan->offsets[++segments] = (int64_t)entries[k].offset;
            }
            plan->row_segment[k] = segments;
            cursor = (int64_t)(entries[k].offset + entries[k].length);
            plan->offsets[++segments] = cursor;
        }
        plan->values = values;
        plan->validity = validity;
    } else {
        unsigned char *copy = (unsigned char *)duckdb_malloc(width * (size_t)(gathered + 1));
        uint64_t *copy_validity = NULL;
        if (copy == NULL) {
            return 0;
        }
        plan->gathered = copy;
        if (validity != NULL) {
            copy_validity = (uint64_t *)duckdb_malloc(sizeof(uint64_t) * (size_t)(gathered / 64 + 1));
            if (copy_validity == NULL) {
                return 0;
            }
            memset(copy_validity, 0, sizeof(uint64_t) * (size_t)(gathered / 64 + 1));
            plan->gathered_validity = copy_validity;
        }
        cursor = 0;
        for (k = 0; k < rows; k++) {
            uint64_t i;
            plan->row_segment[k] = -1;
            if (!take[k]) {
                continue;
            }
            memcpy(copy + width * (size_t)cursor, values + width * entries[k].offset, width * entries[k].length);
            if (copy_validity != NULL) {
                for (i = 0; i < entries[k].length; i++) {
                    if (bit(validity, entries[k].offset + i)) {
                        copy_validity[(cursor + i) / 64] |= (uint64_t)1 << ((cursor + i) % 64);
                    }
                }
            }
            plan->row_segment[k] = segments;
            cursor += (int64_t)entries[k].length;
            plan->offsets[++segments] = cursor;
        }
        plan->values = copy;
        plan->validity = copy_validity;
    }
    plan->segments = segments;
    plan->total = cursor;
    return 1;
}

/* One segments call over the plan, into out (plan->total floats). */
static int plan_run(const Plan *plan, QuendralState *states, int doubles, float *out) {
    if (plan->segments == 0) {
        return 1;
    }
    if (doubles) {
        return QuendralStreamSegmentsDoubles(states, (int)plan->segments, (const double *)plan->values,
                                             plan->offsets, (const unsigned char *)plan->validity, out) != 0;
    }
    return QuendralStreamSegments(states, (int)plan->segments, (const float *)plan->values, plan->offsets,
                                  (const unsigned char *)plan->validity, out) != 0;
}

/* The validity of `words` 64-bit words of a result's child: the values',
 * or every value valid. A child with no mask is all valid already, and
 * stays without one: DuckDB copies such a vector on its fast path. */
static void copy_validity(duckdb_vector child, uint64_t at, const uint64_t *validity, int64_t count) {
    uint64_t *mask;
    int64_t words = (count + 63) / 64, w;
    if (validity == NULL && duckdb_vector_get_validity(child) == NULL) {
        return;
    }
    duckdb_vector_ensure_validity_writable(child);
    mask = duckdb_vector_get_validity(child) + at / 64;
    for (w = 0; w < words; w++) {
        mask[w] = validity != NULL ? validity[w] : ~(uint64_t)0;
    }
}

/* The rows' validity in a result: NULL where a row is not taken, and no
 * mask at all when every row is. */
static void row_validity(duckdb_vector result, const unsigned char *take, idx_t rows) {
    uint64_t *mask;
    idx_t k;
    for (k = 0; k < rows && take[k]; k++) {
    }
    if (k == rows && duckdb_vector_get_validity(result) == NULL) {
        return;
    }
    duckdb_vector_ensure_validity_writable(result);
    mask = duckdb_vector_get_validity(result);
    for (k = 0; k < rows; k++) {
        if (take[k]) {
            duckdb_validity_set_row_valid(mask, k);
        } else {
            duckdb_validity_set_row_invalid(mask, k);
        }
    }
}

/* The checks of a parameter, in the packages' words; 0 with the message
 * written to `error` when it is refused. */
static int check_period(const char *name, int64_t value, char *error, size_t size) {
    if (value < 0 || value > INT_LIMIT) {
        snprintf(error, size, "%s must be between 0 and %lld, got %lld", name, INT_LIMIT, (long long)value);
        return 0;
    }
    return 1;
}

static int check_multiplier(const char *name, double value, char *error, size_t size) {
    if (value != value) {
        snprintf(error, size, "%s must be a number, not NaN", name);
        return 0;
    }
    /* The average takes a float: a finite multiplier beyond its range
     * would arrive as infinity. */
    if ((value > FLT_MAX || value < -FLT_MAX) && value - value == 0.0) {
        snprintf(error, size, "%s %.17g is beyond the single-precision range", name, value);
        return 0;
    }
    return 1;
}

/* A throwaway state for the gaps between rows. */
static void start_gap(QuendralState *state) {
    QuendralStreamStart(state, 0, 0, 0.0f);
}

static void fail(duckdb_function_info info, const char *message) {
    duckdb_scalar_function_set_error(info, message);
}

/* Each overload's element type, as its extra info: 1 for DOUBLE lists. */
static int element_is_double(duckdb_function_info info) {
    return *(const int *)duckdb_scalar_function_get_extra_info(info);
}

/* quendral(values, period, rs_period, multiplier) */
static void quendral_lists(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector result) {
    int doubles = element_is_double(info);
    idx_t rows = duckdb_data_chunk_get_size(input), k;
    duckdb_vector list = duckdb_data_chunk_get_vector(input, 0);
    duckdb_vector params[3];
    const int64_t *periods, *rs_periods;
    const double *multipliers;
    const uint64_t *valid[4];
    unsigned char *take = NULL;
    QuendralState *states = NULL;
    duckdb_list_entry *out_entries;
    duckdb_vector out_child;
    float *out;
    Plan plan;
    char error[160];
    int64_t s;

    memset(&plan, 0, sizeof plan);
    for (k = 0; k < 3; k++) {
        params[k] = duckdb_data_chunk_get_vector(input, k + 1);
        valid[k + 1] = duckdb_vector_get_validity(params[k]);
    }
    valid[0] = duckdb_vector_get_validity(list);
    periods = (const int64_t *)duckdb_vector_get_data(params[0]);
    rs_periods = (const int64_t *)duckdb_vector_get_data(params[1]);
    multipliers = (const double *)duckdb_vector_get_data(params[2]);

    take = (unsigned char *)duckdb_malloc(rows + 1);
    if (take == NULL) {
        fail(info, "quendral: out of memory");
        return;
    }
    for (k = 0; k < rows; k++) {
        take[k] = (unsigned char)(bit(valid[0], k) && bit(valid[1], k) && bit(valid[2], k) && bit(valid[3], k));
        if ((bit(valid[1], k) && !check_period("period", periods[k], error, sizeof error)) ||
            (bit(valid[2], k) && !check_period("rs_period", rs_periods[k], error, sizeof error)) ||
            (bit(valid[3], k) && !check_multiplier("multiplier", multipliers[k], error, sizeof error))) {
            fail(info, error);
            goto done;
        }
    }
    if (!plan_lists(&plan, list, rows, take, doubles ? sizeof(double) : sizeof(float))) {
        fail(info, "quendral: out of memory");
        goto done;
    }
    states = (QuendralState *)duckdb_malloc(sizeof(QuendralState) * (size_t)(plan.segments + 1));
    if (states == NULL) {
        fail(info, "quendral: out of memory");
        goto done;
    }
    for (s = 0; s < plan.segments; s++) {
        start_gap(&states[s]);
    }
    for (k = 0; k < rows; k++) {
        if (take[k]) {
            QuendralStreamStart(&states[plan.row_segment[k]], (int)periods[k], (int)rs_periods[k],
                                (float)multipliers[k]);
        }
    }

    if (duckdb_list_vector_reserve(result, (idx_t)plan.total) != DuckDBSuccess ||
        duckdb_list_vector_set_size(result, (idx_t)plan.total) != DuckDBSuccess) {
        fail(info, "quendral: out of memory");
        goto done;
    }
    out_child = duckdb_list_vector_get_child(result);
    out = (float *)duckdb_vector_get_data(out_child);
    if (!plan_run(&plan, states, doubles, out)) {
        fail(info, "quendral: the segments call refused its arrays");
        goto done;
    }
    copy_validity(out_child, 0, plan.validity, plan.total);

    out_entries = (duckdb_list_entry *)duckdb_vector_get_data(result);
    row_validity(result, take, rows);
    for (k = 0; k < rows; k++) {
        if (take[k]) {
            int64_t seg = plan.row_segment[k];
            out_entries[k].offset = (uint64_t)plan.offsets[seg];
            out_entries[k].length = (uint64_t)(plan.offsets[seg + 1] - plan.offsets[seg]);
        } else {
            out_entries[k].offset = 0;
            out_entries[k].length = 0;
        }
    }
done:
    duckdb_free(states);
    duckdb_free(take);
    plan_free(&plan);
}

/* One row's parameter list: its entry and its values. */
typedef struct Choices {
    const duckdb_list_entry *entries;
    const void *values;
    const uint64_t *validity;
    const uint64_t *row_validity;
} Choices;

static void choices_of(Choices *c, duckdb_vector list) {
    duckdb_vector child = duckdb_list_vector_get_child(list);
    c->entries = (const duckdb_list_entry *)duckdb_vector_get_data(list);
    c->row_validity = duckdb_vector_get_validity(list);
    c->values = duckdb_vector_get_data(child);
    c->validity = duckdb_vector_get_validity(child);
}

/* Whether row k's list is there with no NULL in it. */
static int choices_whole(const Choices *c, idx_t k) {
    uint64_t i;
    if (!bit(c->row_validity, k)) {
        return 0;
    }
    for (i = 0; i < c->entries[k].length; i++) {
        if (!bit(c->validity, c->entries[k].offset + i)) {
            return 0;
        }
    }
    return 1;
}

/* quendral_sweep(values, periods, rs_periods, multipliers): every
 * combination of the three lists, period outermost, then rs_period, then
 * multiplier. Each set is one segments call over all the chunk's lists,
 * its outputs in a region of their own of the result's values, whose
 * regions start on a 64-value boundary so that the validity is copied in
 * whole words. */
static void sweep_lists(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector result) {
    int doubles = element_is_double(info);
    static const char *const names[3] = {"periods", "rs_periods", "multipliers"};
    idx_t rows = duckdb_data_chunk_get_size(input), k;
    duckdb_vector list = duckdb_data_chunk_get_vector(input, 0);
    const uint64_t *list_validity = duckdb_vector_get_validity(list);
    Choices choices[3];
    unsigned char *take = NULL;
    int64_t *sets = NULL;
    QuendralState *states = NULL;
    Plan plan;
    char error[160];
    int64_t passes = 0, all_sets = 0, stride, s, j;
    duckdb_vector outer_child, inner;
    duckdb_list_entry *outer_entries, *inner_entries;
    float *out;
    int c;

    memset(&plan, 0, sizeof plan);
    for (c = 0; c < 3; c++) {
        choices_of(&choices[c], duckdb_data_chunk_get_vector(input, (idx_t)c + 1));
    }
    take = (unsigned char *)duckdb_malloc(rows + 1);
    sets = (int64_t *)duckdb_malloc(sizeof(int64_t) * (rows + 1));
    if (take == NULL || sets == NULL) {
        fail(info, "quendral_sweep: out of memory");
        goto done;
    }
    for (k = 0; k < rows; k++) {
        int64_t n = 1;
        take[k] = (unsigned char)bit(list_validity, k);
        for (c = 0; c < 3; c++) {
            const Choices *ch = &choices[c];
            uint64_t i;
            if (!choices_whole(ch, k)) {
                take[k] = 0;
                continue;
            }
            if (ch->entries[k].length == 0) {
                snprintf(error, sizeof error, "%s is empty: give at least one value", names[c]);
                fail(info, error);
                goto done;
            }
            for (i = 0; i < ch->entries[k].length; i++) {
                uint64_t at = ch->entries[k].offset + i;
                char name[40];
                snprintf(name, sizeof name, "%s[%llu]", names[c], (unsigned long long)(i + 1));
                if (c < 2 ? !check_period(name, ((const int64_t *)ch->values)[at], error, sizeof error)
                          : !check_multiplier(name, ((const double *)ch->values)[at], error, sizeof error)) {
                    fail(info, error);
                    goto done;
                }
            }
            n *= (int64_t)ch->entries[k].length;
            if (n > INT_LIMIT) {
                fail(info, "quendral_sweep: more than 2147483647 parameter sets in one row");
                goto done;
            }
        }
        sets[k] = take[k] ? n : 0;
        passes = sets[k] > passes ? sets[k] : passes;
        all_sets += sets[k];
    }
    if (!plan_lists(&plan, list, rows, take, doubles ? sizeof(double) : sizeof(float))) {
        fail(info, "quendral_sweep: out of memory");
        goto done;
    }
    stride = (plan.total + 63) / 64 * 64;
    states = (QuendralState *)duckdb_malloc(sizeof(QuendralState) * (size_t)(plan.segments + 1));
    if (states == NULL) {
        fail(info, "quendral_sweep: out of memory");
        goto done;
    }

    /* result: a list of sets a row; its child: a list a set; its child the values. */
    if (duckdb_list_vector_reserve(result, (idx_t)all_sets) != DuckDBSuccess ||
        duckdb_list_vector_set_size(result, (idx_t)all_sets) != DuckDBSuccess) {
        fail(info, "quendral_sweep: out of memory");
        goto done;
    }
    outer_child = duckdb_list_vector_get_child(result);
    if (duckdb_list_vector_reserve(outer_child, (idx_t)(passes * stride)) != DuckDBSuccess ||
        duckdb_list_vector_set_size(outer_child, (idx_t)(passes * stride)) != DuckDBSuccess) {
        fail(info, "quendral_sweep: out of memory");
        goto done;
    }
    inner = duckdb_list_vector_get_child(outer_child);
    out = (float *)duckdb_vector_get_data(inner);
    outer_entries = (duckdb_list_entry *)duckdb_vector_get_data(result);
    inner_entries = (duckdb_list_entry *)duckdb_vector_get_data(outer_child);
    row_validity(result, take, rows);

    for (j = 0; j < passes; j++) {
        for (s = 0; s < plan.segments; s++) {
            start_gap(&states[s]);
        }
        for (k = 0; k < rows; k++) {
            int64_t p, r, m, nr, nm;
            if (j >= sets[k]) {
                continue;
            }
            nr = (int64_t)choices[1].entries[k].length;
            nm = (int64_t)choices[2].entries[k].length;
            p = j / (nr * nm);
            r = j / nm % nr;
            m = j % nm;
            QuendralStreamStart(&states[plan.row_segment[k]],
                                (int)((const int64_t *)choices[0].values)[choices[0].entries[k].offset + p],
                                (int)((const int64_t *)choices[1].values)[choices[1].entries[k].offset + r],
                                (float)((const double *)choices[2].values)[choices[2].entries[k].offset + m]);
        }
        if (!plan_run(&plan, states, doubles, out + j * stride)) {
            fail(info, "quendral_sweep: the segments call refused its arrays");
            goto done;
        }
        copy_validity(inner, (uint64_t)(j * stride), plan.validity, plan.total);
    }

    s = 0;
    for (k = 0; k < rows; k++) {
        if (!take[k]) {
            outer_entries[k].offset = 0;
            outer_entries[k].length = 0;
            continue;
        }
        outer_entries[k].offset = (uint64_t)s;
        outer_entries[k].length = (uint64_t)sets[k];
        for (j = 0; j < sets[k]; j++, s++) {
            int64_t seg = plan.row_segment[k];
            inner_entries[s].offset = (uint64_t)(j * stride + plan.offsets[seg]);
            inner_entries[s].length = (uint64_t)(plan.offsets[seg + 1] - plan.offsets[seg]);
        }
    }
done:
    duckdb_free(states);
    duckdb_free(sets);
    duckdb_free(take);
    plan_free(&plan);
}

static duckdb_logical_type list_of(duckdb_type type) {
    duckdb_logical_type element = duckdb_create_logical_type(type);
    duckdb_logical_type list = duckdb_create_list_type(element);
    duckdb_destroy_logical_type(&element);
    return list;
}

static const int kFloats = 0, kDoubles = 1;

static void keep_extra_info(void *info) {
    (void)info; /* static: nothing to free */
}

/* One overload of `name`: values a list of `element`, then the three
 * parameters (each a list of them for the sweep). */
static int add_overload(duckdb_scalar_function_set set, const char *name, duckdb_type element, int sweep,
                        duckdb_scalar_function_t function) {
    duckdb_scalar_function f = duckdb_create_scalar_function();
    duckdb_logical_type types[4], ret;
    int i, ok;
    duckdb_scalar_function_set_name(f, name);
    types[0] = list_of(element);
    if (sweep) {
        types[1] = list_of(DUCKDB_TYPE_BIGINT);
        types[2] = list_of(DUCKDB_TYPE_BIGINT);
        types[3] = list_of(DUCKDB_TYPE_DOUBLE);
        ret = list_of(DUCKDB_TYPE_FLOAT);
        {
            duckdb_logical_type inner = ret;
            ret = duckdb_create_list_type(inner);
            duckdb_destroy_logical_type(&inner);
        }
    } else {
        types[1] = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
        types[2] = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
        types[3] = duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
        ret = list_of(DUCKDB_TYPE_FLOAT);
    }
    for (i = 0; i < 4; i++) {
        duckdb_scalar_function_add_parameter(f, types[i]);
        duckdb_destroy_logical_type(&types[i]);
    }
    duckdb_scalar_function_set_return_type(f, ret);
    duckdb_destroy_logical_type(&ret);
    duckdb_scalar_function_set_function(f, function);
    duckdb_scalar_function_set_extra_info(f, (void *)(element == DUCKDB_TYPE_DOUBLE ? &kDoubles : &kFloats),
                                          keep_extra_info);
    ok = duckdb_add_scalar_function_to_set(set, f) == DuckDBSuccess;
    duckdb_destroy_scalar_function(&f);
    return ok;
}

static int register_function(duckdb_connection connection, const char *name, int sweep,
                             duckdb_scalar_function_t function) {
    duckdb_scalar_function_set set = duckdb_create_scalar_function_set(name);
    int ok = add_overload(set, name, DUCKDB_TYPE_FLOAT, sweep, function) &&
             add_overload(set, name, DUCKDB_TYPE_DOUBLE, sweep, function) &&
             duckdb_register_scalar_function_set(connection, set) == DuckDBSuccess;
    duckdb_destroy_scalar_function_set(&set);
    return ok;
}

DUCKDB_EXTENSION_ENTRYPOINT(duckdb_connection connection, duckdb_extension_info info,
                            struct duckdb_extension_access *access) {
    (void)info;
    (void)access;
    return register_function(connection, "quendral", 0, quendral_lists) &&
           register_function(connection, "quendral_sweep", 1, sweep_lists);
}

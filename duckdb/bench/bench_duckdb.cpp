// What the extension costs a GROUP BY: 5,000 symbols of 1,000 bars, against
// QuendralStreamSegments on the same lists from C, one call. Three measures:
// DuckDB's profile of the projection that calls the function; the query
// with quendral(list(close ORDER BY ts), 14, 9, 2) less the same query with
// the list alone; and that pair over the lists stored in a table. The first
// two are also taken for DuckDB's own list_transform, a function that makes
// a new list of the same length. Medians of several runs, with DuckDB on
// one thread and on all of them.
//
//   QUENDRAL_DUCKDB_EXTENSION=path/quendral.duckdb_extension bench_duckdb [runs]
#include <duckdb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuendralStream.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void check(duckdb_state state, duckdb_result *result, const char *what) {
    if (state != DuckDBSuccess) {
        std::fprintf(stderr, "bench_duckdb: %s: %s\n", what, result ? duckdb_result_error(result) : "failed");
        std::exit(1);
    }
}

// The query, its result read to the end; its time.
double timed(duckdb_connection connection, const char *sql) {
    duckdb_result result;
    Clock::time_point start = Clock::now();
    check(duckdb_query(connection, sql, &result), &result, sql);
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
        duckdb_destroy_data_chunk(&chunk);
    }
    double t = seconds_since(start);
    duckdb_destroy_result(&result);
    return t;
}

void exec(duckdb_connection connection, const std::string &sql) {
    duckdb_result result;
    check(duckdb_query(connection, sql.c_str(), &result), &result, sql.c_str());
    duckdb_destroy_result(&result);
}

// The time DuckDB's own profiler gives the query's last operator, the
// projection that calls the function over the aggregate's lists: the
// function's cost without the 0.8 s of the aggregate around it.
double projection_time(duckdb_connection connection, const char *sql) {
    const std::string profile = "bench_duckdb_profile.json";
    exec(connection, "SET enable_profiling = 'json'");
    exec(connection, "SET profiling_output = '" + profile + "'");
    timed(connection, sql);
    exec(connection, "PRAGMA disable_profiling");
    duckdb_result result;
    const std::string read = "SELECT children[1].operator_name, children[1].operator_timing FROM read_json_auto('" +
                             profile + "')";
    check(duckdb_query(connection, read.c_str(), &result), &result, read.c_str());
    char *name = duckdb_value_varchar(&result, 0, 0);
    double t = duckdb_value_double(&result, 1, 0);
    if (name == nullptr || std::string(name) != "PROJECTION") {
        std::fprintf(stderr, "bench_duckdb: the profile's last operator is %s, not the projection\n", name ? name : "none");
        std::exit(1);
    }
    duckdb_free(name);
    duckdb_destroy_result(&result);
    std::remove(profile.c_str());
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    const char *extension = std::getenv("QUENDRAL_DUCKDB_EXTENSION");
    int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    if (extension == nullptr || runs < 1) {
        std::fprintf(stderr, "usage: QUENDRAL_DUCKDB_EXTENSION=path bench_duckdb [runs]\n");
        return 2;
    }
    duckdb_config config;
    duckdb_database database;
    duckdb_connection connection;
    char *error = nullptr;
    duckdb_create_config(&config);
    duckdb_set_config(config, "allow_unsigned_extensions", "true");
    if (duckdb_open_ext(nullptr, &database, config, &error) != DuckDBSuccess) {
        std::fprintf(stderr, "bench_duckdb: %s\n", error ? error : "cannot open DuckDB");
        return 1;
    }
    duckdb_destroy_config(&config);
    duckdb_connect(database, &connection);
    exec(connection, std::string("LOAD '") + extension + "'");
    exec(connection,
         "CREATE TABLE t AS SELECT s AS symbol, b AS ts, "
         "(100 + 10 * sin(s * 0.7 + b * 0.05) + (hash(s * 1000 + b) % 1000) / 1000.0)::FLOAT AS close "
         "FROM range(5000) r1(s), range(1000) r2(b)");

    const char *with = "SELECT symbol, quendral(list(close ORDER BY ts), 14, 9, 2) FROM t GROUP BY symbol";
    const char *without = "SELECT symbol, list(close ORDER BY ts) FROM t GROUP BY symbol";
    // DuckDB's own function making a new list of the same length: what any
    // such function pays for DuckDB's new 20 MB list.
    const char *own = "SELECT symbol, list_transform(list(close ORDER BY ts), x -> -x) FROM t GROUP BY symbol";

    // The same lists in C: one segments call over all of them.
    std::vector<float> values;
    std::vector<int64_t> offsets{0};
    {
        duckdb_result result;
        check(duckdb_query(connection, without, &result), &result, without);
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
            duckdb_vector lists = duckdb_data_chunk_get_vector(chunk, 1);
            auto *entries = static_cast<duckdb_list_entry *>(duckdb_vector_get_data(lists));
            auto *data = static_cast<float *>(duckdb_vector_get_data(duckdb_list_vector_get_child(lists)));
            for (idx_t row = 0; row < duckdb_data_chunk_get_size(chunk); row++) {
                values.insert(values.end(), data + entries[row].offset, data + entries[row].offset + entries[row].length);
                offsets.push_back(static_cast<int64_t>(values.size()));
            }
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&result);
    }
    int segments = static_cast<int>(offsets.size() - 1);
    std::vector<QuendralState> states(segments);
    std::vector<float> outputs(values.size());
    // Without a bitmap, and with one of every value valid.
    std::vector<unsigned char> valid(values.size() / 8 + 1, 0xFF);
    double segments_time = 0;
    std::printf("%d symbols x %zu bars; medians of %d runs\n", segments, values.size() / segments, runs);
    for (const unsigned char *bitmap : {static_cast<const unsigned char *>(nullptr), static_cast<const unsigned char *>(valid.data())}) {
        std::vector<double> segment_times;
        for (int run = 0; run < runs; run++) {
            for (QuendralState &state : states) {
                QuendralStreamStart(&state, 14, 9, 2.0f);
            }
            Clock::time_point start = Clock::now();
            if (QuendralStreamSegments(states.data(), segments, values.data(), offsets.data(), bitmap,
                                       outputs.data()) != segments) {
                std::fprintf(stderr, "bench_duckdb: the segments call refused its arrays\n");
                return 1;
            }
            segment_times.push_back(seconds_since(start));
        }
        if (bitmap == nullptr) {
            segments_time = median(segment_times);
        }
        std::printf("segments call from C, one thread, %s: %8.1f ms\n", bitmap ? "a bitmap" : "no bitmap",
                    median(segment_times) * 1e3);
    }

    // The same lists stored as a column: the extension's cost without the
    // aggregate's 0.8 s, whose run-to-run spread is larger than the cost.
    exec(connection, "CREATE TABLE lists AS SELECT symbol, list(close ORDER BY ts) AS closes FROM t GROUP BY symbol");
    const char *stored_with = "SELECT symbol, quendral(closes, 14, 9, 2) FROM lists";
    const char *stored_without = "SELECT symbol, closes FROM lists";
    struct Pair {
        const char *name, *with, *without;
    };
    exec(connection, "SET threads = 1");
    for (const char *sql : {with, own}) {
        std::vector<double> times;
        for (int run = 0; run < runs; run++) {
            times.push_back(projection_time(connection, sql));
        }
        std::printf("DuckDB's profile, one thread, the projection of %s: %6.1f ms, %.2fx the segments call\n",
                    sql == with ? "quendral" : "DuckDB's list_transform", median(times) * 1e3,
                    median(times) / segments_time);
    }

    for (const char *threads : {"1", "0"}) {
        if (threads[0] == '1') {
            exec(connection, "SET threads = 1");
        } else {
            exec(connection, "RESET threads");
        }
        for (Pair pair : {Pair{"GROUP BY", with, without}, Pair{"stored lists", stored_with, stored_without},
                          Pair{"GROUP BY, DuckDB's list_transform", own, without}}) {
            // Each run's two queries back to back, and the median of their
            // differences: a machine that slows down and speeds up between
            // runs moves both.
            std::vector<double> with_times, without_times, added;
            timed(connection, pair.with);
            for (int run = 0; run < runs; run++) {
                without_times.push_back(timed(connection, pair.without));
                with_times.push_back(timed(connection, pair.with));
                added.push_back(with_times.back() - without_times.back());
            }
            double w = median(with_times), wo = median(without_times), add = median(added);
            std::printf("DuckDB, %s, %s: list alone %8.1f ms, with the function %8.1f ms: adds %6.1f ms, "
                        "%.2fx the segments call\n",
                        threads[0] == '1' ? "one thread" : "all threads", pair.name, wo * 1e3, w * 1e3, add * 1e3,
                        add / segments_time);
        }
    }
    duckdb_disconnect(&connection);
    duckdb_close(&database);
    return 0;
}

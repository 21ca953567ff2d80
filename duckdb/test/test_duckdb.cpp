// The extension loaded into a real DuckDB through its C library: each row's
// result bit for bit what Quendral gives over that row's valid values, the
// refusals as DuckDB errors, and the same answers from many threads at once.
//
//   QUENDRAL_DUCKDB_EXTENSION=path/quendral.duckdb_extension
//   QUENDRAL_DUCKDB_VERSION=v1.4.4   the version the loaded libduckdb must report
//   test_duckdb
#include <gtest/gtest.h>

#include <duckdb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Quendral.h"

namespace {

// One value of a result: NULL, an integer, a double, or a list of them.
struct Cell {
    bool null = true;
    int64_t integer = 0;
    double real = 0;
    uint32_t bits = 0;  // a FLOAT's bits
    std::vector<Cell> items;
};

using Rows = std::vector<std::vector<Cell>>;

Cell read_cell(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    Cell cell;
    uint64_t *validity = duckdb_vector_get_validity(vector);
    if (validity != nullptr && !duckdb_validity_row_is_valid(validity, row)) {
        return cell;
    }
    cell.null = false;
    void *data = duckdb_vector_get_data(vector);
    switch (duckdb_get_type_id(type)) {
    case DUCKDB_TYPE_BOOLEAN: cell.integer = static_cast<bool *>(data)[row]; break;
    case DUCKDB_TYPE_INTEGER: cell.integer = static_cast<int32_t *>(data)[row]; break;
    case DUCKDB_TYPE_BIGINT: cell.integer = static_cast<int64_t *>(data)[row]; break;
    case DUCKDB_TYPE_DOUBLE: cell.real = static_cast<double *>(data)[row]; break;
    case DUCKDB_TYPE_FLOAT: {
        float f = static_cast<float *>(data)[row];
        cell.real = f;
        std::memcpy(&cell.bits, &f, 4);
        break;
    }
    case DUCKDB_TYPE_LIST: {
        duckdb_list_entry entry = static_cast<duckdb_list_entry *>(data)[row];
        duckdb_vector child = duckdb_list_vector_get_child(vector);
        duckdb_logical_type child_type = duckdb_list_type_child_type(type);
        for (idx_t i = 0; i < entry.length; i++) {
            cell.items.push_back(read_cell(child, child_type, entry.offset + i));
        }
        duckdb_destroy_logical_type(&child_type);
        break;
    }
    default: ADD_FAILURE() << "a column of a type the test does not read"; break;
    }
    return cell;
}

// A query's outcome: its rows, or its error.
struct Outcome {
    bool ok = false;
    std::string error;
    Rows rows;
};

Outcome run(duckdb_connection connection, const std::string &sql) {
    Outcome outcome;
    duckdb_result result;
    outcome.ok = duckdb_query(connection, sql.c_str(), &result) == DuckDBSuccess;
    if (!outcome.ok) {
        const char *error = duckdb_result_error(&result);
        outcome.error = error != nullptr ? error : "";
    }
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
        idx_t size = duckdb_data_chunk_get_size(chunk), columns = duckdb_data_chunk_get_column_count(chunk);
        for (idx_t row = 0; row < size; row++) {
            std::vector<Cell> cells;
            for (idx_t c = 0; c < columns; c++) {
                duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
                duckdb_logical_type type = duckdb_vector_get_column_type(vector);
                cells.push_back(read_cell(vector, type, row));
                duckdb_destroy_logical_type(&type);
            }
            outcome.rows.push_back(cells);
        }
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return outcome;
}

Rows must(duckdb_connection connection, const std::string &sql) {
    Outcome outcome = run(connection, sql);
    EXPECT_TRUE(outcome.ok) << sql << "\n" << outcome.error;
    return outcome.rows;
}

// What the function must give for one row: Quendral over the list's valid
// values (each rounded to a float, as a C cast rounds it), at their places,
// NULL where the list holds NULL.
Cell expected(const Cell &list, int64_t period, int64_t rs_period, double multiplier) {
    Cell out;
    if (list.null) {
        return out;
    }
    out.null = false;
    std::vector<float> valid;
    for (const Cell &item : list.items) {
        if (!item.null) {
            valid.push_back(static_cast<float>(item.real));
        }
    }
    std::vector<float> average(valid.size());
    if (!valid.empty()) {
        EXPECT_EQ(Quendral(valid.data(), static_cast<int>(period), static_cast<int>(rs_period),
                           static_cast<float>(multiplier), static_cast<int>(valid.size()), average.data()),
                  static_cast<int>(valid.size()));
    }
    size_t next = 0;
    for (const Cell &item : list.items) {
        Cell value;
        if (!item.null) {
            value.null = false;
            value.real = average[next];
            std::memcpy(&value.bits, &average[next], 4);
            next++;
        }
        out.items.push_back(value);
    }
    return out;
}

// Equal as the promise has it: the same NULLs, the same float bits (NaN
// payloads aside).
::testing::AssertionResult same(const Cell &want, const Cell &got) {
    if (want.null != got.null) {
        return ::testing::AssertionFailure() << (want.null ? "NULL expected" : "NULL returned");
    }
    if (want.items.size() != got.items.size()) {
        return ::testing::AssertionFailure() << want.items.size() << " values expected, " << got.items.size()
                                             << " returned";
    }
    for (size_t i = 0; i < want.items.size(); i++) {
        const Cell &w = want.items[i], &g = got.items[i];
        if (w.null != g.null) {
            return ::testing::AssertionFailure() << "value " << i << ": " << (w.null ? "NULL expected" : "NULL returned");
        }
        bool both_nan = std::isnan(w.real) && std::isnan(g.real);
        if (!w.null && !both_nan && w.bits != g.bits) {
            return ::testing::AssertionFailure() << "value " << i << ": " << std::hexfloat << w.real << " expected, "
                                                 << g.real << " returned";
        }
    }
    return ::testing::AssertionSuccess();
}

const char *setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

class DuckDB : public ::testing::Test {
protected:
    duckdb_database database = nullptr;
    duckdb_connection connection = nullptr;

    void SetUp() override {
        duckdb_config config;
        ASSERT_EQ(duckdb_create_config(&config), DuckDBSuccess);
        ASSERT_EQ(duckdb_set_config(config, "allow_unsigned_extensions", "true"), DuckDBSuccess);
        // Parallel enough for DuckDB's parallel paths, light on a shared machine.
        ASSERT_EQ(duckdb_set_config(config, "threads", "4"), DuckDBSuccess);
        char *error = nullptr;
        duckdb_state opened = duckdb_open_ext(nullptr, &database, config, &error);
        duckdb_destroy_config(&config);
        ASSERT_EQ(opened, DuckDBSuccess) << (error ? error : "");
        ASSERT_EQ(duckdb_connect(database, &connection), DuckDBSuccess);
        std::string extension = setting("QUENDRAL_DUCKDB_EXTENSION");
        ASSERT_FALSE(extension.empty()) << "QUENDRAL_DUCKDB_EXTENSION names no extension";
        Outcome loaded = run(connection, "LOAD '" + extension + "'");
        ASSERT_TRUE(loaded.ok) << loaded.error;
    }

    void TearDown() override {
        duckdb_disconnect(&connection);
        duckdb_close(&database);
    }

    // The table t of many groups: symbol, time, the close as FLOAT and as
    // DOUBLE (not a float's value: the extension rounds it), and each
    // group's parameters. Lengths 1, period, period + 1 and random ones;
    // groups without NULLs, with some, and with nothing but NULLs.
    void make_groups(const char *table, int groups, uint64_t seed) {
        must(connection, std::string("CREATE TABLE ") + table +
                             " (sym INTEGER, ts INTEGER, close FLOAT, closed DOUBLE, p BIGINT, r BIGINT, m DOUBLE)");
        duckdb_appender appender;
        ASSERT_EQ(duckdb_appender_create(connection, nullptr, table, &appender), DuckDBSuccess);
        std::mt19937_64 random(seed);
        const double multipliers[] = {0.0, 2.0, -0.5, 1.5, 0.1};
        const double missing[] = {0.0, 0.0, 0.1, 0.5, 1.0};
        for (int g = 0; g < groups; g++) {
            int period = static_cast<int>(random() % 21), rs_period = static_cast<int>(random() % 21);
            int lengths[] = {1, period, period + 1, period + 2, static_cast<int>(random() % 300) + 1};
            int length = std::max(1, lengths[random() % 5]);
            double multiplier = multipliers[random() % 5], none = missing[random() % 5];
            double value = 50.0 + static_cast<double>(random() % 1000) / 7.0;
            for (int ts = 0; ts < length; ts++) {
                value += std::ldexp(static_cast<double>(random() % 2000001) - 1000000.0, -19);
                duckdb_append_int32(appender, g);
                // Rows appended out of time order: list(... ORDER BY ts) puts them back.
                duckdb_append_int32(appender, (ts * 7919) % length);
                bool null = std::ldexp(static_cast<double>(random() >> 11), -53) < none;
                if (null) {
                    duckdb_append_null(appender);
                    duckdb_append_null(appender);
                } else {
                    duckdb_append_float(appender, static_cast<float>(value * 1.25));
                    duckdb_append_double(appender, value);
                }
                duckdb_append_int64(appender, period);
                duckdb_append_int64(appender, rs_period);
                duckdb_append_double(appender, multiplier);
                ASSERT_EQ(duckdb_appender_end_row(appender), DuckDBSuccess);
            }
        }
        ASSERT_EQ(duckdb_appender_destroy(&appender), DuckDBSuccess);
    }

    // Each row of `sql` as (list, period, rs_period, multiplier, result)
    // columns at the given places, checked against Quendral.
    void check_rows(const std::string &sql, size_t list, size_t result, size_t expect_rows) {
        Rows rows = must(connection, sql);
        EXPECT_EQ(rows.size(), expect_rows) << sql;
        for (size_t i = 0; i < rows.size(); i++) {
            const std::vector<Cell> &row = rows[i];
            bool null_parameter = row[list + 1].null || row[list + 2].null || row[list + 3].null;
            Cell want = null_parameter ? Cell() : expected(row[list], row[list + 1].integer, row[list + 2].integer,
                                                           row[list + 3].real);
            EXPECT_TRUE(same(want, row[result])) << sql << "\nrow " << i;
        }
    }
};

TEST_F(DuckDB, LoadsIntoTheExpectedVersion) {
    EXPECT_EQ(std::string(duckdb_library_version()), setting("QUENDRAL_DUCKDB_VERSION"));
    std::printf("DuckDB %s\n", duckdb_library_version());
}

// Groups of every length, NULLs in them, parameters by group, FLOAT and
// DOUBLE lists, as GROUP BY hands them over.
TEST_F(DuckDB, GroupsGiveQuendralsBits) {
    make_groups("t", 400, 0x5EED0001);
    const char *columns = "list(close ORDER BY ts) v, p, r, m";
    check_rows(std::string("SELECT ") + columns + ", quendral(v, p, r, m) FROM t GROUP BY sym, p, r, m", 0, 4, 400);
    check_rows("SELECT list(closed ORDER BY ts) v, p, r, m, quendral(v, p, r, m) FROM t GROUP BY sym, p, r, m", 0, 4,
               400);
}

// Stored lists: empty ones, NULL lists and NULL parameters among them; rows
// filtered out between those computed; the same constant list on every row
// with its period changing; the lists in another order.
TEST_F(DuckDB, StoredListsFilteredAndRepeated) {
    make_groups("t", 300, 0x5EED0002);
    must(connection,
         "CREATE TABLE g AS SELECT sym, p, r, m, list(close ORDER BY ts) v, list(closed ORDER BY ts) vd "
         "FROM t GROUP BY ALL");
    must(connection,
         "INSERT INTO g VALUES (-1, 3, 2, 1.0, [], []), (-2, 3, 2, 1.0, NULL, NULL), "
         "(-3, NULL, 2, 1.0, [1, 2, 3], [1, 2, 3]), (-4, 3, NULL, 1.0, [1, 2], [1, 2]), "
         "(-5, 3, 2, NULL, [1, 2], [1, 2]), (-6, 0, 0, 1.0, [NULL, NULL], [NULL, NULL]), "
         "(-7, 1, 1, 2.0, [NULL, 5, NULL, 6, 7], [NULL, 5, NULL, 6, 7])");
    for (const char *where : {"", " WHERE sym % 3 <> 1", " WHERE sym % 17 = 0 OR sym < 0"}) {
        size_t count = must(connection, std::string("SELECT count(*) FROM g") + where)[0][0].integer;
        check_rows(std::string("SELECT v, p, r, m, quendral(v, p, r, m) FROM g") + where, 0, 4, count);
        check_rows(std::string("SELECT vd, p, r, m, quendral(vd, p, r, m) FROM g") + where, 0, 4, count);
    }
    check_rows("SELECT v, p, r, m, quendral(v, p, r, m) FROM (SELECT * FROM g ORDER BY hash(sym)) ORDER BY sym DESC",
               0, 4, 307);
    check_rows("SELECT [5, NULL, 6.5, 7, 3, 8]::FLOAT[] v, range % 5 p, 2 r, 1.5::DOUBLE m, quendral(v, p, r, m) "
               "FROM range(5000)",
               0, 4, 5000);
    // Vectors with NULL rows and NULL values, then vectors with neither: a
    // result vector used again must not keep the masks of the first.
    check_rows("SELECT CASE WHEN range < 1500 AND range % 7 = 0 THEN NULL WHEN range < 2048 "
               "THEN [5, NULL, 6.5, 7]::FLOAT[] ELSE [5, 6.5, 7, range]::FLOAT[] END v, range % 5 p, 2 r, "
               "1.5::DOUBLE m, quendral(v, p, r, m) FROM range(9000)",
               0, 4, 9000);
    check_rows("SELECT list_reverse(v) w, p, r, m, quendral(w, p, r, m) FROM g", 0, 4, 307);
    check_rows("SELECT v[2:] w, p, r, m, quendral(w, p, r, m) FROM g", 0, 4, 307);
}

// The sweep: a list of lists, one per combination, period outermost, then
// rs_period, then multiplier, each quendral's for that set; the parameter
// lists varying by row, in length too.
TEST_F(DuckDB, SweepIsEveryCombination) {
    make_groups("t", 200, 0x5EED0003);
    for (const char *values : {"close", "closed"}) {
        Rows rows = must(connection,
                         std::string("SELECT list(") + values + " ORDER BY ts) v, [p, p + 1, 0][1:1 + sym % 3] ps, "
                         "[r, 1][1:1 + sym % 2] rs, [m, 0.0, -1.0, 1e30][1:1 + sym % 4] ms, "
                         "quendral_sweep(v, ps, rs, ms) FROM t GROUP BY sym, p, r, m");
        ASSERT_EQ(rows.size(), 200u);
        for (const std::vector<Cell> &row : rows) {
            const Cell &got = row[4];
            ASSERT_FALSE(got.null);
            size_t set = 0;
            for (const Cell &period : row[1].items) {
                for (const Cell &rs_period : row[2].items) {
                    for (const Cell &multiplier : row[3].items) {
                        ASSERT_LT(set, got.items.size());
                        EXPECT_TRUE(same(expected(row[0], period.integer, rs_period.integer, multiplier.real),
                                         got.items[set]))
                            << "set " << set;
                        set++;
                    }
                }
            }
            EXPECT_EQ(set, got.items.size());
        }
    }
    Rows nulls = must(connection,
                      "SELECT quendral_sweep(NULL::FLOAT[], [1], [1], [1.0]), quendral_sweep([1, 2]::FLOAT[], "
                      "[1, NULL], [1], [1.0]), quendral_sweep([1, 2]::FLOAT[], [1], NULL, [1.0])");
    ASSERT_EQ(nulls.size(), 1u);
    for (const Cell &cell : nulls[0]) {
        EXPECT_TRUE(cell.null);
    }
}

// A parameter the average refuses is the query's error, named, with no
// rows: from a constant or from one row of a table.
TEST_F(DuckDB, RefusedArgumentsAreErrors) {
    must(connection, "CREATE TABLE g AS SELECT range::INTEGER sym, [1, 2, 3]::FLOAT[] v FROM range(3000)");
    struct Case {
        const char *sql, *error;
    } cases[] = {
        {"SELECT quendral([1, 2]::FLOAT[], -1, 2, 1.0)", "period must be between 0 and 2147483647, got -1"},
        {"SELECT quendral([1, 2]::DOUBLE[], 3, -2, 1.0)", "rs_period must be between 0 and 2147483647, got -2"},
        {"SELECT quendral([1, 2]::FLOAT[], 2147483648, 2, 1.0)",
         "period must be between 0 and 2147483647, got 2147483648"},
        {"SELECT quendral([1, 2]::FLOAT[], 3, 2, 'nan'::DOUBLE)", "multiplier must be a number, not NaN"},
        {"SELECT quendral([1, 2]::FLOAT[], 3, 2, 1e300)", "multiplier 1.0000000000000001e+300 is beyond the "
                                                          "single-precision range"},
        {"SELECT quendral(v, CASE WHEN sym = 2500 THEN -7 ELSE 3 END, 2, 1.0) FROM g",
         "period must be between 0 and 2147483647, got -7"},
        {"SELECT quendral(v, 3, 2, CASE WHEN sym = 2999 THEN 'nan'::DOUBLE ELSE 1 END) FROM g",
         "multiplier must be a number, not NaN"},
        {"SELECT quendral_sweep([1, 2]::FLOAT[], [], [1], [1.0])", "periods is empty: give at least one value"},
        {"SELECT quendral_sweep([1, 2]::FLOAT[], [1], [1], []::DOUBLE[])",
         "multipliers is empty: give at least one value"},
        {"SELECT quendral_sweep([1, 2]::FLOAT[], [1], [4, -1], [1.0])",
         "rs_periods[2] must be between 0 and 2147483647, got -1"},
        {"SELECT quendral_sweep([1, 2]::DOUBLE[], [1], [1], [1.0, 'nan'::DOUBLE])", "multipliers[2] must be a number, not NaN"},
    };
    for (const Case &c : cases) {
        Outcome outcome = run(connection, c.sql);
        EXPECT_FALSE(outcome.ok) << c.sql;
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.sql << "\n" << outcome.error;
        EXPECT_TRUE(outcome.rows.empty()) << c.sql;
    }
    // An infinite multiplier is a multiplier; NULL arguments give NULL.
    Rows rows = must(connection,
                     "SELECT quendral([1, 2, 3]::FLOAT[], 1, 1, 'inf'::DOUBLE) IS NOT NULL, "
                     "quendral(NULL::FLOAT[], 1, 1, 1.0) IS NULL, quendral([1]::FLOAT[], NULL, 1, 1.0) IS NULL, "
                     "quendral([1]::DOUBLE[], 1, 1, NULL) IS NULL");
    ASSERT_EQ(rows.size(), 1u);
    for (const Cell &cell : rows[0]) {
        EXPECT_EQ(cell.integer, 1);
    }
}

// 1,000 groups queried from 8 threads at once, each on a connection of its
// own: every thread gets every row Quendral gives.
TEST_F(DuckDB, EightThreadsAtOnce) {
    make_groups("t", 1000, 0x5EED0004);
    const std::string sql =
        "SELECT sym, list(close ORDER BY ts) v, p, r, m, quendral(v, p, r, m), list(closed ORDER BY ts) vd, "
        "quendral(vd, p, r, m) FROM t GROUP BY sym, p, r, m ORDER BY sym";
    Rows reference = must(connection, sql);
    ASSERT_EQ(reference.size(), 1000u);
    for (const std::vector<Cell> &row : reference) {
        ASSERT_TRUE(same(expected(row[1], row[2].integer, row[3].integer, row[4].real), row[5]));
        ASSERT_TRUE(same(expected(row[6], row[2].integer, row[3].integer, row[4].real), row[7]));
    }
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> threads;
    for (Outcome &outcome : outcomes) {
        threads.emplace_back([this, &outcome, &sql] {
            duckdb_connection own;
            if (duckdb_connect(database, &own) != DuckDBSuccess) {
                return;
            }
            outcome = run(own, sql);
            duckdb_disconnect(&own);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const Outcome &outcome : outcomes) {
        ASSERT_TRUE(outcome.ok) << outcome.error;
        ASSERT_EQ(outcome.rows.size(), reference.size());
        for (size_t i = 0; i < reference.size(); i++) {
            EXPECT_EQ(outcome.rows[i][0].integer, reference[i][0].integer);
            EXPECT_TRUE(same(reference[i][5], outcome.rows[i][5])) << "row " << i;
            EXPECT_TRUE(same(reference[i][7], outcome.rows[i][7])) << "row " << i;
        }
    }
}

}  // namespace

#pragma once
#include "core/sqlite_db.h"
#include "storage/storage.h"

#include <QList>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

// The best of `passes` timed runs in seconds, for ratios reported as counters beside a baseline.
template <typename F> double bestSeconds(F&& run, int passes = 5)
{
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Bulk-loads plants in one transaction with the same row form that save() writes.
inline void insertPlantRows(SqliteDb& db, const QList<Plant>& plants)
{
    db.transaction([&] {
        auto st = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                             "updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const Plant& p : plants) {
            st.reset();
            bindPlantRow(st, p);
            st.run();
        }
    });
}

// Memory-card write-back cost against the 16.7 ms frame budget: one sector
// write through the card protocol's path (store + durable flush), and a
// 64-sector block save (one flush per sector, as the guest's save does).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/memcard.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string dir = (std::filesystem::temp_directory_path() / "kv_memcard_bench_XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    memcard_init(dir.c_str());
    if (!memcard_is_present(0)) {
        std::fprintf(stderr, "card could not be created in %s\n", dir.c_str());
        return 1;
    }
    uint8_t data[MEMCARD_SECTOR_BYTES];
    double sector_total = 0, sector_worst = 0, block_total = 0, block_worst = 0;
    for (int r = 0; r < rounds; ++r) {
        for (auto& b : data) b = static_cast<uint8_t>(r);
        auto t0 = std::chrono::steady_clock::now();
        memcard_write_sector(0, 64 + r % 64, data);
        memcard_flush(0);
        const double one = ms_since(t0);
        sector_total += one;
        sector_worst = one > sector_worst ? one : sector_worst;

        t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < 64; ++s) {
            memcard_write_sector(0, 64 + s, data);
            memcard_flush(0);
        }
        const double block = ms_since(t0);
        block_total += block;
        block_worst = block > block_worst ? block : block_worst;
    }
    const double budget = 1000.0 / 60.0;
    std::printf("sector write + durable flush: mean %.3f ms, worst %.3f ms (%.1f%% of a %.1f ms frame)\n",
                sector_total / rounds, sector_worst, 100.0 * sector_total / rounds / budget, budget);
    std::printf("64-sector block save: mean %.3f ms, worst %.3f ms (%.1f frames)\n",
                block_total / rounds, block_worst, block_total / rounds / budget);
    memcard_init_slots(nullptr, nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}

// Update speed: SHA-256 throughput (target: at least 400 MB/s) and a 100 MB archive fetched
// from a local HTTPS server, checked, unpacked and swapped in (target: under 10 s), with the
// download counted through the runner and the unpacking counted against its bound.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix_command_runner.h"
#include "support/temp_folder.h"
#include "update/download.h"
#include "update/sha256.h"
#include "update/tls_test_server.h"
#include "update/update_test_util.h"

namespace dz {
namespace {

// Fills the buffer eight bytes at a time from a 64-bit xorshift generator, so the same size and
// seed give the same bytes on every run.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    // Setting the low bit keeps the state from being zero, which the shifts and XORs below would
    // never leave.
    std::uint64_t x = seed | 1;
    // Only whole 8-byte words are written; up to seven bytes at the end of another size stay zero.
    // A size of 4,000,000 is exactly 500,000 words.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
    return bytes;
}

void BM_Sha256(benchmark::State& state) {
    // 64 << 20 is 67,108,864 bytes, filled before the timed loop so that only the hashing is
    // measured.
    const std::string data = noise(64 << 20, 7);
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

// A bundle of 25 files of 4 MB (incompressible, stored): a 100 MB archive.
std::string large_archive() {
    std::vector<test::ZipEntry> entries = test::bundle_entries("Dezoruv 2/", "2");
    for (int i = 0; i < 25; ++i)
        entries.push_back(test::zip_file("Dezoruv 2/Dezoruv.app/share/dezoruv/data-" + std::to_string(i), noise(4'000'000, i + 1)));
    return test::make_zip(entries, true);
}

void BM_DownloadCheckUnpackInstall100MB(benchmark::State& state) {
    // Declared before the server, so it is destroyed after it.
    test::TempFolder folder("dz-update-bench");
    const test::TlsCertificate certificate = test::make_test_certificate(folder.path());
    if (!certificate.ok) return state.SkipWithError("the openssl command could not make a certificate");
    ::setenv("CURL_CA_BUNDLE", certificate.certificate.c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    test::TlsTestServer server(certificate);
    const std::string zip = large_archive();
    server.serve("/downloads/Dezoruv-1.11.0.zip", zip);

    UpdateConfig config;
    config.base_address = server.base();
    config.work_parent = (folder / "work").string();
    config.running_bundle = (folder / "apps" / "Dezoruv.app").string();
    // The digest is taken from the very bytes the server hands out, and before the timing starts.
    const UpdateInfo info{"1.11.0", "Dezoruv-1.11.0.zip",
                          sha256_hex({reinterpret_cast<const unsigned char*>(zip.data()), zip.size()}), {}};
    PosixCommandRunner runner;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration has to start from a version 1 bundle, since the one before it installed
        // over that path. Both steps run with the timer paused.
        std::filesystem::remove_all(folder / "apps");
        test::make_bundle(*config.running_bundle, "1");
        state.ResumeTiming();
        const DownloadOutcome outcome = download_and_install(runner, config, info);
        // A failed install ends the benchmark with its reason, so no throughput is reported for
        // it.
        if (!outcome.state.is<UpdateState::Installed>()) return state.SkipWithError(test::failure_of(outcome.state).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(zip.size()));
}
// Wall-clock time is used because CPU time would leave out the time spent waiting.
BENCHMARK(BM_DownloadCheckUnpackInstall100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace dz

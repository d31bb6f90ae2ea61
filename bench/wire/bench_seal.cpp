// Sealing and opening throughput of session frames against a bare EVP
// AES-256-GCM loop over the same buffers, for 1 KiB, 16 KiB and 256 KiB
// payloads. The bare loop makes the same EVP calls per message (fresh
// context, key and nonce, associated data, one update, final, tag) with no
// frame building around them; the keyed variant reuses one keyed context and
// only changes the nonce, the floor no per-message API can beat.
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>

using namespace Norvik::Network;

namespace {

const QByteArray &key()
{
    static const QByteArray k(32, '\x42');
    return k;
}

QByteArray payload(qsizetype size)
{
    QByteArray p(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        p[i] = static_cast<char>(i * 31 + 7);
    return p;
}

// Fetched once, as the codec does, so neither side pays a provider lookup per
// message.
const EVP_CIPHER *cipher()
{
    static EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return c;
}

const unsigned char kIv[12] = {0, 0, 0, 1, 9, 8, 7, 6, 5, 4, 3, 2};

bool bareSeal(const unsigned char *in, int size, const unsigned char *aad, int aadSize, unsigned char *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_EncryptInit_ex(ctx, cipher(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key().constData()), kIv) == 1
        && EVP_EncryptUpdate(ctx, nullptr, &len, aad, aadSize) == 1 && EVP_EncryptUpdate(ctx, out, &len, in, size) == 1
        && EVP_EncryptFinal_ex(ctx, out + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + size) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool bareOpen(const unsigned char *in, int size, const unsigned char *aad, int aadSize, unsigned char *tag,
              unsigned char *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, cipher(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1
        && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key().constData()), kIv) == 1
        && EVP_DecryptUpdate(ctx, nullptr, &len, aad, aadSize) == 1 && EVP_DecryptUpdate(ctx, out, &len, in, size) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 && EVP_DecryptFinal_ex(ctx, out + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void BM_SealFrame(benchmark::State &state)
{
    const QByteArray plain = payload(state.range(0));
    std::atomic<quint32> counter{0};
    for (auto _ : state) {
        QByteArray frame = NRFrameCodec::sealFrame(counter, 16, plain, key());
        if (frame.isEmpty())
            state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a reader does with a header-bound frame: decode, then open the payload
// with the received header as associated data.
void BM_OpenFrame(benchmark::State &state)
{
    std::atomic<quint32> counter{0};
    const QByteArray wire = NRFrameCodec::sealFrame(counter, 16, payload(state.range(0)), key());
    for (auto _ : state) {
        const auto frame = NRFrameCodec::decodeFrame(wire);
        const auto plain = NRAesGcm::openSealedPayload(key(), frame->payload, wire.left(NRFrameCodec::kHeaderSize));
        if (!plain)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(plain->constData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Opening alone, on a payload already taken out of its frame.
void BM_OpenPayload(benchmark::State &state)
{
    std::atomic<quint32> counter{0};
    const QByteArray wire = NRFrameCodec::sealFrame(counter, 16, payload(state.range(0)), key());
    const QByteArray header = wire.left(NRFrameCodec::kHeaderSize);
    const QByteArray sealed = wire.mid(NRFrameCodec::kHeaderSize);
    for (auto _ : state) {
        const auto plain = NRAesGcm::openSealedPayload(key(), sealed, header);
        if (!plain)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(plain->constData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The three-part interface on its own.
void BM_DecryptParts(benchmark::State &state)
{
    const QByteArray aad(18, '\x01');
    const auto sealed = NRAesGcm::encrypt(key(), payload(state.range(0)), 1, aad);
    for (auto _ : state) {
        const auto plain = NRAesGcm::decrypt(key(), *sealed, aad);
        if (!plain)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(plain->constData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareSeal(benchmark::State &state)
{
    const QByteArray plain = payload(state.range(0));
    const int size = int(plain.size());
    QByteArray out(size + 16, Qt::Uninitialized);
    const unsigned char aad[18] = {};
    for (auto _ : state) {
        if (!bareSeal(reinterpret_cast<const unsigned char *>(plain.constData()), size, aad, 18,
                      reinterpret_cast<unsigned char *>(out.data())))
            state.SkipWithError("seal failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareOpen(benchmark::State &state)
{
    const QByteArray plain = payload(state.range(0));
    const int size = int(plain.size());
    QByteArray sealed(size + 16, Qt::Uninitialized);
    const unsigned char aad[18] = {};
    bareSeal(reinterpret_cast<const unsigned char *>(plain.constData()), size, aad, 18,
             reinterpret_cast<unsigned char *>(sealed.data()));
    QByteArray out(size, Qt::Uninitialized);
    for (auto _ : state) {
        if (!bareOpen(reinterpret_cast<const unsigned char *>(sealed.constData()), size, aad, 18,
                      reinterpret_cast<unsigned char *>(sealed.data()) + size, reinterpret_cast<unsigned char *>(out.data())))
            state.SkipWithError("open failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareSealKeyed(benchmark::State &state)
{
    const QByteArray plain = payload(state.range(0));
    const int size = int(plain.size());
    QByteArray out(size + 16, Qt::Uninitialized);
    const unsigned char aad[18] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher(), nullptr, reinterpret_cast<const unsigned char *>(key().constData()), kIv);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    for (auto _ : state) {
        int len = 0;
        bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv) == 1
            && EVP_EncryptUpdate(ctx, nullptr, &len, aad, 18) == 1
            && EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char *>(plain.constData()), size) == 1
            && EVP_EncryptFinal_ex(ctx, o + len, &len) == 1 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + size) == 1;
        if (!ok)
            state.SkipWithError("seal failed");
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Prints the usual table, then each codec figure as a share of the bare loop.
// Under load, run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true for steadier medians.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %-13s %12s %12s %8s\n", "size", "operation", "codec MB/s", "bare MB/s", "ratio");
        for (const char *size : {"1024", "16384", "262144"}) {
            const auto row = [&](const char *label, const std::string &codec, const std::string &bare) {
                // Medians when the run was repeated, else the single figure.
                const auto find = [&](const std::string &name) {
                    const auto median = m_rates.find(name + "/" + size + "_median");
                    return median != m_rates.end() ? median : m_rates.find(name + "/" + size);
                };
                const auto c = find(codec);
                const auto b = find(bare);
                if (c == m_rates.end() || b == m_rates.end())
                    return;
                std::printf("%-10s %-13s %12.0f %12.0f %7.1f%%\n", size, label, c->second / 1e6, b->second / 1e6,
                            100.0 * c->second / b->second);
            };
            row("seal", "BM_SealFrame", "BM_BareSeal");
            row("open", "BM_OpenPayload", "BM_BareOpen");
            row("decode+open", "BM_OpenFrame", "BM_BareOpen");
            row("decrypt", "BM_DecryptParts", "BM_BareOpen");
            row("seal/keyed", "BM_SealFrame", "BM_BareSealKeyed");
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

#define NR_SIZES ->Arg(1024)->Arg(16384)->Arg(262144)
BENCHMARK(BM_SealFrame) NR_SIZES;
BENCHMARK(BM_BareSeal) NR_SIZES;
BENCHMARK(BM_BareSealKeyed) NR_SIZES;
BENCHMARK(BM_OpenFrame) NR_SIZES;
BENCHMARK(BM_OpenPayload) NR_SIZES;
BENCHMARK(BM_DecryptParts) NR_SIZES;
BENCHMARK(BM_BareOpen) NR_SIZES;

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

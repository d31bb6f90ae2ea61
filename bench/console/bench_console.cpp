// A device-list refresh of 10,000 devices, from the reply's bytes through the
// JSON parse to the rows of the model, in place (the same devices, one row
// changed) and as a reset (other devices), against the anchor: a bare
// QJsonDocument::fromJson of the same bytes. Report anchor time / model time.
#include "Console/NRDeviceListModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Norvik::Hub::NRDeviceListModel;

namespace {

constexpr int kDevices = 10000;

// Reaches the reply step the network would drive.
class BenchDeviceList : public NRDeviceListModel
{
public:
    BenchDeviceList()
        : NRDeviceListModel(nullptr)
    {
        refreshTimer()->stop();
    }
    void apply(const QJsonObject &body) { applyReply(body, QString()); }
};

QByteArray replyBytes(const QString &idPrefix, int changedRow)
{
    QJsonArray items;
    for (int i = 0; i < kDevices; ++i) {
        items.append(QJsonObject{
            {QStringLiteral("id"), idPrefix + QString::number(i)},
            {QStringLiteral("connectionId"), QStringLiteral("ABC%1").arg(i, 6, 10, QLatin1Char('0'))},
            {QStringLiteral("hostname"), QStringLiteral("host-%1").arg(i)},
            {QStringLiteral("displayName"), QStringLiteral("Desk %1").arg(i)},
            {QStringLiteral("osName"), QStringLiteral("Debian GNU/Linux")},
            {QStringLiteral("ipAddress"), QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256)},
            {QStringLiteral("status"), i == changedRow ? QStringLiteral("OFFLINE") : QStringLiteral("ONLINE")},
            {QStringLiteral("lastSeenAt"), QStringLiteral("2026-12-12T20:00:00Z")},
            {QStringLiteral("cpuUsage"), 12.5},
            {QStringLiteral("memoryUsedMb"), 2048},
            {QStringLiteral("agentVersion"), QStringLiteral("1.4.0")},
            {QStringLiteral("groupId"), QJsonValue()},
            {QStringLiteral("rdpEnabled"), true},
            {QStringLiteral("registrationType"), QStringLiteral("agent")},
        });
    }
    const QJsonObject body{{QStringLiteral("data"), QJsonObject{{QStringLiteral("items"), items},
                                                                {QStringLiteral("total"), kDevices},
                                                                {QStringLiteral("limit"), kDevices}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void BM_BareParse(benchmark::State &state)
{
    const QByteArray bytes = replyBytes(QStringLiteral("dev-"), -1);
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_RefreshInPlace(benchmark::State &state)
{
    const QByteArray first = replyBytes(QStringLiteral("dev-"), 10);
    const QByteArray second = replyBytes(QStringLiteral("dev-"), 20);
    BenchDeviceList model;
    model.apply(QJsonDocument::fromJson(first).object());
    bool flip = false;
    for (auto _ : state) {
        model.apply(QJsonDocument::fromJson(flip ? first : second).object());
        flip = !flip;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * first.size());
}

void BM_RefreshReset(benchmark::State &state)
{
    const QByteArray first = replyBytes(QStringLiteral("a-"), -1);
    const QByteArray second = replyBytes(QStringLiteral("b-"), -1);
    BenchDeviceList model;
    bool flip = false;
    for (auto _ : state) {
        model.apply(QJsonDocument::fromJson(flip ? first : second).object());
        flip = !flip;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * first.size());
}

} // namespace

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshReset)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

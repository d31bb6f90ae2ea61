// Cost of the static policy readers, which open both stores on every call:
// the receiver asks one per input and clipboard message.
#include "Security/NRSecuritySettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using Norvik::Tessel::NRSecuritySettings;

namespace {

void setUpStores()
{
    static QTemporaryDir dir;
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("NR_MACHINE_CONFIG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("machine"))));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("user")));
    auto machine = NRSecuritySettings::openMachineStore();
    machine->setValue(QStringLiteral("security/approvalMode"), 0);
    machine->setValue(QStringLiteral("security/allowedIpRanges"), QStringList{"10.0.0.0/8", "192.168.0.0/16"});
    machine->setValue(QStringLiteral("network/uploadLimitMbps"), 20);
    machine->sync();
    auto user = NRSecuritySettings::openUserStore();
    for (const char *key : {"allowInput", "allowClipboard", "allowFileTransfer", "allowPrinter", "allowUsb"})
        user->setValue(QStringLiteral("permissions/") + QLatin1String(key), true);
    user->setValue(QStringLiteral("security/trustedTechnicians"), QStringList{"alice", "bob"});
    user->sync();
}

void BM_IsPermissionAllowed(benchmark::State &state)
{
    setUpStores();
    const QString key = QStringLiteral("allowInput");
    for (auto _ : state)
        benchmark::DoNotOptimize(NRSecuritySettings::isPermissionAllowed(key));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsPermissionAllowed)->Threads(1)->Threads(4);

void BM_AllowUsb(benchmark::State &state)
{
    setUpStores();
    for (auto _ : state)
        benchmark::DoNotOptimize(NRSecuritySettings::allowUsb());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllowUsb);

void BM_ReadAccessPolicy(benchmark::State &state)
{
    setUpStores();
    for (auto _ : state) {
        const auto policy = NRSecuritySettings::readAccessPolicy();
        benchmark::DoNotOptimize(policy.approvalDecision(false, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAccessPolicy);

void BM_ProtectUnprotect(benchmark::State &state)
{
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString label = QStringLiteral("Norvik unattended password");
    for (auto _ : state) {
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("correct horse"), label);
        benchmark::DoNotOptimize(NRSecuritySettings::unprotectSecret(*stored, label));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtectUnprotect);

} // namespace

BENCHMARK_MAIN();

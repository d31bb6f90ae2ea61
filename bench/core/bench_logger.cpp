// Records per second through the logger into a real file, from one thread and
// from eight at once. Standard output goes to /dev/null so the terminal does
// not set the pace.
#include "Norvik/Core/NRLogger.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace Norvik::Core;

namespace {

QTemporaryDir *logDir()
{
    static QTemporaryDir dir;
    return &dir;
}

void setUp(const benchmark::State &state)
{
    if (state.thread_index() != 0)
        return;
    NRLogger::instance()->setMinLevel(NRLogLevel::Info);
    NRLogger::instance()->setLogFile(logDir()->filePath(QStringLiteral("bench.log")));
}

void BM_LogRecord(benchmark::State &state)
{
    const QString message = QStringLiteral("Frame sent");
    int i = 0;
    for (auto _ : state) {
        NR_LOG_INFO(message, {QStringLiteral("seq"), i}, {QStringLiteral("bytes"), 48213});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DroppedRecord(benchmark::State &state)
{
    // A DEBUG record below the INFO threshold: the cost a hot path pays when
    // its diagnostics are switched off.
    int i = 0;
    for (auto _ : state) {
        NR_LOG_DEBUG(QStringLiteral("Frame sent"), {QStringLiteral("seq"), i});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LogRecord)->Setup(setUp)->Threads(1)->UseRealTime();
BENCHMARK(BM_LogRecord)->Setup(setUp)->Threads(8)->UseRealTime();
BENCHMARK(BM_DroppedRecord)->Setup(setUp)->Threads(1);

int main(int argc, char **argv)
{
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::close(devnull);
    benchmark::Initialize(&argc, argv);
    // The figures go to standard error, since standard output is discarded.
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

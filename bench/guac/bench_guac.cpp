// Gateway stream costs, each against a bare anchor measured in the same run:
// (1) the instruction parser on a recorded-like stream fed in WebSocket-sized
//     pieces, against a bare memchr/strtol split of the same ASCII bytes;
// (2) 1080p JPEG and PNG pictures arriving as img/blob/end through the
//     display item (decode, draw, paint into an item-sized image), against
//     base64 decoding, QImage::loadFromData and one drawImage; decoding alone
//     is given beside it.
#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Network/NRGuacInstruction.h"
#include "Norvik/Network/NRGuacInstructionParser.h"
#include "Norvik/Ui/NRGuacViewer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace Norvik::Network;
using Norvik::Ui::NRGuacViewer;

namespace {

constexpr qsizetype kPiece = 16 * 1024; // a typical WebSocket message of a gateway

QImage desktopPicture(int w, int h)
{
    // Flat areas with some detail, like a desktop: compresses as real screens do.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 120));
    QPainter p(&image);
    QRandomGenerator rng(7);
    for (int i = 0; i < 400; ++i) {
        p.fillRect(int(rng.bounded(w)), int(rng.bounded(h)), int(rng.bounded(300)), int(rng.bounded(200)),
                   QColor::fromRgb(rng.generate()));
    }
    p.setPen(Qt::white);
    for (int y = 0; y < h; y += 18)
        p.drawText(10, y, QStringLiteral("The quick brown fox jumps over the lazy dog %1").arg(y));
    return image;
}

QByteArray encodePicture(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(80);
    writer.write(image);
    return bytes;
}

QByteArray instr(const QString &op, const QStringList &args)
{
    return encodeGuacInstruction(op, args);
}

// Mouse, sync, rect/cfill, copy, image streams in 8 KiB blobs and a few inline
// 1080p pictures, in the proportions of a busy session.
const QByteArray &recordedStream()
{
    static const QByteArray stream = [] {
        QByteArray s;
        const QByteArray tile = encodePicture(desktopPicture(256, 256), "JPEG").toBase64();
        const QByteArray full = encodePicture(desktopPicture(1920, 1080), "PNG").toBase64();
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 50; ++i)
                s += instr("mouse", {QString::number(i * 7), QString::number(i * 3), "0"});
            for (int i = 0; i < 20; ++i) {
                s += instr("rect", {"0", QString::number(i * 10), "40", "64", "64"});
                s += instr("cfill", {"14", "0", "255", "128", "0", "255"});
                s += instr("copy", {"0", "0", "0", "64", "64", "12", "0", QString::number(i * 64), "128"});
            }
            for (int stream = 0; stream < 4; ++stream) {
                s += instr("img", {QString::number(stream), "14", "0", "image/jpeg", "0", "0"});
                for (qsizetype at = 0; at < tile.size(); at += 8192)
                    s += instr("blob", {QString::number(stream), QString::fromLatin1(tile.mid(at, 8192))});
                s += instr("end", {QString::number(stream)});
            }
            if (round % 10 == 0)
                s += instr("png", {"14", "0", "0", "0", QString::fromLatin1(full)});
            s += instr("sync", {QString::number(1000 + round)});
        }
        return s;
    }();
    return stream;
}

void BM_Parser(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    qint64 count = 0;
    for (auto _ : state) {
        NRGuacInstructionParser parser;
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            parser.append(stream.mid(at, kPiece));
            while (auto i = parser.next()) {
                benchmark::DoNotOptimize(i->args.size());
                ++count;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["instructions"] = double(count) / double(state.iterations());
}

// The floor: find each length with memchr and strtol, copy the value out as
// bytes, check the terminator. The same pieces are copied into one buffer whose consumed
// bytes are dropped past 128 KiB, and the scan resumes at the element it
// stopped in, as the parser's does.
void BM_BareSplit(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    for (auto _ : state) {
        QByteArray buffer;
        qsizetype scan = 0;
        qsizetype start = 0; // first byte of the unfinished instruction
        qint64 elements = 0;
        qint64 instructions = 0;
        QByteArrayList values;
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            buffer.append(stream.constData() + at, std::min(kPiece, stream.size() - at));
            if (start > 131072) {
                buffer.remove(0, start);
                scan -= start;
                start = 0;
            }
            const char *base = buffer.constData();
            const char *end = base + buffer.size();
            for (;;) {
                const char *p = base + scan;
                const char *dot = static_cast<const char *>(std::memchr(p, '.', size_t(end - p)));
                if (!dot)
                    break;
                const long length = std::strtol(p, nullptr, 10);
                const char *after = dot + 1 + length;
                if (after >= end)
                    break;
                ++elements;
                values.append(QByteArray(dot + 1, length));
                scan = after + 1 - base;
                if (*after == ';') {
                    ++instructions;
                    start = scan;
                    benchmark::DoNotOptimize(values.data());
                    values.clear();
                }
            }
        }
        benchmark::DoNotOptimize(elements);
        benchmark::DoNotOptimize(instructions);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

struct Pictures
{
    QByteArray jpeg;
    QByteArray png;
};

const Pictures &pictures()
{
    static const Pictures p = [] {
        const QImage image = desktopPicture(1920, 1080);
        return Pictures{encodePicture(image, "JPEG"), encodePicture(image, "PNG")};
    }();
    return p;
}

QList<NRGuacInstruction> asStream(const QByteArray &picture, const QString &mimetype)
{
    const QByteArray b64 = picture.toBase64();
    QList<NRGuacInstruction> out{{QStringLiteral("img"), {"1", "14", "0", mimetype, "0", "0"}}};
    for (qsizetype at = 0; at < b64.size(); at += 8192)
        out.append({QStringLiteral("blob"), {"1", QString::fromLatin1(b64.mid(at, 8192))}});
    out.append({QStringLiteral("end"), {"1"}});
    return out;
}

void BM_ItemPictures(benchmark::State &state)
{
    const bool png = state.range(0) == 1;
    const auto stream = asStream(png ? pictures().png : pictures().jpeg, png ? "image/png" : "image/jpeg");
    NRGuacClient client;
    NRGuacViewer viewer;
    viewer.setClient(&client);
    Q_EMIT client.instructionReceived({QStringLiteral("size"), {"0", "1920", "1080"}});
    viewer.setSize(QSizeF(1920, 1044));
    QImage target(1920, 1044, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        for (const NRGuacInstruction &i : stream)
            Q_EMIT client.instructionReceived(i);
        QPainter p(&target);
        viewer.paint(&p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BarePictures(benchmark::State &state)
{
    const bool png = state.range(0) == 1;
    const QByteArray b64 = (png ? pictures().png : pictures().jpeg).toBase64();
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QImage picture;
        picture.loadFromData(QByteArray::fromBase64(b64), png ? "PNG" : "JPEG");
        QPainter p(&canvas);
        p.drawImage(0, 0, picture);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeOnly(benchmark::State &state)
{
    const bool png = state.range(0) == 1;
    const QByteArray bytes = png ? pictures().png : pictures().jpeg;
    for (auto _ : state) {
        QImage picture;
        picture.loadFromData(bytes, png ? "PNG" : "JPEG");
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name.empty() || run.aggregate_name == "median") {
                const auto bytes = run.counters.find("bytes_per_second");
                const auto items = run.counters.find("items_per_second");
                m_rates[run.run_name.str()] =
                    bytes != run.counters.end() ? double(bytes->second) : items != run.counters.end() ? double(items->second) : 0;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto rate = [this](const std::string &name) { return m_rates.count(name) ? m_rates[name] : 0.0; };
        std::printf("\nParser: %.1f MB/s, bare split %.1f MB/s, ratio %.2f (goal >= 0.5)\n", rate("BM_Parser") / 1e6,
                    rate("BM_BareSplit") / 1e6, rate("BM_Parser") / rate("BM_BareSplit"));
        for (const char *kind : {"0", "1"}) {
            const std::string k(kind);
            const double item = rate("BM_ItemPictures/" + k), bare = rate("BM_BarePictures/" + k);
            std::printf("%s 1080p: item %.1f pictures/s, bare %.1f/s, ratio %.2f (goal >= 0.8); decode only %.1f/s\n",
                        k == "0" ? "JPEG" : "PNG ", item, bare, item / bare, rate("BM_DecodeOnly/" + k));
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

BENCHMARK(BM_Parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The item needs an application object; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Encoder family throughput on a 1920x1080 desktop-like picture and on a
// changing sequence of such pictures: JPEG through NRIEncoder against a bare
// tjCompress2 loop, and H.264 through NRIEncoder against the same libavcodec
// encoder driven directly with the same settings. Reports pictures per second,
// bytes per picture and, at the end, each wrapped/bare throughput ratio.
#include "Norvik/Encoding/NREncoderFactory.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Platform/NRIEncoder.h"

#include "nr_test_pictures.h"

#include <QCoreApplication>
#include <QImage>
#include <QList>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace Norvik::Capture;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSequenceLength = 12;
constexpr int kFps = 30;
constexpr int kBitrate = 8000000;
constexpr int kJpegQuality = 75;

const QList<QImage> &pictures()
{
    static const QList<QImage> list = [] {
        QList<QImage> l;
        for (int i = 0; i < kSequenceLength; ++i)
            l.append(NRTestPictures::makeDesktopPicture(kWidth, kHeight, i));
        return l;
    }();
    return list;
}

// range(0): 0 = the same picture every time, 1 = the changing sequence.
const QImage &pictureFor(const benchmark::State &state, int64_t i)
{
    return state.range(0) == 0 ? pictures().first() : pictures().at(int(i % kSequenceLength));
}

void finish(benchmark::State &state, double bytes, int picturesPerIteration = 1)
{
    const double pictures = double(state.iterations()) * picturesPerIteration;
    state.SetItemsProcessed(int64_t(pictures));
    state.counters["bytes/picture"] = benchmark::Counter(bytes / pictures);
}

// ---- JPEG ---------------------------------------------------------------

void BM_JpegEncoder(benchmark::State &state)
{
    std::unique_ptr<NRIEncoder> encoder = std::make_unique<NRTurboJpegEncoder>();
    encoder->initialize(NRCodecType::JPEG, kWidth, kHeight, kFps, kBitrate);
    encoder->setQuality(kJpegQuality);
    double bytes = 0;
    int64_t i = 0;
    for (auto _ : state) {
        const QByteArray jpeg = encoder->encode(pictureFor(state, i++), false);
        bytes += double(jpeg.size());
        benchmark::DoNotOptimize(jpeg.constData());
    }
    finish(state, bytes);
}

// The same compression the encoder performs (BGRA, 4:2:0 at this quality, fast
// DCT, library-allocated output), with nothing around it.
void BM_JpegBare(benchmark::State &state)
{
    tjhandle handle = tjInitCompress();
    double bytes = 0;
    int64_t i = 0;
    for (auto _ : state) {
        const QImage &picture = pictureFor(state, i++);
        unsigned char *out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, picture.constBits(), picture.width(), int(picture.bytesPerLine()), picture.height(),
                    TJPF_BGRA, &out, &size, TJSAMP_420, kJpegQuality, TJFLAG_FASTDCT);
        bytes += double(size);
        benchmark::DoNotOptimize(out);
        tjFree(out);
    }
    tjDestroy(handle);
    finish(state, bytes);
}

// ---- H.264 --------------------------------------------------------------

void BM_H264Encoder(benchmark::State &state)
{
    auto encoder = NREncoderFactory::createEncoder(NRCodecType::H264);
    if (!encoder->initialize(NRCodecType::H264, kWidth, kHeight, kFps, kBitrate)) {
        state.SkipWithError("no H.264 encoder");
        return;
    }
    state.SetLabel(encoder->name().toStdString());
    double bytes = 0;
    int64_t i = 0;
    // One iteration is one second of pictures: one key-frame interval, so
    // every iteration does the same work whatever the iteration count.
    for (auto _ : state) {
        for (int n = 0; n < kFps; ++n) {
            const QByteArray out = encoder->encode(pictureFor(state, i), i == 0);
            ++i;
            bytes += double(out.size());
            benchmark::DoNotOptimize(out.constData());
        }
    }
    finish(state, bytes, kFps);
}

// libx264 through libavcodec with the settings the encoder uses for it, the
// same colour conversion, and the packets concatenated the same way.
void BM_H264Direct(benchmark::State &state)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        state.SkipWithError("no libx264");
        return;
    }
    ctx->bit_rate = kBitrate;
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->time_base = AVRational{1, kFps};
    ctx->framerate = AVRational{kFps, 1};
    ctx->gop_size = kFps;
    ctx->max_b_frames = 0;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    ctx->thread_count = 4;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    SwsContext *sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    state.SetLabel("libx264 direct");
    double bytes = 0;
    int64_t i = 0;
    for (auto _ : state) {
        for (int n = 0; n < kFps; ++n) {
            const QImage &picture = pictureFor(state, i);
            av_frame_make_writable(frame);
            const uint8_t *src[4] = {picture.constBits(), nullptr, nullptr, nullptr};
            const int stride[4] = {int(picture.bytesPerLine()), 0, 0, 0};
            sws_scale(sws, src, stride, 0, kHeight, frame->data, frame->linesize);
            frame->pts = i;
            frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            ++i;
            avcodec_send_frame(ctx, frame);
            QByteArray out;
            while (avcodec_receive_packet(ctx, packet) == 0) {
                out.append(reinterpret_cast<const char *>(packet->data), packet->size);
                av_packet_unref(packet);
            }
            bytes += double(out.size());
            benchmark::DoNotOptimize(out.constData());
        }
    }
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    finish(state, bytes, kFps);
}

// Prints the usual table, then the wrapped/bare throughput ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char *, const char *> pairs[] = {
            {"BM_JpegEncoder/0", "BM_JpegBare/0"},   {"BM_JpegEncoder/1", "BM_JpegBare/1"},
            {"BM_H264Encoder/0", "BM_H264Direct/0"}, {"BM_H264Encoder/1", "BM_H264Direct/1"}};
        std::printf("\nthroughput ratio (through NRIEncoder / bare library, medians when repeated; goal >= 0.90)\n");
        for (const auto &[wrapped, bare] : pairs) {
            const auto a = find(wrapped), b = find(bare);
            if (a > 0 && b > 0)
                std::printf("  %-18s / %-18s %.3f\n", wrapped, bare, a / b);
        }
    }

private:
    // The median over repetitions when there are several, else the one run.
    double find(const std::string &name) const
    {
        for (const char *suffix : {"/real_time_median", "/real_time"}) {
            const auto it = m_rates.find(name + suffix);
            if (it != m_rates.end())
                return it->second;
        }
        return 0.0;
    }
    std::map<std::string, double> m_rates;
};

} // namespace

// Arg 0: the same picture each time; arg 1: the changing sequence.
BENCHMARK(BM_JpegEncoder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Encoder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Direct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The encoders' debug lines would interleave with the table.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    av_log_set_level(AV_LOG_ERROR);
    pictures();
    // Repetitions in random order, so that load from other processes and the
    // state earlier runs leave behind spread evenly over both sides of each
    // comparison; the ratios use the medians. Options given on the command
    // line come later and win.
    std::vector<char *> args{argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=6";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=1";
    args.insert(args.end(), {interleave, repetitions, aggregates, minTime});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

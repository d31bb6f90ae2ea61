#include "Norvik/Platform/NRPcmConverter.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <vector>

namespace Norvik::Platform {

QByteArray NRPcmConverter::convert(const char *data, qsizetype bytes, int c, int r, int deviceBits, int targetRate,
                                   int targetChannels)
{
    if (c == targetChannels && r == targetRate && deviceBits == 16)
        return QByteArray(data, bytes);
    const int b = deviceBits / 8;
    if (b < 1 || c < 1 || r < 1 || targetRate < 1 || targetChannels < 1 || bytes <= 0)
        return {};
    const qsizetype s = bytes / b;
    const qsizetype f = s / c;

    std::vector<float> in(size_t(f) * size_t(c), 0.0f);
    const auto *p = reinterpret_cast<const uchar *>(data);
    for (qsizetype i = 0; i < f * c; ++i) {
        const uchar *q = p + i * b;
        if (deviceBits == 16) {
            in[size_t(i)] = float(qFromLittleEndian<qint16>(q)) * (1.0f / 32768.0f);
        } else if (deviceBits == 24) {
            qint32 v = qint32(q[0]) | (qint32(q[1]) << 8) | (qint32(q[2]) << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            in[size_t(i)] = float(v) * (1.0f / 8388608.0f);
        } else if (deviceBits == 32) {
            float v;
            std::memcpy(&v, q, 4);
            in[size_t(i)] = v;
        }
    }

    // Channels. Down to mono averages a frame; mono is copied to every
    // channel; otherwise each output channel takes the source channel of the
    // same number, wrapping around when the source has fewer, so that frames
    // always carry the wanted channel count.
    const int tc = targetChannels;
    std::vector<float> mixed;
    if (tc == c) {
        mixed = std::move(in);
    } else {
        mixed.assign(size_t(f) * size_t(tc), 0.0f);
        for (qsizetype fr = 0; fr < f; ++fr) {
            const float *src = in.data() + fr * c;
            float *dst = mixed.data() + fr * tc;
            if (tc == 1) {
                float sum = 0.0f;
                for (int ch = 0; ch < c; ++ch)
                    sum += src[ch];
                dst[0] = sum / float(c);
            } else {
                for (int ch = 0; ch < tc; ++ch)
                    dst[ch] = src[c == 1 ? 0 : ch % c];
            }
        }
    }

    // Rate: straight-line interpolation between neighbouring frames.
    std::vector<float> out;
    qsizetype outFrames = f;
    if (r != targetRate && f > 0) {
        const double q = double(targetRate) / double(r);
        outFrames = qsizetype(std::ceil(double(f) * q));
        out.assign(size_t(outFrames) * size_t(tc), 0.0f);
        for (qsizetype i = 0; i < outFrames; ++i) {
            const double pos = double(i) / q;
            qsizetype k = qsizetype(pos);
            if (k > f - 1)
                k = f - 1;
            const double t = pos - double(k);
            const qsizetype k1 = qMin(k + 1, f - 1);
            for (int ch = 0; ch < tc; ++ch) {
                const float a = mixed[size_t(k * tc + ch)];
                const float bb = mixed[size_t(k1 * tc + ch)];
                out[size_t(i * tc + ch)] = float(t * bb + (1.0 - t) * a);
            }
        }
    } else {
        out = std::move(mixed);
    }

    QByteArray result(outFrames * tc * 2, Qt::Uninitialized);
    auto *o = reinterpret_cast<uchar *>(result.data());
    for (size_t i = 0; i < out.size(); ++i) {
        const float v = qBound(-1.0f, out[i], 1.0f);
        qToLittleEndian<qint16>(qint16(v * 32767.0f), o + i * 2);
    }
    return result;
}

} // namespace Norvik::Platform

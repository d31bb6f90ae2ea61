#pragma once

#include <QByteArray>
#include <QImage>

#include <turbojpeg.h>

namespace NRTestPictures {

struct DecodedJpeg
{
    QImage image;
    int subsampling = -1;
};

// Decodes with TurboJPEG into a 32-bit picture; a null image when the bytes
// are not a JPEG.
inline DecodedJpeg decodeJpeg(const QByteArray &jpeg)
{
    DecodedJpeg out;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return out;
    int w = 0, h = 0, subsamp = -1, colorspace = -1;
    const auto *src = reinterpret_cast<const unsigned char *>(jpeg.constData());
    if (tjDecompressHeader3(handle, src, static_cast<unsigned long>(jpeg.size()), &w, &h, &subsamp, &colorspace) == 0
        && w > 0 && h > 0) {
        QImage image(w, h, QImage::Format_RGB32);
        if (tjDecompress2(handle, src, static_cast<unsigned long>(jpeg.size()), image.bits(), w,
                          static_cast<int>(image.bytesPerLine()), h, TJPF_BGRX, 0) == 0) {
            out.image = image;
            out.subsampling = subsamp;
        }
    }
    tjDestroy(handle);
    return out;
}

} // namespace NRTestPictures

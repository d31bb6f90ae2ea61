#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <memory>
#include <optional>

namespace Norvik::Hub {

// One decoded picture, ready for the canvas.
struct NRDecodedPicture
{
    QImage image; // Format_RGB32
    int width = 0;
    int height = 0;
    bool keyframe = false; // H.264: the frame's key flag; JPEG: always true
    qint64 decodeMicros = 0;
};

class NRFrameDecoderPrivate;

// Turns the payload of one received picture into an image: JPEG through
// libjpeg-turbo straight into 32-bit pixels (Qt's image reader, which decodes
// to 24-bit and converts, takes what libjpeg-turbo cannot open, such as CMYK
// pictures), H.264 through libavcodec with a libswscale conversion to BGRA.
// Pictures are written into pooled buffers that come back once nobody holds
// the picture any more, so steady streams allocate no new pictures.
// The codec number is the session frame type. GUI thread only.
class NRFrameDecoder : public QObject
{
    Q_OBJECT

public:
    explicit NRFrameDecoder(QObject *parent = nullptr);
    ~NRFrameDecoder() override;

    std::optional<NRDecodedPicture> decode(const QByteArray &data, quint8 codec, bool keyframe);
    // Forgets the H.264 decoder and scaler; the next H.264 picture makes them
    // again, also after a failed attempt.
    void reset();

    // A picture of that size to convert into, or a null image when it cannot be
    // had (larger than the image reader's allocation limit, or no memory);
    // never a picture without pixels behind it.
    static QImage allocatePicture(int width, int height);

    // For tests: how often the scaler was (re)built since construction.
    int scalerBuilds() const;

    // For tests: picture buffers allocated since construction.
    int pictureAllocations() const;

    static constexpr int kPoolSize = 4;

Q_SIGNALS:
    void decodeError(const QString &error);

private:
    std::optional<NRDecodedPicture> decodeJpeg(const QByteArray &data);
    std::optional<QImage> decodeJpegTurbo(const QByteArray &data);
    QImage pictureBuffer(int width, int height);
    std::optional<NRDecodedPicture> decodeH264(const QByteArray &data, bool keyframe);
    bool ensureH264Decoder();
    void release();

    std::unique_ptr<NRFrameDecoderPrivate> d;
};

} // namespace Norvik::Hub

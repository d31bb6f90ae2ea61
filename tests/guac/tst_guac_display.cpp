// The gateway display item: layers, drawing, pictures, composition, limits,
// and pixels in a real window fed by the reference gateway.
#include "NRGuacPeer.h"

#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Ui/NRGuacViewer.h"
#include "Norvik/Ui/NRUiModule.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

using Norvik::Network::NRGuacClient;
using Norvik::Network::NRGuacInstruction;
using Norvik::Ui::NRGuacDisplay;
using Norvik::Ui::NRGuacViewer;

namespace {

// The quality of 95 keeps JPEG and WebP output close to the solid colour, so the tolerances of
// near() hold.
QByteArray encodePicture(const QImage &image, const char *format, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// Compares each channel, alpha included, within the tolerance; this allows for loss in JPEG and
// WebP and for rounding in blending.
bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Feeds instructions to an item the way its client does.
struct Feed
{
    // The viewer listens to this client, so emitting its signal drives the display with no network
    // at all.
    NRGuacClient client;
    NRGuacViewer viewer;
    Feed() { viewer.setClient(&client); }
    void operator()(const QString &opcode, const QStringList &args = {})
    {
        Q_EMIT client.instructionReceived(NRGuacInstruction{opcode, args});
    }
    // at() reads the composed picture; layerAt() reads a single layer, with layer 0 being the
    // canvas and any other layer coming from the layers map.
    QColor at(int x, int y) const { return viewer.display().compose().pixelColor(x, y); }
    QColor layerAt(int layer, int x, int y) const
    {
        return layer == 0 ? viewer.display().canvas().pixelColor(x, y)
                          : viewer.display().layers().value(layer).pixelColor(x, y);
    }
};

} // namespace

class TestGuacDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The software scene graph: no GL driver is loaded and unloaded under Xvfb.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void qmlTypes()
    {
        Norvik::Ui::registerUiModule();
        // Registering twice must not fail, and the QML below must then create both types and bind
        // the client to the viewer.
        Norvik::Ui::registerUiModule();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick 2.15\nimport Norvik.Ui 1.0\n"
                          "Item { property alias viewer: v\n"
                          "  NRGuacClient { id: c }\n"
                          "  NRGuacViewer { id: v; client: c; readOnly: true } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *viewer = qobject_cast<NRGuacViewer *>(root->property("viewer").value<QObject *>());
        QVERIFY(viewer);
        QVERIFY(viewer->client());
        QVERIFY(viewer->readOnly());
        QCOMPARE(viewer->client()->statusLabel(), QStringLiteral("idle"));
    }

    void sizeOfLayerZero()
    {
        Feed f;
        // Before any size instruction the canvas is 1 pixel wide.
        QCOMPARE(f.viewer.canvasWidth(), 1);
        QSignalSpy changed(&f.viewer, &NRGuacViewer::canvasSizeChanged);
        f("size", {"0", "1024", "768"});
        QCOMPARE(f.viewer.canvasWidth(), 1024);
        QCOMPARE(f.viewer.canvasHeight(), 768);
        QCOMPARE(f.viewer.implicitWidth(), 1024.0);
        QCOMPARE(f.viewer.implicitHeight(), 768.0);
        f("size", {"0", "1024", "768"});
        f("size", {"0", "0", "768"});
        f("size", {"0", "abc", "768"});
        // A repeated size, a zero width and a non-numeric width are all ignored, so only the first
        // size emitted a change.
        QCOMPARE(changed.count(), 1);
        // A freshly sized layer 0 is opaque black.
        QCOMPARE(f.layerAt(0, 1023, 767), QColor(Qt::black));
    }

    void otherLayersOnlyGrow()
    {
        Feed f;
        f("size", {"2", "200", "50"});
        // A size that is narrower on one side but taller on the other (200 x 50 then 100 x 100) is
        // applied as given.
        f("size", {"2", "100", "100"});
        QCOMPARE(f.viewer.display().layers().value(2).size(), QSize(100, 100));
        f("size", {"2", "10", "10"});
        // A size smaller on both sides leaves the layer at 100 x 100, and its pixels start
        // transparent.
        QCOMPARE(f.viewer.display().layers().value(2).size(), QSize(100, 100));
        QCOMPARE(f.layerAt(2, 5, 5).alpha(), 0);
    }

    void fillConsumesThePath()
    {
        Feed f;
        f("size", {"0", "64", "64"});
        // The rect arguments are layer, x, y, width and height, so pixels 10 to 29 are covered and
        // 30 is not.
        f("rect", {"0", "10", "10", "20", "20"});
        f("cfill", {"14", "0", "255", "0", "0", "255"});
        QCOMPARE(f.at(10, 10), QColor(255, 0, 0));
        QCOMPARE(f.at(29, 29), QColor(255, 0, 0));
        QCOMPARE(f.at(30, 30), QColor(Qt::black));
        // The first fill consumed the path, so this green fill has nothing to cover and (15, 15)
        // stays red.
        f("cfill", {"14", "0", "0", "255", "0", "255"});
        QCOMPARE(f.at(15, 15), QColor(255, 0, 0));
        // Overlapping rectangles fill their union.
        f("rect", {"0", "0", "0", "8", "8"});
        f("rect", {"0", "4", "4", "8", "8"});
        f("cfill", {"14", "0", "0", "0", "255", "255"});
        QCOMPARE(f.at(5, 5), QColor(0, 0, 255));
    }

    void channelMasks_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QColor>("expected");
        // Layer 1 holds opaque (100, 0, 0); a fill of (100, 50, 0, alpha 128) follows.
        QTest::newRow("0 clears") << 0 << QColor(0, 0, 0, 0);
        QTest::newRow("12 replaces with alpha") << 12 << QColor(100, 50, 0, 128);
        QTest::newRow("3 adds") << 3 << QColor(150, 25, 0, 255);
        QTest::newRow("15 adds") << 15 << QColor(150, 25, 0, 255);
        QTest::newRow("14 blends") << 14 << QColor(100, 25, 0, 255);
        // A mask that is not a number falls back to blending, giving the same result as 14.
        QTest::newRow("not a number blends") << -1 << QColor(100, 25, 0, 255);
    }
    void channelMasks()
    {
        QFETCH(int, mask);
        QFETCH(QColor, expected);
        Feed f;
        f("size", {"1", "8", "8"});
        f("rect", {"1", "0", "0", "8", "8"});
        f("cfill", {"14", "1", "100", "0", "0", "255"});
        f("rect", {"1", "0", "0", "8", "8"});
        // -1 stands for a non-numeric mask, which is sent as "x".
        f("cfill", {mask < 0 ? "x" : QString::number(mask), "1", "100", "50", "0", "128"});
        // With alpha 128 the fill adds about (50, 25, 0): adding that to (100, 0, 0) gives (150,
        // 25, 0), while blending keeps half the red, 50 + 50 = 100; a tolerance of 3 covers the
        // rounding.
        QVERIFY2(near(f.layerAt(1, 3, 3), expected, 3), qPrintable(f.layerAt(1, 3, 3).name(QColor::HexArgb)));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("mimetype");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("png") << "image/png" << QByteArray("PNG") << true;
        QTest::newRow("jpeg") << "image/jpeg" << QByteArray("JPEG") << true;
        QTest::newRow("webp") << "image/webp" << QByteArray("WEBP") << true;
        QTest::newRow("empty mimetype by content") << "" << QByteArray("PNG") << true;
        // The picture is decoded from its content, so a wrong or empty mimetype still draws.
        QTest::newRow("says png, carries jpeg") << "image/png" << QByteArray("JPEG") << true;
        QTest::newRow("not a picture") << "image/png" << QByteArray() << false;
    }
    void pictures()
    {
        QFETCH(QString, mimetype);
        QFETCH(QByteArray, format);
        QFETCH(bool, drawn);
        // A missing WebP plugin fails the test rather than skipping it.
        if (format == "WEBP")
            QVERIFY2(QImageWriter::supportedImageFormats().contains("webp"), "the WebP image plugin is installed");
        Feed f;
        f("size", {"0", "64", "64"});
        const QByteArray data = format.isEmpty() ? QByteArray("no picture here") : encodePicture(solid(16, 16, QColor(0, 200, 0)), format);
        const QString b64 = QString::fromLatin1(data.toBase64());
        // img arguments are stream, mask, layer, mimetype, x and y, so the 16 x 16 picture covers
        // 5 to 20 on both axes.
        f("img", {"1", "14", "0", mimetype, "5", "5"});
        // The split point is half the base64 length rounded down to a multiple of 4 (for example,
        // 102 characters split at 48), so each blob decodes on its own.
        f("blob", {"1", b64.left(b64.size() / 2 / 4 * 4)});
        f("blob", {"1", b64.mid(b64.size() / 2 / 4 * 4)});
        // Nothing is drawn until the stream ends.
        QCOMPARE(f.at(10, 10), QColor(Qt::black));
        f("end", {"1"});
        // end closes the stream, whether or not its bytes were a picture.
        QVERIFY(!f.viewer.display().hasStream(1));
        QCOMPARE(near(f.at(10, 10), QColor(0, 200, 0)), drawn);
        // (4, 4) lies just outside the picture and must stay black.
        QCOMPARE(f.at(4, 4), QColor(Qt::black));
    }

    void inlinePicturesAndUnknownStreams()
    {
        Feed f;
        f("size", {"0", "64", "64"});
        // The inline png arguments are mask, layer, x, y and base64 data, so the 4 x 4 blue
        // picture starts at (2, 3).
        f("png", {"14", "0", "2", "3", QString::fromLatin1(encodePicture(solid(4, 4, Qt::blue), "PNG").toBase64())});
        QCOMPARE(f.at(2, 3), QColor(Qt::blue));
        f("jpeg", {"12", "0", "20", "20", QString::fromLatin1(encodePicture(solid(8, 8, Qt::white), "JPEG").toBase64())});
        QVERIFY(near(f.at(22, 22), QColor(Qt::white)));
        // "png" decodes PNG only.
        f("png", {"14", "0", "40", "40", QString::fromLatin1(encodePicture(solid(8, 8, Qt::white), "JPEG").toBase64())});
        QCOMPARE(f.at(42, 42), QColor(Qt::black));
        // A blob and end for a stream that was never opened are ignored and create no stream.
        f("blob", {"7", "AAAA"});
        f("end", {"7"});
        QCOMPARE(f.viewer.display().openStreamCount(), 0);
    }

    void copyBetweenLayers()
    {
        Feed f;
        f("size", {"0", "32", "32"});
        f("rect", {"0", "0", "0", "4", "4"});
        f("cfill", {"14", "0", "255", "255", "0", "255"});
        // copy arguments are source layer, x, y, width, height, mask, destination layer, and
        // destination x and y.
        f("copy", {"0", "0", "0", "4", "4", "14", "-1", "1", "1"});
        QCOMPARE(f.viewer.display().layers().value(-1).size(), QSize(1, 1)); // a buffer never sized is 1 x 1
        f("size", {"-1", "16", "16"});
        f("copy", {"0", "0", "0", "4", "4", "14", "-1", "1", "1"});
        // The 4 x 4 yellow square lands at (1, 1) in the buffer, so (2, 2) is yellow.
        QCOMPARE(f.layerAt(-1, 2, 2), QColor(255, 255, 0));
        f("copy", {"-1", "0", "0", "8", "8", "12", "0", "20", "20"});
        // Buffer (2, 2) maps to canvas (22, 22).
        QCOMPARE(f.at(22, 22), QColor(255, 255, 0));
        QCOMPARE(f.at(20, 20).alpha(), 0); // Source mask: the buffer's transparent corner replaces
    }

    void composition()
    {
        Feed f;
        f("size", {"0", "100", "100"});
        for (const char *layer : {"2", "3", "4"})
            f("size", {layer, "10", "10"});
        const auto paint = [&](const char *layer, int r, int g, int b) {
            f("rect", {layer, "0", "0", "10", "10"});
            f("cfill", {"14", layer, QString::number(r), QString::number(g), QString::number(b), "255"});
        };
        paint("2", 255, 0, 0);
        paint("3", 0, 255, 0);
        paint("4", 0, 0, 255);
        // move arguments are layer, parent, x, y and z.
        f("move", {"2", "0", "50", "60", "1"});
        QCOMPARE(f.at(55, 65), QColor(255, 0, 0));
        f("move", {"3", "0", "55", "65", "0"});
        QCOMPARE(f.at(56, 66), QColor(255, 0, 0)); // z 0 below z 1
        f("move", {"4", "0", "55", "65", "1"});
        QCOMPARE(f.at(56, 66), QColor(0, 0, 255)); // equal z: index order
        f("move", {"4", "0", "0", "0", "1"});
        // Children follow their parent and are drawn right after it.
        f("move", {"3", "2", "5", "5", "0"});
        QCOMPARE(f.at(52, 62), QColor(255, 0, 0));
        // The child at (5, 5) in its parent sits at (55, 65) and covers its parent despite its z
        // of 0; (63, 73) lies outside the parent, so children are not clipped to it.
        QCOMPARE(f.at(56, 66), QColor(0, 255, 0));
        QCOMPARE(f.at(63, 73), QColor(0, 255, 0));
        // A cycle away from layer 0 draws neither; buffers are never drawn.
        f("move", {"2", "3", "0", "0", "0"});
        QCOMPARE(f.at(52, 62), QColor(Qt::black));
        QCOMPARE(f.at(56, 66), QColor(Qt::black));
        // Layer 4, moved to the origin earlier, is still drawn.
        QCOMPARE(f.at(1, 1), QColor(0, 0, 255));
        f("size", {"-2", "10", "10"});
        f("move", {"-2", "0", "0", "0", "9"});
        QCOMPARE(f.at(1, 1), QColor(0, 0, 255));
        // Moving a buffer records no placement for it.
        QVERIFY(!f.viewer.display().placements().contains(-2));
        // Without any layer under layer 0 the canvas is the picture itself.
        const QImage alone = NRGuacViewer::composeLayers(f.viewer.display().canvas(), {}, {});
        // Equal cache keys show the canvas is returned without a copy.
        QCOMPARE(alone.cacheKey(), f.viewer.display().canvas().cacheKey());
    }

    void resetAndDispose()
    {
        Feed f;
        f("size", {"0", "20", "20"});
        f("size", {"2", "4", "4"});
        f("move", {"2", "0", "10", "10", "0"});
        f("rect", {"2", "0", "0", "4", "4"});
        // reset drops the layer's pixels but keeps its placement.
        f("reset", {"2"});
        QVERIFY(!f.viewer.display().layers().contains(2));
        QVERIFY(f.viewer.display().placements().contains(2));
        f("size", {"2", "4", "4"});
        f("cfill", {"14", "2", "255", "0", "0", "255"}); // the path survived the reset
        QCOMPARE(f.at(11, 11), QColor(255, 0, 0));
        f("dispose", {"2"});
        // dispose removes both the pixels and the placement, so the black canvas shows again.
        QCOMPARE(f.at(11, 11), QColor(Qt::black));
        QVERIFY(!f.viewer.display().placements().contains(2));
        f("rect", {"0", "0", "0", "5", "5"});
        f("cfill", {"14", "0", "255", "255", "255", "255"});
        f("reset", {"0"});
        // Resetting layer 0 clears it to black but keeps its 20 x 20 size.
        QCOMPARE(f.at(1, 1), QColor(Qt::black));
        QCOMPARE(f.viewer.canvasWidth(), 20);
    }

    void hostileStreams_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("side over 16384") << "side";
        QTest::newRow("over 512 MiB") << "total";
        QTest::newRow("rectangles") << "rects";
        QTest::newRow("streams") << "streams";
        QTest::newRow("stream bytes") << "streamBytes";
    }
    void hostileStreams()
    {
        QFETCH(QString, what);
        Feed f;
        if (what == QLatin1String("side")) {
            f("size", {"0", "16385", "10"});
            f("size", {"1", "10", "16385"});
            // Both sizes with a side of 16385 are refused: layer 0 stays 1 wide and layer 1 is
            // never created.
            QCOMPARE(f.viewer.canvasWidth(), 1);
            QVERIFY(!f.viewer.display().layers().contains(1));
        } else if (what == QLatin1String("total")) {
            f("size", {"0", "16384", "16384"});
            f("size", {"5", "16384", "8192"});
            QCOMPARE(f.viewer.canvasWidth(), 1);
            // Both large requests are refused, so neither layer 0 nor layer 5 changes.
            QVERIFY(!f.viewer.display().layers().contains(5));
        } else if (what == QLatin1String("rects")) {
            for (int i = 0; i < NRGuacDisplay::kMaxPendingRects + 5; ++i)
                f("rect", {"0", "0", "0", "1", "1"});
            // Rectangles beyond the cap are dropped, and the fill still empties the path.
            QCOMPARE(f.viewer.display().pendingRectCount(0), NRGuacDisplay::kMaxPendingRects);
            f("cfill", {"14", "0", "255", "0", "0", "255"});
            QCOMPARE(f.viewer.display().pendingRectCount(0), 0);
        } else if (what == QLatin1String("streams")) {
            for (int i = 0; i <= NRGuacDisplay::kMaxStreams; ++i)
                f("img", {QString::number(i), "14", "0", "image/png", "0", "0"});
            // Opening one stream more than the cap evicts the oldest, stream 0, and keeps the
            // newest.
            QCOMPARE(f.viewer.display().openStreamCount(), NRGuacDisplay::kMaxStreams);
            QVERIFY(!f.viewer.display().hasStream(0));
            QVERIFY(f.viewer.display().hasStream(NRGuacDisplay::kMaxStreams));
        } else {
            f("img", {"3", "14", "0", "image/png", "0", "0"});
            // 17 MiB of raw bytes become about 22.7 MiB of base64; one such chunk keeps the stream
            // open, and a second one closes it.
            const QString chunk = QString::fromLatin1(QByteArray(17 * 1024 * 1024, 'x').toBase64());
            f("blob", {"3", chunk});
            QVERIFY(f.viewer.display().hasStream(3));
            f("blob", {"3", chunk});
            QVERIFY(!f.viewer.display().hasStream(3));
        }
    }

    void paintsThroughTheGateway()
    {
        NRGuacPeer peer;
        // On failure, the gateway's output is shown as the failure message.
        QVERIFY2(peer.start(), qPrintable(peer.server.output()));
        const QByteArray png = encodePicture(solid(40, 40, QColor(0, 0, 255)), "PNG").toBase64();
        const QByteArray jpeg = encodePicture(solid(40, 40, QColor(255, 255, 255)), "JPEG").toBase64();
        const QByteArray webp = encodePicture(solid(40, 40, QColor(0, 255, 0)), "WEBP").toBase64();
        const auto text = [](const QString &op, const QStringList &args) {
            return QString::fromUtf8(Norvik::Network::encodeGuacInstruction(op, args));
        };
        QString stream = text("size", {"0", "200", "100"}) + text("rect", {"0", "0", "0", "40", "40"})
            + text("cfill", {"14", "0", "255", "0", "0", "255"});
        int index = 1;
        for (const auto &[picture, mime, x] : {std::tuple{png, QStringLiteral("image/png"), 50},
                                                std::tuple{jpeg, QStringLiteral("image/jpeg"), 100},
                                                std::tuple{webp, QStringLiteral("image/webp"), 150}}) {
            stream += text("img", {QString::number(index), "14", "0", mime, QString::number(x), "0"});
            // Blobs carry 64 base64 characters, a multiple of 4, so each piece decodes on its own.
            for (qsizetype at = 0; at < picture.size(); at += 64)
                stream += text("blob", {QString::number(index), QString::fromLatin1(picture.mid(at, 64))});
            stream += text("end", {QString::number(index)});
            ++index;
        }
        stream += text("sync", {"4242"});
        peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send(stream.toUtf8(), true, {100, 1000, 2001})}}});

        QQuickWindow window;
        // 36 rows for the toolbar plus the 200 rows of the viewer.
        window.resize(400, 236);
        NRGuacClient client;
        NRGuacViewer viewer(window.contentItem());
        viewer.setY(36); // below the window's toolbar
        viewer.setSize(QSizeF(400, 200));
        viewer.setClient(&client);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        client.connectToDevice(peer.server.baseUrl(), peer.token, peer.deviceId, QStringLiteral("vnc"), 200, 100, 96,
                               {}, {}, {}, {}, {}, {});
        // The client echoes the sync timestamp, so this reply shows that the whole script was
        // received.
        QTRY_VERIFY_WITH_TIMEOUT(peer.messages().contains(QStringLiteral("4.sync,4.4242;")), 20000);
        // Pixels can appear after the sync reply, so the window is polled until the red fill
        // shows; canvas (20, 20) doubles to (40, 40) below the toolbar.
        QTRY_VERIFY_WITH_TIMEOUT(near(window.grabWindow().pixelColor(40, 36 + 40), QColor(255, 0, 0)), 10000);
        const QImage shot = window.grabWindow();
        // The 200 x 100 canvas is stretched twice over the 400 x 200 item.
        QVERIFY(near(shot.pixelColor(140, 36 + 40), QColor(0, 0, 255)));
        QVERIFY(near(shot.pixelColor(240, 36 + 40), QColor(255, 255, 255), 12));
        QVERIFY(near(shot.pixelColor(340, 36 + 40), QColor(0, 255, 0), 12));
        QVERIFY(near(shot.pixelColor(40, 36 + 150), QColor(0, 0, 0)));
    }
};

// A full GUI application is created because this test opens a real window.
QTEST_MAIN(TestGuacDisplay)
#include "tst_guac_display.moc"

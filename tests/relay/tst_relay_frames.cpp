// The relay's own WebSocket frame reader and writer, byte for byte: client
// frames as a browser or QWebSocket sends them (masked, fragmented, control
// frames between fragments, cut at any byte), the refusals with their close
// codes, and the server frames it writes.
#include "NRRelayFrameReader.h"

#include <QIODevice>
#include <QTest>
#include <QtEndian>

using Norvik::Server::NRRelayFrameReader;
using Kind = NRRelayFrameReader::Kind;

namespace {

// A socket's read side: bytes arrive when fed, peek and read as on a socket.
class Feed : public QIODevice
{
public:
    // Opened read-only so reads succeed; writeData refuses every write with -1.
    Feed() { open(QIODevice::ReadOnly); }
    void feed(const QByteArray &bytes)
    {
        m_data.append(bytes);
        // Each feed signals readyRead, as new bytes on a real socket would.
        Q_EMIT readyRead();
    }
    bool isSequential() const override { return true; }
    // QIODevice keeps its own buffer of bytes it has already pulled through readData (for example
    // after a peek), so both are counted; zero here means the reader consumed every byte, which
    // wholeStreams checks.
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Hands out the oldest bytes first, at most maxSize of them; with nothing queued it
        // returns 0, which means no data yet rather than end of stream.
        const qint64 n = qMin(maxSize, qint64(m_data.size()));
        if (n > 0)
            memcpy(data, m_data.constData(), size_t(n));
        m_data.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// A client frame: masked unless `key` is empty.
QByteArray frame(int firstByte, const QByteArray &payload, const QByteArray &key = QByteArray("\x11\x22\x33\x44", 4),
                 qint64 claimedLength = -1)
{
    // The caller gives the whole first byte, FIN, reserved bits and opcode together: 0x82 is FIN
    // plus binary, 0x01 is text without FIN.
    QByteArray out(1, char(firstByte));
    // A claimedLength of zero or more replaces the payload's size in the header, so a header can
    // announce bytes that never follow.
    const quint64 length = claimedLength >= 0 ? quint64(claimedLength) : quint64(payload.size());
    const char maskBit = key.isEmpty() ? 0 : char(0x80);
    // Shortest length form: up to 125 fits the second byte; 126 writes 126 then two big-endian
    // bytes (126 gives fe 00 7e with the mask bit); 70001 needs 127 and eight bytes.
    if (length <= 125) {
        out.append(char(maskBit | char(length)));
    } else if (length <= 0xFFFF) {
        out.append(char(maskBit | 126));
        out.append(char(length >> 8)).append(char(length & 0xFF));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xFF));
    }
    out.append(key);
    QByteArray body = payload;
    // Each payload byte is XORed with key[i % 4]; with an empty key the loop does not run and the
    // payload goes out as given.
    for (qsizetype i = 0; i < body.size() && !key.isEmpty(); ++i)
        body[i] = char(body[i] ^ key[i % 4]);
    return out + body;
}

// Two big-endian code bytes then the reason: 4001 is 0x0FA1, so the payload starts 0f a1.
QByteArray closePayload(int code, const QByteArray &reason)
{
    QByteArray p(2, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(code), p.data());
    return p + reason;
}

// One item from the reader reduced to what the tests compare; code holds closeCode, which every
// non-close row expects to be 0.
struct Seen
{
    Kind kind;
    QByteArray payload;
    int code;
    bool operator==(const Seen &o) const { return kind == o.kind && payload == o.payload && code == o.code; }
};

// Drains every item complete so far; Kind::None means nothing more yet, and any partial frame
// stays inside the reader for the next call.
QList<Seen> readAll(NRRelayFrameReader &reader, Feed &feed)
{
    QList<Seen> seen;
    for (;;) {
        const auto item = reader.next(feed);
        if (item.kind == Kind::None)
            return seen;
        seen.append({item.kind, item.payload, item.closeCode});
    }
}

} // namespace

// Registered so QList<Seen> can be a QTest data column.
Q_DECLARE_METATYPE(Seen)

class TestRelayFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeStreams_data();
    void wholeStreams();
    void refusals_data();
    void refusals();
    void nothingAfterClose();
    void serverFrames_data();
    void serverFrames();
    void unmaskEveryLength();
};

void TestRelayFrames::wholeStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<Seen>>("expected");

    // 70001 is past 0xFFFF and takes the 64-bit form; 126 is the smallest length that needs the
    // 16-bit form.
    const QByteArray big(70001, '\x5a');
    const QByteArray mid(126, 'm');
    // Two-byte UTF-8 character; the fragmented row splits it between its first and last fragment.
    const QByteArray eAcute("\xc3\xa9");
    QTest::newRow("binary, 7-bit length") << frame(0x82, "abc") << QList<Seen>{{Kind::Binary, "abc", 0}};
    QTest::newRow("binary, 16-bit length") << frame(0x82, mid) << QList<Seen>{{Kind::Binary, mid, 0}};
    QTest::newRow("binary, 64-bit length") << frame(0x82, big) << QList<Seen>{{Kind::Binary, big, 0}};
    QTest::newRow("empty text") << frame(0x81, {}) << QList<Seen>{{Kind::Text, {}, 0}};
    QTest::newRow("unmasked frame") << frame(0x82, "plain", {}) << QList<Seen>{{Kind::Binary, "plain", 0}};
    // A character cut between two fragments is whole in the message.
    QTest::newRow("fragmented text with a ping between")
        << frame(0x01, "caf" + eAcute.left(1)) + frame(0x89, "are you there") + frame(0x80, eAcute.mid(1) + "!")
        << QList<Seen>{{Kind::Ping, "are you there", 0}, {Kind::Text, "caf" + eAcute + "!", 0}};
    // 0x02 starts a binary message, 0x00 continues it and 0x80 ends it.
    QTest::newRow("fragmented binary, three frames")
        << frame(0x02, "ab") + frame(0x00, "cd") + frame(0x80, "ef") << QList<Seen>{{Kind::Binary, "abcdef", 0}};
    QTest::newRow("pong") << frame(0x8A, "x") << QList<Seen>{{Kind::Pong, "x", 0}};
    QTest::newRow("close with code and reason")
        << frame(0x88, closePayload(4001, "bye")) << QList<Seen>{{Kind::Close, closePayload(4001, "bye"), 4001}};
    QTest::newRow("close without a code is normal") << frame(0x88, {}) << QList<Seen>{{Kind::Close, {}, 1000}};
}

// Fed whole and fed one byte at a time, a stream gives the same items, and
// nothing before its last byte is there.
void TestRelayFrames::wholeStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<Seen>, expected);

    {
        Feed feed;
        feed.feed(stream);
        NRRelayFrameReader reader;
        QCOMPARE(readAll(reader, feed), expected);
        QCOMPARE(feed.bytesAvailable(), 0);
    }
    Feed feed;
    NRRelayFrameReader reader;
    QList<Seen> seen;
    // One byte per feed, draining after each, so every cut point inside the stream is tried.
    for (qsizetype i = 0; i < stream.size(); ++i) {
        feed.feed(stream.mid(i, 1));
        seen += readAll(reader, feed);
        // All expected items already seen before the last byte means an item was returned before
        // its frame was complete.
        if (i + 1 < stream.size() && seen.size() == expected.size())
            QFAIL("the last item came before the last byte");
    }
    QCOMPARE(seen, expected);
}

void TestRelayFrames::refusals_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("code");

    // 0xC2 is FIN, a reserved bit and the binary opcode.
    QTest::newRow("reserved bit set") << frame(0xC2, "x") << 1002;
    QTest::newRow("reserved data opcode") << frame(0x83, "x") << 1002;
    QTest::newRow("reserved control opcode") << frame(0x8B, "x") << 1002;
    QTest::newRow("continuation with nothing to continue") << frame(0x80, "x") << 1002;
    QTest::newRow("new message inside a fragmented one") << frame(0x01, "a") + frame(0x81, "b") << 1002;
    // 0x09 is a ping without FIN.
    QTest::newRow("fragmented control frame") << frame(0x09, "x") << 1002;
    QTest::newRow("control frame over 125 bytes") << frame(0x89, QByteArray(126, 'p')) << 1002;
    // A single byte cannot hold the two-byte close code.
    QTest::newRow("close frame of one byte") << frame(0x88, "\x03") << 1002;
    QTest::newRow("close code 1005 on the wire") << frame(0x88, closePayload(1005, {})) << 1002;
    QTest::newRow("close code 999") << frame(0x88, closePayload(999, {})) << 1002;
    QTest::newRow("close reason not UTF-8") << frame(0x88, closePayload(1000, "\xff")) << 1007;
    QTest::newRow("text not UTF-8") << frame(0x81, "ab\xc3") << 1007;
    QTest::newRow("text cut inside a character") << frame(0x01, "\xe4\xb8") + frame(0x80, "x") << 1007;
    // Refused on the header alone: the body is never waited for.
    QTest::newRow("length over the limit") << frame(0x82, {}, QByteArray("\1\2\3\4", 4), 1025) << 1009;
    // ~0ULL >> 1 is 2^63 - 1, the largest length a qint64 can claim.
    QTest::newRow("length near 2^64") << frame(0x82, {}, QByteArray("\1\2\3\4", 4), qint64(~0ULL >> 1)) << 1009;
    // Each fragment is 600 bytes, under 1024, but together they make 1200.
    QTest::newRow("fragments over the limit together")
        << frame(0x02, QByteArray(600, 'a')) + frame(0x80, {}, QByteArray("\1\2\3\4", 4), 600) << 1009;
}

void TestRelayFrames::refusals()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, code);
    Feed feed;
    feed.feed(stream);
    NRRelayFrameReader reader(1024);
    const auto item = reader.next(feed);
    QCOMPARE(item.kind, Kind::Error);
    QCOMPARE(item.closeCode, code);
    // Every refusal carries a reason besides its code.
    QVERIFY(!item.reason.isEmpty());
    feed.feed(frame(0x82, "after"));
    // After an error the reader returns nothing more, even for a valid frame.
    QCOMPARE(reader.next(feed).kind, Kind::None);
}

void TestRelayFrames::nothingAfterClose()
{
    Feed feed;
    feed.feed(frame(0x88, closePayload(1000, {})) + frame(0x82, "late"));
    NRRelayFrameReader reader;
    QCOMPARE(reader.next(feed).kind, Kind::Close);
    // The binary frame after the close is never returned.
    QCOMPARE(reader.next(feed).kind, Kind::None);
}

void TestRelayFrames::serverFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");
    // Server headers never set the mask bit: 0x82 then a length of 0.
    QTest::newRow("binary 0") << int(Kind::Binary) << 0 << QByteArray::fromHex("8200");
    QTest::newRow("text 125") << int(Kind::Text) << 125 << QByteArray::fromHex("817d");
    QTest::newRow("binary 126") << int(Kind::Binary) << 126 << QByteArray::fromHex("827e007e");
    // 65535 is the largest length of the 16-bit form, ff ff.
    QTest::newRow("binary 65535") << int(Kind::Binary) << 65535 << QByteArray::fromHex("827effff");
    // 65536 needs the 64-bit form: 7f then eight big-endian bytes holding 0x10000.
    QTest::newRow("binary 65536") << int(Kind::Binary) << 65536 << QByteArray::fromHex("827f0000000000010000");
    QTest::newRow("pong 3") << int(Kind::Pong) << 3 << QByteArray::fromHex("8a03");
}

// Unmasked, final, the shortest length form; and read back unchanged.
void TestRelayFrames::serverFrames()
{
    QFETCH(int, kind);
    QFETCH(int, length);
    QFETCH(QByteArray, header);
    const QByteArray payload(length, 'q');
    QByteArray out("before");
    // appendFrame adds to what the buffer already holds; the "before" prefix checks that nothing
    // is overwritten.
    NRRelayFrameReader::appendFrame(out, Kind(kind), payload);
    QCOMPARE(out, "before" + header + payload);

    Feed feed;
    // mid(6) drops the six bytes of "before", leaving only the frame.
    feed.feed(out.mid(6));
    NRRelayFrameReader reader;
    const auto item = reader.next(feed);
    QCOMPARE(item.kind, Kind(kind));
    QCOMPARE(item.payload, payload);
}

void TestRelayFrames::unmaskEveryLength()
{
    const uchar key[4] = {0xA1, 0x02, 0x7F, 0xFE};
    // Sizes 0 to 41 cover each remainder of the length modulo 4 several times over.
    for (int size = 0; size <= 41; ++size) {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 37 + 5);
        QByteArray expected = data;
        // The expected bytes are XORed one at a time with key[i % 4], independently of unmask.
        for (int i = 0; i < size; ++i)
            expected[i] = char(expected[i] ^ key[i % 4]);
        NRRelayFrameReader::unmask(data.data(), data.size(), key);
        QCOMPARE(data, expected);
    }
}

QTEST_GUILESS_MAIN(TestRelayFrames)
#include "tst_relay_frames.moc"

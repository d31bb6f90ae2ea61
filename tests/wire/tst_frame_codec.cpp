// Session frames, input records and AES-256-GCM sealing: byte-exact layouts,
// the rejection rules of the decoders and tamper detection of sealed frames;
// the SHA-256 that file chunks are checked with.
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRSha256.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

using namespace Norvik::Network;

namespace {

// Lets vectors be written in readable groups: spaces are dropped before QByteArray::fromHex, so
// "0c 00000007" and "0c00000007" give the same five bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds a fixed 32-byte AES-256 key with bytes 0xA0 through 0xBF. Every call returns equal bytes,
// so a test can build it anew for sealing and again for opening.
QByteArray testKey()
{
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<char>(0xA0 + i);
    return key;
}

// What a reader does with a frame whose sealed bit is set: header-bound types
// authenticate the 18 header bytes as received, pictures nothing.
std::optional<QByteArray> openFrame(const QByteArray &wire, const QByteArray &key, bool headerBound)
{
    const auto frame = NRFrameCodec::decodeFrame(wire);
    // An undecodable frame or one without the sealed bit gives nullopt. A flipped length field or
    // a cleared flag therefore fails here, before any tag is checked.
    if (!frame || !(frame->flags & quint8(NRFrameFlags::Sealed)))
        return std::nullopt;
    // The 18 header bytes are taken from the wire as received, not re-encoded. A change to
    // reserved bytes, which decodeFrame ignores, therefore still breaks the tag of a header-bound
    // frame.
    return NRAesGcm::openSealedPayload(key, frame->payload,
                                       headerBound ? wire.left(NRFrameCodec::kHeaderSize) : QByteArray());
}

} // namespace

// Each private slot is one Qt Test case. A slot with a _data twin runs once for each row that the
// twin adds.
class TestFrameCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the 18-byte big-endian header: type in 1 byte; sequence, timestamp and payload length
    // in 4 bytes each; flags in 1 byte; then 4 reserved zero bytes. payloadLength is written as
    // given, with no payload to check it against.
    void headerLayout()
    {
        NRFrameHeader header;
        header.type = 16;
        header.sequence = 0x01020304;
        header.timestamp = 0xA0B0C0D0;
        header.payloadLength = 0x10;
        header.flags = 0x03;
        QCOMPARE(NRFrameCodec::encodeHeader(header), hex("10 01020304 a0b0c0d0 00000010 03 00000000"));
    }

    void encodeFrameVector()
    {
        std::atomic<quint32> counter{7};
        // encodeFrame stamps the counter's current value and then increments it. Counter 7 gives
        // sequence 00000007 and leaves 8. The payload length 3 follows timestamp 5, and flags 0x01
        // sit just before the reserved zeros.
        const QByteArray frame = NRFrameCodec::encodeFrame(counter, 12, "abc", 0x01, 5);
        QCOMPARE(frame, hex("0c 00000007 00000005 00000003 01 00000000 616263"));
        QCOMPARE(counter.load(), 8u);
    }

    void sequenceNumbers()
    {
        std::atomic<quint32> counter{0};
        const auto a = NRFrameCodec::decodeFrame(NRFrameCodec::encodeFrame(counter, 0, "x"));
        const auto b = NRFrameCodec::decodeFrame(NRFrameCodec::encodeFrame(counter, 0, "y"));
        QCOMPARE(a->sequence, 0u);
        QCOMPARE(b->sequence, 1u);

        // At 4294967295 the next increment wraps to 0 instead of failing, so sequence numbers roll
        // over without error.
        counter = 4294967295u;
        const auto last = NRFrameCodec::decodeFrame(NRFrameCodec::encodeFrame(counter, 0, {}));
        const auto wrapped = NRFrameCodec::decodeFrame(NRFrameCodec::encodeFrame(counter, 0, {}));
        QCOMPARE(last->sequence, 4294967295u);
        QCOMPARE(wrapped->sequence, 0u);
    }

    void sharedCounterAcrossThreads()
    {
        // Producers on the capture thread and the GUI thread may share one
        // counter; no two frames may carry the same number.
        std::atomic<quint32> counter{0};
        // 4 threads times 5000 frames is 20000 numbers. A set of exactly that size proves that no
        // number was handed out twice.
        constexpr int kThreads = 4;
        constexpr int kPerThread = 5000;
        QList<QList<quint32>> seen(kThreads);
        QList<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread appends only to its own list seen[t], so the lists need no lock; only
            // the counter is shared.
            threads.append(QThread::create([&, t] {
                for (int i = 0; i < kPerThread; ++i)
                    seen[t].append(NRFrameCodec::decodeFrame(NRFrameCodec::encodeFrame(counter, 16, "p"))->sequence);
            }));
            threads.last()->start();
        }
        QSet<quint32> all;
        for (int t = 0; t < kThreads; ++t) {
            // Waiting comes before reading seen[t] and before delete, since deleting a QThread
            // that is still running is not allowed.
            threads[t]->wait();
            delete threads[t];
            for (quint32 s : std::as_const(seen[t]))
                all.insert(s);
        }
        QCOMPARE(all.size(), kThreads * kPerThread);
        QCOMPARE(counter.load(), quint32(kThreads * kPerThread));
    }

    // In the length-near-2^32 row, 18 + 0xFFFFFFFF computed in 32 bits is 17. That is under the 21
    // bytes present, so a wrapping bounds check would wrongly accept the frame.
    void decodeFrame_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");

        // This header names type 1, sequence 9 and a 100-byte payload (0x64). It probes the length
        // check one byte either side of the exact size.
        const QByteArray header100 = hex("01 00000009 00000000 00000064 00 00000000");
        // One byte under the 18-byte header is refused, even though all the bytes are zero.
        QTest::newRow("17 bytes") << QByteArray(17, '\0') << false << 0 << QByteArray();
        QTest::newRow("empty payload") << hex("0c 00000001 00000000 00000000 00 00000000") << true << 12
                                       << QByteArray();
        QTest::newRow("one byte short") << header100 + QByteArray(99, 'a') << false << 0 << QByteArray();
        QTest::newRow("exact") << header100 + QByteArray(100, 'a') << true << 1 << QByteArray(100, 'a');
        QTest::newRow("trailing bytes ignored") << header100 + QByteArray(100, 'a') + "Z" << true << 1
                                                << QByteArray(100, 'a');
        // Type 200 is returned as is, so the decoder does not limit types to known values.
        QTest::newRow("unknown type") << hex("c8 00000000 00000000 00000001 ff 00000000 42") << true << 200
                                      << QByteArray("B");
        // 18 + 0xFFFFFFFF must not wrap to a small number.
        QTest::newRow("length near 2^32") << hex("00 00000000 00000000 ffffffff 00 00000000") + "abc" << false << 0
                                          << QByteArray();
        // 0x80000000 would be negative as a signed 32-bit length. With no payload bytes present at
        // all, the frame must still be refused.
        QTest::newRow("length top bit") << hex("00 00000000 00000000 80000000 00 00000000") << false << 0
                                        << QByteArray();
        // The reserved field holds deadbeef here, yet the frame decodes, so the reserved bytes are
        // never checked.
        QTest::newRow("reserved bytes ignored") << hex("09 00000000 00000000 00000001 00 deadbeef 41") << true << 9
                                                << QByteArray("A");
    }

    void decodeFrame()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, valid);
        const auto frame = NRFrameCodec::decodeFrame(wire);
        QCOMPARE(frame.has_value(), valid);
        // Rejected rows carry placeholder columns, so those columns are not fetched.
        if (!valid)
            return;
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QCOMPARE(int(frame->type), type);
        QCOMPARE(frame->payload, payload);
        // payloadLength must match the bytes actually returned. In the trailing-bytes row, the
        // extra "Z" is cut from the payload.
        QCOMPARE(frame->payloadLength, quint32(payload.size()));
    }

    void decodeFrameFields()
    {
        // Flags 0xFD come back unmasked, so the decoder keeps bits it gives no meaning to.
        // Sequence 0xFFFFFFFE exercises the top byte of a big-endian field.
        const auto frame = NRFrameCodec::decodeFrame(hex("03 fffffffe 12345678 00000002 fd 00000000 aabb"));
        QVERIFY(frame);
        QCOMPARE(frame->type, quint8(3));
        QCOMPARE(frame->sequence, 0xFFFFFFFEu);
        QCOMPARE(frame->timestamp, 0x12345678u);
        QCOMPARE(frame->flags, quint8(0xFD));
    }

    void encodeOrSealWithoutKeyIsPlain()
    {
        std::atomic<quint32> a{41};
        std::atomic<quint32> b{41};
        // An empty key makes encodeOrSealFrame produce the same bytes as encodeFrame. Both
        // counters start at 41 and must advance by the same one step.
        QCOMPARE(NRFrameCodec::encodeOrSealFrame(a, 17, "clip", {}, 0, 0), NRFrameCodec::encodeFrame(b, 17, "clip", 0, 0));
        QCOMPARE(a.load(), b.load());
    }

    void inputRecords()
    {
        NRKeyInput key{0x01000001, 1, 0x03};
        // A key record is a 4-byte big-endian key code, then the state byte and the modifiers
        // byte, 6 bytes in all.
        QCOMPARE(NRFrameCodec::encodeKeyInput(key), hex("01000001 01 03"));
        NRMouseInput mouse{0.5f, 0.25f, 1, 2};
        // Mouse coordinates go out as big-endian IEEE-754 floats: 0.5 is 3f000000 and 0.25 is
        // 3e800000. The button and action bytes follow, 10 bytes in all.
        QCOMPARE(NRFrameCodec::encodeMouseInput(mouse), hex("3f000000 3e800000 01 02"));

        // Extra bytes after the 6-byte record (ffff) are ignored, while a 5-byte input is refused.
        const auto k = NRFrameCodec::decodeKeyInput(hex("0100 0020 00 0f ffff"));
        QVERIFY(k);
        QCOMPARE(k->keyCode, 0x01000020u);
        QCOMPARE(k->state, quint8(0));
        QCOMPARE(k->modifiers, quint8(0x0F));
        QVERIFY(!NRFrameCodec::decodeKeyInput(hex("0100000100")));

        // bf800000 is -1.0 and 40400000 is 3.0. The trailing 99 is ignored, while 9 bytes, one
        // short of the record, are refused.
        const auto m = NRFrameCodec::decodeMouseInput(hex("bf800000 40400000 00 03 99"));
        QVERIFY(m);
        QCOMPARE(m->x, -1.0f);
        QCOMPARE(m->y, 3.0f);
        QCOMPARE(m->button, quint8(0));
        QCOMPARE(m->action, quint8(3));
        QVERIFY(!NRFrameCodec::decodeMouseInput(hex("3f000000 3e800000 01")));
    }

    // NIST GCM test case 16 (AES-256, 60-byte plaintext, 20-byte AAD).
    void aesKnownAnswer()
    {
        const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray iv = hex("cafebabefacedbaddecaf888");
        const QByteArray plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
        const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
        // encryptWithIv takes the IV instead of drawing one, so the output can be compared byte
        // for byte with a fixed vector.
        const auto sealed = NRAesGcm::encryptWithIv(key, plain, iv, aad);
        QVERIFY(sealed);
        QCOMPARE(sealed->iv, iv);
        QCOMPARE(sealed->ciphertext, hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"));
        QCOMPARE(sealed->tag, hex("76fc6ece0f4e1768cddf8853bb2d551b"));
        // value_or("x") turns a failed decrypt into a plain mismatch instead of a dereference of
        // an empty optional.
        QCOMPARE(NRAesGcm::decrypt(key, *sealed, aad).value_or("x"), plain);
        // Dropping one byte of associated data, or leaving it out entirely, breaks the tag. The
        // AAD is therefore authenticated along with the ciphertext.
        QVERIFY(!NRAesGcm::decrypt(key, *sealed, aad.left(19)));
        QVERIFY(!NRAesGcm::decrypt(key, *sealed, {}));
    }

    // FIPS 180-2 vectors, each added whole and in pieces that straddle the
    // 64-byte block; the digest stays fixed once taken.
    void sha256KnownAnswer_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("empty") << QByteArray()
                               << hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                     << hex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }

    void sha256KnownAnswer()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        QCOMPARE(NRSha256::hash(input), digest);
        // Piece sizes 1, 63, 65 and 65536 put block boundaries both inside and across addData
        // calls. The last slice is cut to what is left, and empty input makes no addData call at
        // all.
        for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(65), qsizetype(65536)}) {
            NRSha256 h;
            for (qsizetype at = 0; at < input.size(); at += piece)
                h.addData(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
            QCOMPARE(h.result(), digest);
            // Data added after result() must not change a later result(), since the digest stays
            // fixed once taken.
            h.addData("more");
            QCOMPARE(h.result(), digest);
        }
    }

    // Odd lengths of random bytes agree with Qt's own digest.
    void sha256AgreesWithQt()
    {
        // The fixed seed 40 makes the random bytes the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator gen(40);
        QByteArray data(3 * 65536 + 77, Qt::Uninitialized);
        for (char &c : data)
            c = char(gen.bounded(256));
        // Lengths 0 and 55 fit the padding into the last block, while 56 and 64 force an extra
        // padding block. 65537 spans many blocks, and the full 196685 bytes end 13 bytes into a
        // block.
        for (const qsizetype length : {qsizetype(0), qsizetype(55), qsizetype(56), qsizetype(64), qsizetype(65537), data.size()}) {
            const QByteArrayView part = QByteArrayView(data).first(length);
            QCOMPARE(NRSha256::hash(part), QCryptographicHash::hash(part, QCryptographicHash::Sha256));
        }
    }

    void makeIv()
    {
        const QByteArray a = NRAesGcm::makeIv(0x01020304);
        const QByteArray b = NRAesGcm::makeIv(0x01020304);
        QCOMPARE(a.size(), 12);
        QCOMPARE(a.left(4), hex("01020304"));
        QCOMPARE(b.left(4), hex("01020304"));
        // Both IVs share the counter's 4-byte big-endian prefix, but they must differ in the
        // remaining 8 bytes, which the counter does not set.
        QVERIFY(a.mid(4) != b.mid(4));
    }

    void nonceAfterFork()
    {
        // A forked child must not hand out the nonce bytes its parent hands
        // out next, or a shared key would see a repeated nonce.
        NRAesGcm::makeIv(1);
        // The makeIv call just above runs before fork, so whatever state it sets up is already
        // present when the process is copied. The pipe carries the child's IV back to the parent.
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child leaves with _exit, so it skips exit handlers and test cleanup that belong
            // to the parent. Its exit status only reports whether all 12 bytes were written.
            const QByteArray iv = NRAesGcm::makeIv(1);
            const ssize_t written = ::write(fds[1], iv.constData(), iv.size());
            ::_exit(written == iv.size() ? 0 : 1);
        }
        const QByteArray parentIv = NRAesGcm::makeIv(1);
        QByteArray childIv(12, '\0');
        // read blocks until the child has written, so the comparison below always sees the child's
        // IV.
        QCOMPARE(::read(fds[0], childIv.data(), 12), ssize_t(12));
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ::close(fds[1]);
        // Both processes share the same counter prefix, so only the 8-byte random tail can tell
        // the two nonces apart.
        QCOMPARE(childIv.left(4), parentIv.left(4));
        QVERIFY(childIv.mid(4) != parentIv.mid(4));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("aad");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("empty with aad") << QByteArray() << QByteArray("header");
        QTest::newRow("one byte") << QByteArray("z") << QByteArray();
        // 18 bytes of AAD match the size of a frame header, and 64 KiB checks a large payload.
        QTest::newRow("64 KiB") << QByteArray(65536, '\x5a') << QByteArray(18, '\x01');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, aad);
        // Counter 99 only sets the IV prefix. The size checks show the layout: a 12-byte IV,
        // ciphertext exactly as long as the plaintext, and a 16-byte tag.
        const auto sealed = NRAesGcm::encrypt(testKey(), plain, 99, aad);
        QVERIFY(sealed);
        QCOMPARE(sealed->iv.size(), 12);
        QCOMPARE(sealed->ciphertext.size(), plain.size());
        QCOMPARE(sealed->tag.size(), 16);
        const auto opened = NRAesGcm::decrypt(testKey(), *sealed, aad);
        QVERIFY(opened);
        QCOMPARE(*opened, plain);
        // openSealedPayload expects the three parts joined in this order, with the IV first and
        // the tag last.
        QCOMPARE(NRAesGcm::openSealedPayload(testKey(), sealed->iv + sealed->ciphertext + sealed->tag, aad).value_or("x"),
                 plain);
    }

    void wrongSizes_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("ivSize");
        QTest::addColumn<int>("tagSize");
        QTest::newRow("key 0") << 0 << 12 << 16;
        QTest::newRow("key 31") << 31 << 12 << 16;
        QTest::newRow("key 33") << 33 << 12 << 16;
        QTest::newRow("iv 11") << 32 << 11 << 16;
        QTest::newRow("iv 13") << 32 << 13 << 16;
        QTest::newRow("tag 15") << 32 << 12 << 15;
        QTest::newRow("tag 17") << 32 << 12 << 17;
    }

    void wrongSizes()
    {
        QFETCH(int, keySize);
        QFETCH(int, ivSize);
        QFETCH(int, tagSize);
        // leftJustified with truncation set cuts the key down or pads it with 0x01 bytes to
        // keySize. Rows with keySize 32 keep the valid key and spoil only the IV or the tag.
        const QByteArray key = testKey().leftJustified(keySize, '\x01', true);
        // Sealing always uses the valid key, so only the decrypt calls below see the wrong sizes.
        auto sealed = NRAesGcm::encrypt(testKey(), "payload", 1);
        QVERIFY(sealed);
        sealed->iv = sealed->iv.leftJustified(ivSize, '\0', true);
        sealed->tag = sealed->tag.leftJustified(tagSize, '\0', true);
        QVERIFY(!NRAesGcm::decrypt(key, *sealed));
        QVERIFY(!NRAesGcm::decryptParts(key, *sealed));
        if (keySize != 32) {
            QVERIFY(!NRAesGcm::encrypt(key, "payload", 1));
            QVERIFY(!NRAesGcm::encryptWithIv(key, "payload", NRAesGcm::makeIv(1)));
            std::atomic<quint32> counter{0};
            QVERIFY(NRFrameCodec::sealFrame(counter, 16, "payload", key).isEmpty());
            // sealFrame returns an empty array for every bad key. The counter has advanced to 1
            // for a 31- or 33-byte key, but an empty key leaves it at 0.
            QCOMPARE(counter.load(), keySize == 0 ? 0u : 1u);
        }
        // An IV of any length other than 12 is refused, even with a valid key.
        if (ivSize != 12)
            QVERIFY(!NRAesGcm::encryptWithIv(testKey(), "payload", QByteArray(ivSize, '\0')));
    }

    void sealedFrameLayout_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("input record") << QByteArray("\x01\x01\x00\x00\x01\x00\x00", 7);
        QTest::newRow("4 KiB") << QByteArray(4096, 'c');
    }

    void sealedFrameLayout()
    {
        QFETCH(QByteArray, plain);
        std::atomic<quint32> counter{0x0A0B0C0D};
        // Flags 0x01 come out as 0x03, since sealing adds the 0x02 bit. The wire is plain + 46
        // bytes: 18 header, 12 IV and 16 tag. payloadLength counts the 28 bytes of IV and tag as
        // well.
        const QByteArray wire = NRFrameCodec::encodeOrSealFrame(counter, 16, plain, testKey(), 0x01, 77);
        QCOMPARE(wire.size(), plain.size() + 46);
        QCOMPARE(counter.load(), 0x0A0B0C0Eu);
        const auto frame = NRFrameCodec::decodeFrame(wire);
        QVERIFY(frame);
        QCOMPARE(frame->type, quint8(16));
        QCOMPARE(frame->sequence, 0x0A0B0C0Du);
        QCOMPARE(frame->timestamp, 77u);
        QCOMPARE(frame->flags, quint8(0x03));
        QCOMPARE(frame->payloadLength, quint32(plain.size() + 28));
        // Nonce counter = the frame's sequence number.
        QCOMPARE(wire.mid(18, 4), wire.mid(1, 4));
        // Bytes 14 to 17 are the reserved field and stay zero in a sealed frame.
        QCOMPARE(wire.mid(14, 4), QByteArray(4, '\0'));
        // Ciphertext starts at byte 30 (18 header + 12 IV) and must differ from the plaintext. The
        // empty row has nothing to compare.
        QVERIFY(!plain.isEmpty() ? wire.mid(30, plain.size()) != plain : true);
        QCOMPARE(openFrame(wire, testKey(), true).value_or("x"), plain);
        // The header is bound: opening without it fails.
        QVERIFY(!openFrame(wire, testKey(), false));
    }

    void everyBitOfSealedFrameIsBound()
    {
        std::atomic<quint32> counter{5};
        // The 27-byte text gives a 73-byte wire, so the loop below tries 584 single-bit flips.
        const QByteArray wire = NRFrameCodec::sealFrame(counter, 9, "{\"type\":\"CHAT\",\"text\":\"hi\"}", testKey());
        QVERIFY(openFrame(wire, testKey(), true));
        // Header (reserved bytes included), nonce, ciphertext and tag: any
        // flipped bit is caught. Flips of the length field or sealed flag are
        // caught by the decoder or the flag test instead of the tag.
        for (int i = 0; i < wire.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                // Each flip starts from an unchanged copy, so exactly one bit differs in each
                // attempt.
                QByteArray bad = wire;
                bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
                if (openFrame(bad, testKey(), true))
                    QFAIL(qPrintable(QStringLiteral("flip at byte %1 bit %2 opened").arg(i).arg(bit)));
            }
        }
        QByteArray otherKey = testKey();
        // A key that differs only in its first byte must also fail to open the frame.
        otherKey[0] = 0;
        QVERIFY(!openFrame(wire, otherKey, true));
    }

    void pictureSealing()
    {
        // Pictures: sealed before framing with the counter's current value and
        // no associated data, so the header is not bound.
        std::atomic<quint32> counter{300};
        const QByteArray picture(1000, 'j');
        // encrypt only reads the counter; it does not advance it. encodeFrame then uses the same
        // value 300 as the sequence, so the nonce prefix matches the header. Flags 0x03 are set by
        // hand, because encodeFrame does not seal.
        const auto sealed = NRAesGcm::encrypt(testKey(), picture, counter.load());
        QVERIFY(sealed);
        QByteArray wire = NRFrameCodec::encodeFrame(counter, 0, sealed->iv + sealed->ciphertext + sealed->tag, 0x03, 1234);
        QCOMPARE(wire.mid(18, 4), wire.mid(1, 4));
        QCOMPARE(openFrame(wire, testKey(), false).value_or("x"), picture);
        // Byte 15 lies in the reserved field. With no header as associated data, the change goes
        // unnoticed and the picture still opens.
        wire[15] = 0x7F; // reserved byte
        QCOMPARE(openFrame(wire, testKey(), false).value_or("x"), picture);
        // The last wire byte belongs to the tag, so flipping its top bit must make opening fail.
        wire[wire.size() - 1] = static_cast<char>(wire[wire.size() - 1] ^ 0x80);
        QVERIFY(!openFrame(wire, testKey(), false));
    }

    void shortSealedPayload()
    {
        // 27 bytes is one short of the 28-byte minimum: a 12-byte IV plus a 16-byte tag.
        QVERIFY(!NRAesGcm::openSealedPayload(testKey(), QByteArray(27, '\0')));
        QVERIFY(!NRAesGcm::openSealedPayload(testKey(), QByteArray()));
        // 28 zero bytes are well-formed but do not authenticate.
        QVERIFY(!NRAesGcm::openSealedPayload(testKey(), QByteArray(28, '\0')));
    }

    void nonceDiffersForSameSequence()
    {
        std::atomic<quint32> a{10};
        std::atomic<quint32> b{10};
        const QByteArray first = NRFrameCodec::sealFrame(a, 17, "same", testKey());
        const QByteArray second = NRFrameCodec::sealFrame(b, 17, "same", testKey());
        // Equal starting counters give equal headers and equal nonce prefixes in bytes 0 to 21.
        // Bytes 22 to 29 are the random part of the nonce and must differ, which changes
        // everything from byte 30 on.
        QCOMPARE(first.left(22), second.left(22));
        QVERIFY(first.mid(22, 8) != second.mid(22, 8));
        QVERIFY(first.mid(30) != second.mid(30));
    }
};

// Builds main around a Qt application without a GUI and runs every slot of TestFrameCodec.
QTEST_GUILESS_MAIN(TestFrameCodec)
#include "tst_frame_codec.moc"

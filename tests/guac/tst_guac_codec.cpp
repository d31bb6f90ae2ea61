// The gateway instruction format: encoding, incremental parsing, limits.
#include "Norvik/Network/NRGuacInstruction.h"
#include "Norvik/Network/NRGuacInstructionParser.h"

#include <QTest>

using Norvik::Network::encodeGuacInstruction;
using Norvik::Network::NRGuacInstruction;
using Norvik::Network::NRGuacInstructionParser;

namespace {

// Calls next() until it yields nothing, so the result stops at the first unfinished instruction or
// at the point where the parser became malformed; it never clears either state.
QList<NRGuacInstruction> drain(NRGuacInstructionParser &parser)
{
    QList<NRGuacInstruction> out;
    while (auto instr = parser.next())
        out.append(*instr);
    return out;
}

// "opcode|arg|arg" as an expected instruction.
NRGuacInstruction instr(const QString &opcode, const QStringList &args = {})
{
    // Brace-initialises the opcode and argument list, so the rows below can compare whole
    // instructions with ==.
    return {opcode, args};
}

const QString kOutsideBmp = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units

} // namespace

class TestGuacCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesOneAppend_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QList<NRGuacInstruction>>("expected");
        QTest::addColumn<bool>("malformed");

        using L = QList<NRGuacInstruction>;
        // Each row gives the bytes handed to one append(), the instructions that must come out,
        // and whether the parser must end up malformed.
        QTest::newRow("nop") << QByteArray("3.nop;") << L{instr("nop")} << false;
        QTest::newRow("empty opcode") << QByteArray("0.;") << L{instr("")} << false;
        // A length with no digits reads as zero, so ".;" is an empty opcode rather than an error.
        QTest::newRow("no digits") << QByteArray(".;") << L{instr("")} << false;
        QTest::newRow("key") << QByteArray("3.key,5.65307,1.1;") << L{instr("key", {"65307", "1"})} << false;
        QTest::newRow("empty arg") << QByteArray("4.sync,0.;") << L{instr("sync", {""})} << false;
        QTest::newRow("two") << QByteArray("3.nop;4.sync,3.123;") << L{instr("nop"), instr("sync", {"123"})} << false;
        QTest::newRow("e acute") << QByteArray("1.\xC3\xA9;") << L{instr(QString::fromUtf8("\xC3\xA9"))} << false;
        // This character has a length of 2 as the encoder writes it (two UTF-16 units, four
        // bytes); the next row shows that a count of 1 still yields the whole character rather
        // than half of it.
        QTest::newRow("outside BMP len 2") << QByteArray("2.\xF0\x9F\x98\x80;") << L{instr(kOutsideBmp)} << false;
        QTest::newRow("outside BMP len 1") << QByteArray("1.\xF0\x9F\x98\x80;") << L{instr(kOutsideBmp)} << false;
        // The value is taken by its declared length, so ',' and ';' inside those five characters
        // are not read as delimiters.
        QTest::newRow("delimiters in value") << QByteArray("5.a,b;c;") << L{instr("a,b;c")} << false;
        // A length too large for the parser's integer is read as zero instead of failing, so this
        // becomes an empty opcode.
        QTest::newRow("length overflow reads 0") << QByteArray("99999999999.;") << L{instr("")} << false;
        QTest::newRow("bad length") << QByteArray("x.nop;") << L{} << true;
        QTest::newRow("bad terminator") << QByteArray("3.nop!") << L{} << true;
        // 0x80 and 0xF8 cannot start a UTF-8 sequence, so either one makes the stream malformed.
        QTest::newRow("bad lead byte") << QByteArray("1.\x80;") << L{} << true;
        QTest::newRow("bad lead byte F8") << QByteArray("1.\xF8\x80\x80\x80\x80;") << L{} << true;
        // The instruction before the '!' is still delivered, but once malformed the parser yields
        // nothing more, not even the valid "3.nop;" after it.
        QTest::newRow("good then bad") << QByteArray("3.nop;3.nop!3.nop;") << L{instr("nop")} << true;
        // Unfinished input yields no instruction and is not an error; this holds even when it ends
        // inside a multibyte character.
        QTest::newRow("incomplete") << QByteArray("4.sy") << L{} << false;
        QTest::newRow("incomplete after value") << QByteArray("3.nop") << L{} << false;
        QTest::newRow("incomplete multibyte") << QByteArray("1.\xE2\x82") << L{} << false;
    }
    void parsesOneAppend()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QList<NRGuacInstruction>, expected);
        QFETCH(bool, malformed);
        NRGuacInstructionParser parser;
        parser.append(wire);
        QCOMPARE(drain(parser), expected);
        QCOMPARE(parser.isMalformed(), malformed);
        // After draining, a further next() must still return nothing; this also checks that the
        // malformed state persists.
        QVERIFY(!parser.next());
    }

    void positionStaysAtInstructionStart()
    {
        NRGuacInstructionParser parser;
        parser.append("3.nop;4.sy");
        QCOMPARE(drain(parser).size(), 1);
        // "3.nop;" is 6 bytes, so the read position rests at the start of the unfinished "4.sy",
        // not inside it.
        QCOMPARE(parser.readPosition(), 6);
        QVERIFY(!parser.next());
        QCOMPARE(parser.readPosition(), 6);
        parser.append("nc,3.123;");
        QCOMPARE(drain(parser), (QList<NRGuacInstruction>{instr("sync", {"123"})}));
        // 10 bytes plus the 9 appended make 19, and the position equals that total, so this small
        // buffer was not compacted.
        QCOMPARE(parser.readPosition(), 19);
    }

    // The stream holds multibyte opcodes and arguments, including a surrogate pair, so some cut
    // points fall inside UTF-8 sequences and inside length prefixes.
    void everySplitGivesTheSameInstructions()
    {
        const QByteArray stream = encodeGuacInstruction("img", {"1", "14", "0", "image/png", "5", "5"})
            + encodeGuacInstruction(QString::fromUtf8("\xC3\xA9t\xC3\xA9"), {kOutsideBmp + "x", QString::fromUtf8("\xE2\x82\xAC")})
            + encodeGuacInstruction("sync", {"12345"}) + encodeGuacInstruction("nop");
        NRGuacInstructionParser whole;
        whole.append(stream);
        const auto expected = drain(whole);
        QCOMPARE(expected.size(), 4);
        // Every pair a <= b splits the stream into three pieces, any of which may be empty; one
        // fresh parser per pair makes this quadratic in the stream size.
        for (qsizetype a = 0; a <= stream.size(); ++a) {
            for (qsizetype b = a; b <= stream.size(); ++b) {
                NRGuacInstructionParser parser;
                QList<NRGuacInstruction> got;
                for (const QByteArray &piece : {stream.left(a), stream.mid(a, b - a), stream.mid(b)}) {
                    parser.append(piece);
                    got += drain(parser);
                }
                QVERIFY2(got == expected, qPrintable(QStringLiteral("split at %1 and %2").arg(a).arg(b)));
            }
        }
    }

    void encodes_data()
    {
        QTest::addColumn<QString>("opcode");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("wire");
        // Lengths count UTF-16 units, not bytes: é is 1 unit in 2 bytes, and the character outside
        // the BMP is 2 units in 4 bytes.
        QTest::newRow("nop") << "nop" << QStringList{} << QByteArray("3.nop;");
        QTest::newRow("key") << "key" << QStringList{"65307", "1"} << QByteArray("3.key,5.65307,1.1;");
        QTest::newRow("sync") << "sync" << QStringList{"12345"} << QByteArray("4.sync,5.12345;");
        QTest::newRow("empty arg") << "sync" << QStringList{""} << QByteArray("4.sync,0.;");
        QTest::newRow("e acute") << "x" << QStringList{QString::fromUtf8("\xC3\xA9")} << QByteArray("1.x,1.\xC3\xA9;");
        QTest::newRow("outside BMP") << "x" << QStringList{kOutsideBmp} << QByteArray("1.x,2.\xF0\x9F\x98\x80;");
    }
    void encodes()
    {
        QFETCH(QString, opcode);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, wire);
        QCOMPARE(encodeGuacInstruction(opcode, args), wire);
        NRGuacInstructionParser parser;
        parser.append(wire);
        // Each encoded row must also parse back to the same opcode and arguments.
        QCOMPARE(drain(parser), (QList<NRGuacInstruction>{instr(opcode, args)}));
    }

    void compactsOnlyInAppendAboveThreshold()
    {
        NRGuacInstructionParser parser;
        // The value is sized so that the read position lands at or just past the threshold,
        // depending on how many digits the length prefix has.
        const QByteArray value(NRGuacInstructionParser::kCompactThreshold - 10, 'a');
        const QByteArray big = QByteArray::number(value.size()) + '.' + value + ';';
        parser.append(big + "3.nop;");
        QCOMPARE(drain(parser).size(), 2);
        QCOMPARE(parser.readPosition(), big.size() + 6);
        // The position is threshold - 10 + digits + 2 + 6; with two digits this equals the
        // threshold exactly, so one more nop is needed to pass it.
        if (parser.readPosition() <= NRGuacInstructionParser::kCompactThreshold) {
            // Equal or below keeps the bytes.
            parser.append("3.nop;");
            // At or below the threshold the consumed bytes stay in the buffer.
            QVERIFY(parser.bufferedBytes() > NRGuacInstructionParser::kCompactThreshold - 10);
            drain(parser);
        }
        parser.append(QByteArray());
        // An empty append leaves the position above the threshold.
        QVERIFY(parser.readPosition() > NRGuacInstructionParser::kCompactThreshold);
        const qsizetype before = parser.bufferedBytes();
        QVERIFY(!parser.next()); // next() never compacts
        QCOMPARE(parser.bufferedBytes(), before);
        parser.append("4.sy");
        // This append drops every consumed byte, leaving only the 4 bytes of the unfinished
        // instruction at position 0.
        QCOMPARE(parser.readPosition(), 0);
        QCOMPARE(parser.bufferedBytes(), 4);
        parser.append("nc,1.7;");
        QCOMPARE(drain(parser), (QList<NRGuacInstruction>{instr("sync", {"7"})}));
    }

    void compactsWhileAnInstructionIsUnfinished()
    {
        NRGuacInstructionParser parser;
        // The 200000-byte value, plus its prefix and terminator, puts the unfinished sync well
        // past the compaction threshold.
        const QByteArray filler = "200000." + QByteArray(200000, 'f') + ';';
        parser.append(filler + "4.sync,10.01234");
        QCOMPARE(drain(parser).size(), 1);
        parser.append("56789;");
        // Compaction moved the partly read instruction to the front, and scanning resumed
        // correctly: "01234" and "56789" join into the declared 10 characters.
        QCOMPARE(parser.readPosition(), 0);
        QCOMPARE(drain(parser), (QList<NRGuacInstruction>{instr("sync", {"0123456789"})}));
    }

    void unfinishedInstructionOverLimitIsMalformed()
    {
        NRGuacInstructionParser parser;
        const QByteArray head("999999999.");
        parser.append(head);
        const QByteArray piece(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i) {
            // Exactly 16 MiB unfinished is still accepted.
            parser.append(i == 0 ? piece.mid(head.size()) : piece);
            QVERIFY(!parser.next());
            QVERIFY(!parser.isMalformed());
        }
        parser.append("x");
        QVERIFY(!parser.next());
        // One byte past 16 MiB turns the still-incomplete instruction into a malformed stream.
        QVERIFY(parser.isMalformed());
        // clear() drops both the buffer and the malformed state, so parsing starts over.
        parser.clear();
        parser.append("3.nop;");
        QCOMPARE(drain(parser).size(), 1);
    }

    void largeValueInManyPieces()
    {
        // Each piece is scanned once: 64 MiB of pieces would take minutes if
        // the scan restarted from the instruction start every time.
        NRGuacInstructionParser parser;
        const int total = 15 * 1024 * 1024;
        // The header declares a 15 MiB value, which stays under the 16 MiB limit on unfinished
        // instructions.
        parser.append("4.blob,1.1," + QByteArray::number(total) + '.');
        const QByteArray piece(4096, 'A');
        // 15 MiB in 4096-byte pieces is 3840 appends, each of which must leave the instruction
        // incomplete.
        for (int sent = 0; sent < total; sent += piece.size()) {
            parser.append(piece);
            QVERIFY(!parser.next());
        }
        parser.append(";");
        const auto got = parser.next();
        QVERIFY(got);
        // The argument at index 1 is the 15 MiB value; the argument at index 0 is "1".
        QCOMPARE(got->args.at(1).size(), total);
    }

    void intArgAndArg_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("has");
        QTest::addColumn<int>("value");
        QTest::newRow("12") << QStringList{"12"} << 0 << true << 12;
        // A leading sign is accepted either way; letters, an empty string and 2147483648 (one past
        // the int maximum) have no value.
        QTest::newRow("-3") << QStringList{"-3"} << 0 << true << -3;
        QTest::newRow("+4") << QStringList{"+4"} << 0 << true << 4;
        QTest::newRow("letters") << QStringList{"abc"} << 0 << false << 0;
        QTest::newRow("empty") << QStringList{""} << 0 << false << 0;
        QTest::newRow("too big") << QStringList{"2147483648"} << 0 << false << 0;
        QTest::newRow("past end") << QStringList{"1"} << 1 << false << 0;
        // An index outside the list, including a negative one, gives no int, and arg() gives an
        // empty string.
        QTest::newRow("negative index") << QStringList{"1"} << -1 << false << 0;
    }
    void intArgAndArg()
    {
        QFETCH(QStringList, args);
        QFETCH(int, index);
        QFETCH(bool, has);
        QFETCH(int, value);
        const NRGuacInstruction i{QStringLiteral("x"), args};
        QCOMPARE(i.intArg(index).has_value(), has);
        if (has)
            QCOMPARE(*i.intArg(index), value);
        QCOMPARE(i.arg(index), index >= 0 && index < args.size() ? args.at(index) : QString());
    }
};

// The codec needs no GUI, so only a core application is created.
QTEST_GUILESS_MAIN(TestGuacCodec)
#include "tst_guac_codec.moc"

// Telnet terminal: the received stream's commands at every read boundary, the
// fixed negotiation policy with its loop guard, input escaping, and real
// exchanges with a scripted peer and with telnetd.
#include "Norvik/Ui/NRTelnetParser.h"
#include "Norvik/Ui/NRTelnetTerminal.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using Norvik::Ui::NRTelnetParser;
using Norvik::Ui::NRTelnetTerminal;

namespace {

// Builds a byte string from integer codes so protocol commands can be written as numbers. Each
// value is narrowed to char, so 255 becomes the byte 0xFF.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Lets the OS pick an unused loopback port by listening on port 0, then returns that port. The
// probe stops listening when it goes out of scope, so nothing listens there afterwards. Callers
// use this either to get a refused connection or to give a daemon a port to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The three requests the terminal must send first on every connection, in this order: DO SGA, WILL
// SGA, DO ECHO (the names are those of the parser rows). The scripted-peer tests compare the
// peer's first bytes against this exactly.
const QByteArray kOpening = bytes({255, 253, 3, 255, 251, 3, 255, 253, 1});

// Starts the terminal towards a scripted peer on loopback; the peer's end of
// the connection, or none. The terminal's own side is not yet processed.
QTcpSocket *connectToScriptedPeer(QTcpServer &server, NRTelnetTerminal &terminal)
{
    // A failed listen returns null, so the caller's QVERIFY(peer) fails instead of the terminal
    // connecting to nothing.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    terminal.setHost(QStringLiteral("127.0.0.1"));
    terminal.setPort(server.serverPort());
    terminal.connectToHost();
    // Waits up to 10 s for the terminal's connection. The returned socket is a child of the
    // server, so it lives as long as the caller's server object.
    return server.waitForNewConnection(10000) ? server.nextPendingConnection() : nullptr;
}

} // namespace

// Each private slot is a Qt Test function, and functions run in declaration order. A slot ending
// in _data supplies the rows for the slot of the same name.
class TestTelnetTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parserTable_data();
    void parserTable();
    void subnegotiationCutByRead_data();
    void subnegotiationCutByRead();
    void loopGuard();
    void scriptedPeer();
    void acknowledgingPeerDoesNotLoop();
    void inputEscapingAndSplitCharacter();
    void refusedAndStateChecks();
    void telnetdExchange();
};

// Rows whose result does not depend on how the stream is cut: each is fed
// whole and then cut at every point into two reads.
void TestTelnetTerminal::parserTable_data()
{
    // input is what arrives from the peer. data is the text the parser must pass on, and answers
    // are the bytes it must send back.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("answers");
    // A doubled IAC becomes one literal 0xFF in the data and gets no answer.
    QTest::newRow("escaped IAC") << bytes({65, 255, 255, 66}) << bytes({65, 255, 66}) << QByteArray();
    // These rows fix the policy. WILL ECHO and WILL SGA are accepted with DO, and DO SGA with
    // WILL. Any other WILL gets DONT and any other DO gets WONT. WONT is acknowledged with DONT,
    // and DONT with WONT.
    QTest::newRow("WILL ECHO") << bytes({255, 251, 1}) << QByteArray() << bytes({255, 253, 1});
    QTest::newRow("WILL other") << bytes({255, 251, 24}) << QByteArray() << bytes({255, 254, 24});
    QTest::newRow("WILL SGA") << bytes({255, 251, 3}) << QByteArray() << bytes({255, 253, 3});
    QTest::newRow("DO SGA") << bytes({255, 253, 3}) << QByteArray() << bytes({255, 251, 3});
    QTest::newRow("DO other") << bytes({255, 253, 31}) << QByteArray() << bytes({255, 252, 31});
    QTest::newRow("WONT") << bytes({255, 252, 1}) << QByteArray() << bytes({255, 254, 1});
    QTest::newRow("DONT") << bytes({255, 254, 3}) << QByteArray() << bytes({255, 252, 3});
    // GA and NOP carry nothing. They vanish from the data and are not answered.
    QTest::newRow("GA then data") << bytes({255, 249, 'x'}) << QByteArray("x") << QByteArray();
    QTest::newRow("NOP between data") << bytes({'a', 255, 241, 'b'}) << QByteArray("ab") << QByteArray();
    QTest::newRow("command then data") << bytes({255, 251, 1, 'h', 'i'}) << QByteArray("hi") << bytes({255, 253, 1});
    // CR, LF and NUL are not interpreted at this level and pass through unchanged.
    QTest::newRow("CR LF NUL pass") << bytes({13, 10, 0, 'z'}) << bytes({13, 10, 0, 'z'}) << QByteArray();
    // Answers keep the order of the requests, and the data between the two requests still comes
    // out.
    QTest::newRow("two requests") << bytes({255, 253, 24, 'q', 255, 251, 3})
                                  << QByteArray("q") << bytes({255, 252, 24, 255, 253, 3});
    // The first IAC pair is a literal 0xFF. The third 255 therefore starts the DO SGA command
    // instead of being taken as an escape.
    QTest::newRow("IAC IAC before command") << bytes({255, 255, 255, 253, 3}) << bytes({255}) << bytes({255, 251, 3});
}

void TestTelnetTerminal::parserTable()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, answers);
    // cut runs from 0 up to the size inclusive, so an empty first read and an empty second read
    // are both tried. For WILL ECHO (3 bytes) the splits are 0+3, 1+2, 2+1 and 3+0.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        // A fresh parser for each cut, so the loop-guard memory left by an earlier cut cannot
        // suppress an answer.
        NRTelnetParser parser;
        const auto first = parser.feed(input.left(cut));
        const auto second = parser.feed(input.mid(cut));
        // Only the concatenation is checked: depending on the cut, a row's data or answer may come
        // out of either read.
        QCOMPARE(first.data + second.data, data);
        QCOMPARE(first.answers + second.answers, answers);
        // Every row is complete after the second read, so nothing may be held. The cut is printed
        // on failure.
        QVERIFY2(parser.carryOver().isEmpty(), qPrintable(QString::number(cut)));
    }
}

// A subnegotiation is dropped up to the last byte of the read it ends in;
// one cut short keeps nothing of it for the next read.
void TestTelnetTerminal::subnegotiationCutByRead_data()
{
    // reads are fed in order to a single parser. carry is what it must still hold afterwards.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("carry");
    // A complete SB … IAC SE block is removed whole, and the text after it is kept.
    QTest::newRow("whole") << QList<QByteArray>{bytes({255, 250, 24, 1, 255, 240, 'o', 'k'})} << QByteArray("ok")
                           << QByteArray();
    // SB is the last byte of the read, so nothing of the block has arrived yet, and per this row
    // nothing is carried either.
    QTest::newRow("SB last byte") << QList<QByteArray>{bytes({'a', 255, 250})} << QByteArray("a") << QByteArray();
    // An unterminated block. Per this row, its final byte 2 comes out as data and nothing is
    // carried.
    QTest::newRow("unterminated keeps last byte as data")
        << QList<QByteArray>{bytes({255, 250, 24, 1, 2})} << QByteArray("\x02") << QByteArray();
    // When the read ends in IAC inside the block, that lone IAC is the only byte carried, because
    // the next read could start with SE.
    QTest::newRow("unterminated ending in IAC") << QList<QByteArray>{bytes({255, 250, 24, 1, 255})} << QByteArray()
                                                << bytes({255});
    // The carried IAC pairs with the SE that opens the next read. That ends the block, so only 'k'
    // is data.
    QTest::newRow("IAC kept, SE next read")
        << QList<QByteArray>{bytes({255, 250, 24, 255}), bytes({240, 'k'})} << QByteArray("k") << QByteArray();
}

void TestTelnetTerminal::subnegotiationCutByRead()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, carry);
    NRTelnetParser parser;
    QByteArray got;
    // Data is gathered across reads; the answers are not checked in this test.
    for (const QByteArray &read : reads)
        got += parser.feed(read).data;
    QCOMPARE(got, data);
    QCOMPARE(parser.carryOver(), carry);
}

void TestTelnetTerminal::loopGuard()
{
    NRTelnetParser parser;
    // A repeat of what was just answered, per option and direction, goes unanswered.
    QCOMPARE(parser.feed(bytes({255, 251, 1})).answers, bytes({255, 253, 1}));
    // A second WILL ECHO finds DO ECHO already sent for that option and direction, so nothing is
    // answered.
    QCOMPARE(parser.feed(bytes({255, 251, 1})).answers, QByteArray());
    QCOMPARE(parser.feed(bytes({255, 253, 1})).answers, bytes({255, 252, 1})); // the other direction
    QCOMPARE(parser.feed(bytes({255, 252, 1})).answers, bytes({255, 254, 1})); // a change of mind
    // The last answer for this option was DONT, so a new WILL ECHO differs from it and is accepted
    // again.
    QCOMPARE(parser.feed(bytes({255, 251, 1})).answers, bytes({255, 253, 1}));
    QCOMPARE(parser.feed(bytes({255, 251, 3})).answers, bytes({255, 253, 3})); // another option
    // reset() clears the memory of earlier answers, so the same request is answered once more.
    parser.reset();
    QCOMPARE(parser.feed(bytes({255, 251, 1})).answers, bytes({255, 253, 1}));
}

void TestTelnetTerminal::scriptedPeer()
{
    // Declared before the terminal so it is destroyed after it. The peer socket it owns therefore
    // outlives the terminal too.
    QTcpServer server;
    NRTelnetTerminal terminal;
    // Rows are removed with takeFirst, so each later count(1) check sees only the newest signal.
    QSignalSpy output(&terminal, &NRTelnetTerminal::outputAppended);
    QTcpSocket *peer = connectToScriptedPeer(server, terminal);
    QVERIFY(peer);
    // Holds only because no event loop has run since connectToHost.
    QVERIFY(terminal.isConnecting());
    QByteArray received;
    connect(peer, &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    // QTRY_ polls while running the event loop. That lets the terminal finish connecting and send
    // its opening.
    QTRY_VERIFY(received.size() >= kOpening.size());
    // An exact compare: no other bytes may come before or after the opening.
    QCOMPARE(received, kOpening);
    QVERIFY(terminal.isConnected());
    QVERIFY(!terminal.isConnecting());

    // Negotiation only: no text. Then everything at once, then a command cut
    // after its verb and completed by the next read.
    peer->write(bytes({255, 251, 1, 255, 253, 31}));
    // The answers are DO ECHO and a WONT for the other option.
    QTRY_COMPARE(received, kOpening + bytes({255, 253, 1, 255, 252, 31}));
    // Negotiation alone emits no outputAppended.
    QCOMPARE(output.count(), 0);
    // An SB block, then "ok", then GA. Only "ok" comes out, as one signal.
    peer->write(bytes({255, 250, 24, 1, 255, 240, 'o', 'k', 255, 249}));
    QTRY_COMPARE(output.count(), 1);
    QCOMPARE(output.takeFirst().at(0).toString(), QStringLiteral("ok"));
    // 'a' followed by IAC WILL without its option. The 'a' is emitted at once while the cut
    // command waits for its last byte.
    peer->write(bytes({'a', 255, 251}));
    QTRY_COMPARE(output.count(), 1);
    QCOMPARE(output.takeFirst().at(0).toString(), QStringLiteral("a"));
    // Cleared so the next compare sees only the answer to the completed command.
    received.clear();
    // The byte 3 completes WILL SGA, which is answered with DO SGA. The 'b' after it comes out as
    // text.
    peer->write(bytes({3, 'b'}));
    QTRY_COMPARE(output.count(), 1);
    QCOMPARE(output.takeFirst().at(0).toString(), QStringLiteral("b"));
    QTRY_COMPARE(received, bytes({255, 253, 3}));

    // The peer hangs up: disconnected, idle.
    QSignalSpy gone(&terminal, &NRTelnetTerminal::disconnected);
    // The peer closes its side, and the terminal must notice and emit disconnected exactly once.
    peer->disconnectFromHost();
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(!terminal.isConnected());
}

// A peer that confirms every answer with the request it answers would make a
// table-driven terminal answer forever.
void TestTelnetTerminal::acknowledgingPeerDoesNotLoop()
{
    QTcpServer server;
    NRTelnetTerminal terminal;
    QSignalSpy output(&terminal, &NRTelnetTerminal::outputAppended);
    QTcpSocket *peer = connectToScriptedPeer(server, terminal);
    QVERIFY(peer);
    // pending holds bytes read but not yet parsed, so a triple split across reads waits for its
    // missing bytes.
    QByteArray pending;
    QByteArray data;
    int triples = 0;
    connect(peer, &QTcpSocket::readyRead, this, [&] {
        pending += peer->readAll();
        while (!pending.isEmpty()) {
            // Any byte that does not start a triple is counted as terminal input.
            if (quint8(pending.at(0)) != 255) {
                data += pending.left(1);
                pending.remove(0, 1);
                continue;
            }
            // An incomplete triple stays in pending until the next readyRead.
            if (pending.size() < 3)
                return;
            const quint8 verb = quint8(pending.at(1));
            const quint8 option = quint8(pending.at(2));
            pending.remove(0, 3);
            ++triples;
            // Confirm: DO x -> WILL x, WILL x -> DO x, and so on.
            const quint8 confirm = verb == 253 ? 251 : verb == 251 ? 253 : verb == 254 ? 252 : 254;
            // Confirmations stop at 99, which keeps the test finite if the terminal does loop; the
            // final count then shows it.
            if (triples < 100)
                peer->write(bytes({255, confirm, option}));
        }
    });
    // Waits for the three opening requests plus the terminal's answers to the peer's three
    // confirmations.
    QTRY_VERIFY(triples >= 6);
    // Mark the end: text after the confirmations, then input from the terminal.
    peer->write("END");
    // Output of END shows the terminal has processed every confirmation sent before it.
    QTRY_COMPARE(output.count(), 1);
    terminal.sendInput(QStringLiteral("Z"));
    // The stream is ordered, so once Z arrives every answer the terminal sent before it has been
    // counted.
    QTRY_COMPARE(data, QByteArray("Z"));
    QCOMPARE(triples, 6); // three opening requests, three answers, no more
}

void TestTelnetTerminal::inputEscapingAndSplitCharacter()
{
    QTcpServer server;
    NRTelnetTerminal terminal;
    QString text;
    connect(&terminal, &NRTelnetTerminal::outputAppended, this, [&](const QString &chunk) { text += chunk; });
    // Input before any connection is dropped; the exact compare below shows it never reaches the
    // peer.
    terminal.sendInput(QStringLiteral("dropped"));
    QTcpSocket *peer = connectToScriptedPeer(server, terminal);
    QVERIFY(peer);
    QByteArray received;
    connect(peer, &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    QTRY_COMPARE(received, kOpening);
    received.clear();
    // CR LF is sent unchanged and the two characters go out as UTF-8 (C3 A9 and C3 BF). Neither
    // encoding contains a 0xFF byte.
    terminal.sendInput(QStringLiteral("\r\n") + QChar(0xE9) + QChar(0xFF));
    QTRY_COMPARE(received, bytes({13, 10, 0xC3, 0xA9, 0xC3, 0xBF}));

    // A character cut between reads stays whole: 한 is ED 95 9C.
    peer->write(bytes({'<', 0xED}));
    // flush pushes the first part out now, so that the two writes are likely to arrive as separate
    // reads.
    peer->flush();
    // Only '<' appears. The lead byte 0xED is held until the rest of its character arrives.
    QTRY_COMPARE(text, QStringLiteral("<"));
    peer->write(bytes({0x95, 0x9C, '>'}));
    // The completed three bytes come out as the single character U+D55C between the brackets.
    QTRY_COMPARE(text, QStringLiteral("<") + QChar(0xD55C) + QStringLiteral(">"));
}

void TestTelnetTerminal::refusedAndStateChecks()
{
    NRTelnetTerminal terminal;
    QSignalSpy errors(&terminal, &NRTelnetTerminal::errorOccurred);
    QSignalSpy gone(&terminal, &NRTelnetTerminal::disconnected);
    // No host is set, so the call fails at once, both storing the error and signalling it.
    terminal.connectToHost();
    QCOMPARE(terminal.lastError(), QStringLiteral("host is required"));
    QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("host is required"));

    terminal.setHost(QStringLiteral("127.0.0.1"));
    // Nothing listens on this port, so the connection will be refused.
    terminal.setPort(freePort());
    terminal.connectToHost();
    // The second call arrives while the first is in progress and is rejected synchronously, before
    // any event loop runs.
    terminal.connectToHost();
    QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Already connecting/connected."));
    // The refusal arrives later from the socket as exactly one more error.
    QTRY_COMPARE(errors.count(), 1);
    QVERIFY(!terminal.lastError().isEmpty());
    // Whatever the socket's wording, the signalled text equals lastError.
    QCOMPARE(errors.takeFirst().at(0).toString(), terminal.lastError());
    QVERIFY(!terminal.isConnecting());
    QVERIFY(!terminal.isConnected());
    // A connection that never opened emits no disconnected.
    QCOMPARE(gone.count(), 0);
}

void TestTelnetTerminal::telnetdExchange()
{
    // telnetd serves one connection on its standard streams: a private
    // inetd (openbsd-inetd, in the foreground) or systemd-socket-activate
    // hands it the connection.
    const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
    // inetd is searched for only in /usr/sbin. systemd-socket-activate is searched for on the
    // PATH.
    const QString inetd = QStandardPaths::findExecutable(QStringLiteral("inetd"), {QStringLiteral("/usr/sbin")});
    const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    // Machines without the daemons skip this test instead of failing it.
    if (!QFile::exists(telnetd) || (inetd.isEmpty() && activate.isEmpty()))
        QSKIP("telnetd, or both inetd and systemd-socket-activate, not installed");
    // NORVIK_TEST_TMP, when set, replaces the temporary base directory. QTemporaryDir replaces
    // XXXXXX with a unique suffix.
    QTemporaryDir dir(qEnvironmentVariable("NORVIK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/telnet-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("login.sh"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script prints a greeting line ending in " ready", then answers each input line with
        // got: and the line. Every output line ends in CR LF.
        f.write("#!/bin/sh\nprintf '\\355\\225\\234\\352\\270\\200 ready\\r\\n'\n"
                "while IFS= read -r line; do printf 'got:%s\\r\\n' \"$line\"; done\n");
    }
    // Read and execute are granted to others as well as the owner, so the script runs whichever
    // user telnetd runs it as.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const quint16 port = freePort();
    QProcess daemon;
    // Merged channels let the readiness marker be found whichever stream the daemon writes it to.
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray ready;
    if (!inetd.isEmpty()) {
        const QString config = dir.filePath(QStringLiteral("inetd.conf"));
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The inetd.conf line listens on the loopback port as a TCP stream and starts one telnetd
        // per connection (nowait) as root. %2 is the telnetd path and %3 the script.
        f.write(QStringLiteral("127.0.0.1:%1 stream tcp nowait root %2 telnetd -E %3\n")
                    .arg(port)
                    .arg(telnetd, script)
                    .toUtf8());
        f.close();
        // With -d, inetd stays in the foreground and writes its log; ADD: in that output is taken
        // as the sign that the service is registered.
        daemon.start(inetd, {QStringLiteral("-d"), config});
        ready = "ADD:";
    } else {
        // -a accepts each connection and starts one telnetd per connection. --inetd hands the
        // connection over on standard streams, and -l gives the listen address.
        daemon.start(activate, {QStringLiteral("-a"), QStringLiteral("--inetd"), QStringLiteral("-l"),
                                QStringLiteral("127.0.0.1:%1").arg(port), telnetd, QStringLiteral("-E"), script});
        ready = "Listening";
    }
    QVERIFY(daemon.waitForStarted());
    QByteArray log;
    // The log grows with every poll. The wait ends on the marker, or when the daemon has exited,
    // within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT((log += daemon.readAll()).contains(ready) || daemon.state() != QProcess::Running,
                             10000);
    // On failure the daemon's collected output is printed.
    QVERIFY2(daemon.state() == QProcess::Running, log.constData());
    // Listening once a connection is accepted.
    QTRY_VERIFY_WITH_TIMEOUT([port] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        return probe.waitForConnected(200);
    }(), 10000);

    NRTelnetTerminal terminal;
    terminal.setHost(QStringLiteral("127.0.0.1"));
    terminal.setPort(port);
    QString text;
    connect(&terminal, &NRTelnetTerminal::outputAppended, this, [&](const QString &chunk) { text += chunk; });
    QSignalSpy gone(&terminal, &NRTelnetTerminal::disconnected);
    terminal.connectToHost();
    // The greeting arrives only after negotiation, the script's start and UTF-8 decoding of its
    // non-ASCII text.
    QTRY_VERIFY_WITH_TIMEOUT(text.contains(QStringLiteral("한글 ready")), 15000);
    // Input stays 7-bit: without the binary option, which the fixed policy
    // refuses, telnetd strips the eighth bit of what the client sends.
    terminal.sendInput(QStringLiteral("hello\r\n"));
    // The text received so far is printed if the echo never arrives.
    QTRY_VERIFY2_WITH_TIMEOUT(text.contains(QStringLiteral("got:hello")), qPrintable(text), 15000);
    // No replacement character means every received byte decoded as valid UTF-8.
    QVERIFY(!text.contains(QChar(QChar::ReplacementCharacter)));
    // Closing from the client side also emits disconnected exactly once.
    terminal.disconnectFromHost();
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(!terminal.isConnected());

    // Asks the daemon to stop, and kills it if it has not finished within 5 s.
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) {
        daemon.kill();
        daemon.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestTelnetTerminal)
#include "tst_telnet_terminal.moc"

// The console's failure texts: reasons by code and status, lead sentences, the
// sign-in and session-start variants, and the translation context of each part.

#include "NRContextCatalogue.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTest>

using Norvik::Network::NRRestResponse;
using namespace Norvik::Tessel;

namespace {

// Builds a response with the given status and transport error text. The error object is added only
// when withErrorObject is set, and it holds only the parts passed as non-null strings. For
// example, reply(403) gives status 403 and the body {"error": {}}.
NRRestResponse reply(int status, const QString &code = QString(), const QString &message = QString(),
                     bool withErrorObject = true, const QString &transportError = QString())
{
    NRRestResponse r;
    r.status = status;
    r.error = transportError;
    if (withErrorObject) {
        QJsonObject error;
        // The test is isNull rather than isEmpty. A default QString() leaves the key out, while an
        // empty string "" would still be stored as an empty code.
        if (!code.isNull())
            error.insert(QStringLiteral("code"), code);
        if (!message.isNull())
            error.insert(QStringLiteral("message"), message);
        r.data.insert(QStringLiteral("error"), error);
    }
    return r;
}

} // namespace

class TestFailureTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a status, error code and server message with the reason expected. Known codes
    // win over any status, including 200. A few statuses map to fixed texts and ignore the
    // server's message. Statuses 400 and 422 show the message as it is. Everything else falls back
    // to the unknown text, naming the code if there is one and the status otherwise.
    void actionReason_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QString busy = QStringLiteral("Another device registration is in progress. Please try again in a moment.");
        const QString power = QStringLiteral("Remote power control is off on this PC. It can be turned on only in its "
                                             "Norvik Tessel Settings > Permissions.");
        QTest::newRow("busy code on 200") << 200 << "DEVICE_REGISTRATION_BUSY" << "ignored" << busy;
        QTest::newRow("busy code on 500") << 500 << "DEVICE_REGISTRATION_BUSY" << QString() << busy;
        QTest::newRow("power code wins over 403") << 403 << "DEVICE_POWER_DISABLED" << QString() << power;
        // The code is matched case by case, so the lower-case spelling is not recognised. It ends
        // up as the unknown text with the code in parentheses.
        QTest::newRow("code compared with its case") << 409 << "device_power_disabled" << QString()
                                                      << "An unknown error occurred (device_power_disabled).";
        // Status 0 stands for a request that got no HTTP answer at all.
        QTest::newRow("no answer") << 0 << QString() << QString()
                                   << "Cannot reach the server. Check your network connection.";
        QTest::newRow("401") << 401 << "AUTH_TOKEN_EXPIRED" << "expired" << "Your sign-in has expired. Please sign in again.";
        QTest::newRow("403") << 403 << QString() << QString() << "You do not have permission to do this.";
        // A 404 keeps its fixed text even when the server sent a message.
        QTest::newRow("404 with a message") << 404 << "NOT_FOUND" << "No such device"
                                            << "It no longer exists. Refresh and try again.";
        QTest::newRow("408") << 408 << QString() << QString()
                             << "The server took too long to answer. Please try again in a moment.";
        QTest::newRow("429") << 429 << QString() << QString() << "Too many requests. Please try again in a moment.";
        // A 5xx status also drops the server's message ("boom") in favour of the fixed text.
        QTest::newRow("500") << 500 << QString() << "boom" << "The server could not answer. Please try again in a moment.";
        QTest::newRow("503") << 503 << QString() << QString()
                             << "The server could not answer. Please try again in a moment.";
        QTest::newRow("400 with a message") << 400 << "VALIDATION" << "Name is required" << "Name is required";
        QTest::newRow("422 with a message") << 422 << QString() << "Bad name" << "Bad name";
        // With neither code nor message, the parentheses hold the status number. The next row
        // shows that a code, when present, takes the number's place.
        QTest::newRow("409 empty error") << 409 << QString() << QString() << "An unknown error occurred (409).";
        QTest::newRow("409 code, no message") << 409 << "GROUP_EXISTS" << QString()
                                              << "An unknown error occurred (GROUP_EXISTS).";
        QTest::newRow("499") << 499 << QString() << QString() << "An unknown error occurred (499).";
    }

    // Each row goes through reply() with an error object, so only the code and message columns
    // vary.
    void actionReason()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(actionFailureReason(reply(status, code, message)), expected);
    }

    // Bodies whose shape is wrong, all at status 418. Each time an "error" value is missing or is
    // not an object, or "code" is not a string, the reason falls back to the status number. A
    // string code still counts when the message beside it has the wrong type.
    void malformedBodies_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no body") << QJsonObject{} << "An unknown error occurred (418).";
        QTest::newRow("error is a string") << QJsonObject{{"error", "nope"}} << "An unknown error occurred (418).";
        QTest::newRow("code is a number") << QJsonObject{{"error", QJsonObject{{"code", 5}}}}
                                          << "An unknown error occurred (418).";
        QTest::newRow("message is an object")
            << QJsonObject{{"error", QJsonObject{{"code", "X"}, {"message", QJsonObject{}}}}}
            << "An unknown error occurred (X).";
    }

    // Builds the response by hand rather than through reply(), so that data can take shapes
    // reply() never produces.
    void malformedBodies()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, expected);
        NRRestResponse r;
        r.status = 418;
        r.data = body;
        QCOMPARE(actionFailureReason(r), expected);
    }

    void transportErrorOn2xx()
    {
        // A 2xx with a transport error falls through to the last two rows.
        QCOMPARE(actionFailureReason(reply(200, QString(), QString(), false, QStringLiteral("cut off"))),
                 QStringLiteral("An unknown error occurred (200)."));
        // Here the server's message is shown even on a 2xx with a transport error. The transport
        // text "cut off" appears in neither result.
        QCOMPARE(actionFailureReason(reply(204, QString(), QStringLiteral("partial"), true, QStringLiteral("cut off"))),
                 QStringLiteral("partial"));
    }

    void actionMessage()
    {
        // The lead sentence and the reason are joined with a single space.
        QCOMPARE(actionFailureMessage(QStringLiteral("Could not create the group."), reply(403)),
                 QStringLiteral("Could not create the group. You do not have permission to do this."));
    }

    // The sign-in texts are checked with no server message, so every expected value is a fixed
    // sentence after the lead. A 403 depends on its code: AUTH_FORBIDDEN gives the deactivated
    // text, and any other code gives the general permission text. Statuses 0 and 500 reuse the
    // action reasons.
    void login_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        const QString lead = QStringLiteral("Could not sign in. ");
        QTest::newRow("sso only, any status") << 400 << "AUTH_LOCAL_LOGIN_DISABLED"
                                              << lead + "This server signs in with Norvik Single Sign-On, not a password.";
        QTest::newRow("401 is the password") << 401 << "AUTH_INVALID_CREDENTIALS"
                                             << lead + "The email or password is incorrect.";
        QTest::newRow("423 locked") << 423 << QString()
                                    << lead + "The account is locked after too many failed attempts. Try again in a few minutes.";
        QTest::newRow("403 deactivated") << 403 << "AUTH_FORBIDDEN"
                                         << lead + "This account is deactivated. Ask your administrator.";
        QTest::newRow("403 other") << 403 << "SOMETHING" << lead + "You do not have permission to do this.";
        QTest::newRow("400") << 400 << QString() << lead + "Check the email and password you entered.";
        QTest::newRow("422") << 422 << QString() << lead + "Check the email and password you entered.";
        QTest::newRow("unreachable") << 0 << QString() << lead + "Cannot reach the server. Check your network connection.";
        QTest::newRow("500") << 500 << QString() << lead + "The server could not answer. Please try again in a moment.";
    }

    void login()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(loginFailureText(reply(status, code)), expected);
    }

    // Two session codes replace the whole text, with no lead sentence. Any other code gets the
    // session lead followed by the action reason, as in the 404 row.
    void sessionStart_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("offline") << 409 << "SESSION_DEVICE_OFFLINE" << "The device is offline.";
        QTest::newRow("policy") << 403 << "SESSION_DEVICE_POLICY_REFUSED"
                                << "The device's access policy does not allow this connection.";
        QTest::newRow("other") << 404 << "NOT_FOUND" << "Could not start the session. It no longer exists. Refresh and try again.";
    }

    void sessionStart()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(sessionStartFailureText(reply(status, code)), expected);
    }

    // Each part of a composed text is translated in its own context, and a
    // server's message is not translated at all.
    void contexts()
    {
        // With this translator installed, each translated string comes back prefixed with its
        // context in brackets. That lets the comparisons below show which context each part went
        // through.
        NRContextCatalogue catalogue;
        QCoreApplication::installTranslator(&catalogue);
        QCOMPARE(actionFailureReason(reply(403)), QStringLiteral("[NRActionFailure]You do not have permission to do this."));
        // Only the server's message comes back without a bracketed context.
        QCOMPARE(actionFailureReason(reply(400, QString(), QStringLiteral("Server says"))), QStringLiteral("Server says"));
        QCOMPARE(actionFailureReason(reply(409)), QStringLiteral("[NRActionFailure]An unknown error occurred (409)."));
        QCOMPARE(loginFailureText(reply(401)),
                 QStringLiteral("[NRSignInFailure]Could not sign in. [NRSignInFailure]The email or password is incorrect."));
        // A reused action reason keeps its own context even after a sign-in lead.
        QCOMPARE(loginFailureText(reply(0)), QStringLiteral("[NRSignInFailure]Could not sign in. "
                                                            "[NRActionFailure]Cannot reach the server. Check your network connection."));
        // The offline code decides the text even at status 0. The whole sentence sits in the
        // action context.
        QCOMPARE(sessionStartFailureText(reply(0, QStringLiteral("SESSION_DEVICE_OFFLINE"))),
                 QStringLiteral("[NRActionFailure]The device is offline."));
        // The session lead is translated in the action context, not the sign-in one.
        QCOMPARE(sessionStartFailureText(reply(429)),
                 QStringLiteral("[NRActionFailure]Could not start the session. "
                                "[NRActionFailure]Too many requests. Please try again in a moment."));
        // signInFailureText takes plain lead and reason strings and translates both in the sign-in
        // context. It joins them with one space, as the other composed texts are joined.
        QCOMPARE(signInFailureText("Could not sign in.", "The server's answer could not be read."),
                 QStringLiteral("[NRSignInFailure]Could not sign in. [NRSignInFailure]The server's answer could not be read."));
        // The translator is removed so that untranslated strings return for anything run after
        // this slot.
        QCoreApplication::removeTranslator(&catalogue);
    }
};

// Runs the tests with a GUI-less core application, which is all these text functions need.
QTEST_GUILESS_MAIN(TestFailureTexts)
#include "tst_failure_texts.moc"

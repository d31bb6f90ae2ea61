// Runs the credential store once in a process of its own (the caller chooses
// its environment) and prints what each operation reported, as JSON.
#include "Norvik/Core/NRCredentialStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace Norvik::Core;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString secret = app.arguments().value(1);
    NRCredentialStore store;
    QJsonObject out;
    out.insert(QStringLiteral("available"), store.isAvailable());
    out.insert(QStringLiteral("write"), int(store.writeSecret(QStringLiteral("auth.accessToken"), secret)));
    bool found = true;
    store.readSecret(QStringLiteral("auth.accessToken"), &found);
    out.insert(QStringLiteral("readFound"), found);
    out.insert(QStringLiteral("remove"), int(store.removeSecret(QStringLiteral("auth.accessToken"))));
    out.insert(QStringLiteral("save"),
               int(store.save({QStringLiteral("dev"), QStringLiteral("ssh"), QStringLiteral("u"), secret, {}, false})));
    out.insert(QStringLiteral("loadFound"), store.load(QStringLiteral("dev"), QStringLiteral("ssh")).found);
    out.insert(QStringLiteral("rdp"), int(store.writeWindowsRdpAutoFill(QStringLiteral("h"), QStringLiteral("u"), secret)));
    out.insert(QStringLiteral("oversized"), int(store.writeSecret(QStringLiteral("k"), QString(6000, QLatin1Char('x')))));
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}

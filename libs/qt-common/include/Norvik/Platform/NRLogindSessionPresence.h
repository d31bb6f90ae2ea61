#pragma once

#include "Norvik/Platform/NRISessionPresence.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace Norvik::Platform {

// The session presence read from logind: this process's session (or, for a
// process outside any session, its user's display session) and its "Active"
// property. Active means the session has the seat and so a display; a change
// gives connect or disconnect, the remote codes for a remote session.
class NRLogindSessionPresence : public NRISessionPresence
{
    Q_OBJECT

public:
    enum class Bus {
        System, // where logind lives
        Session, // a stand-in for logind under test
    };

    explicit NRLogindSessionPresence(Bus bus = Bus::System, QObject *parent = nullptr);
    ~NRLogindSessionPresence() override;

    void startWatching() override;
    bool hasDisplay() const override;

    // The session object followed; empty until an attempt found it.
    QString sessionPath() const;

private Q_SLOTS:
    void onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void connectBus();
    void answer(bool watching);
    void askSessionPath(const QString &sessionId);
    void follow(const QString &path);
    void readActive();
    void takeActive(bool active);
};

} // namespace Norvik::Platform

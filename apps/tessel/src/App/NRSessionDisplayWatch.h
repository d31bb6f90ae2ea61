#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace Norvik::Platform {
class NRISessionPresence;
}

namespace Norvik::Hub {

// Follows the display of the desktop session this program runs in. When the
// session cannot be followed yet (no system bus, no session manager), it
// tries again every five seconds, at most sixty times in all.
class NRSessionDisplayWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryMs = 5000;
    static constexpr int kMaxAttempts = 60;

    // Follows the platform's session presence.
    explicit NRSessionDisplayWatch(QObject *parent = nullptr);
    NRSessionDisplayWatch(std::unique_ptr<Platform::NRISessionPresence> presence, int retryMs, QObject *parent = nullptr);
    ~NRSessionDisplayWatch() override;

    bool isRegistered() const { return m_registered; }
    int attempts() const { return m_attempts; }
    bool hasDisplay() const;

Q_SIGNALS:
    void sessionChanged(int wtsCode);
    void watchingStarted(int attempt);
    void watchingAbandoned(int attempts);
    // The first attempt answers after the constructor: it failed and the
    // retries have begun.
    void firstAttemptFailed();

private:
    void retryRegistration();
    void onAnswer(bool watching);

    std::unique_ptr<Platform::NRISessionPresence> m_presence;
    bool m_registered = false;
    bool m_abandoned = false;
    bool m_awaiting = false;
    int m_attempts = 0;
    QTimer m_retryTimer;
};

} // namespace Norvik::Hub

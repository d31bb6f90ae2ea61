#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

namespace Norvik::Network {

// Waits for the receiving PC's FILE_RESULT answer to each upload of a session
// and reports it as confirmed, refused (with a reason) or unconfirmed when no
// answer came within the time-out after the last chunk was written. No
// transfer id travels, so answers are matched by file name and digest, oldest
// awaited upload first.
class NRUploadConfirmations : public QObject
{
    Q_OBJECT

public:
    struct Pending
    {
        QString transferId;
        QString name;
        QString digest; // lower-case hexadecimal
        QPointer<QTimer> timer;
    };

    static constexpr int kDefaultTimeoutMs = 30000;

    explicit NRUploadConfirmations(QObject *parent = nullptr);

    void expect(const QString &transferId, const QString &name, const QString &digest);
    void startTimeout(const QString &transferId);
    bool isAwaiting(const QString &transferId) const;
    void forget(const QString &transferId);
    void clear();
    bool handleTextMessage(const QString &text);

    static QString normalizeReason(const QString &reason);

    // Test seam: the time-out of uploads armed from now on.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

Q_SIGNALS:
    void confirmed(const QString &transferId);
    void refused(const QString &transferId, const QString &reason);
    void unconfirmed(const QString &transferId);

private:
    void removeAt(qsizetype index);
    void onTimeout(const QString &transferId);

    QList<Pending> m_pending;
    int m_timeoutMs = kDefaultTimeoutMs;
};

} // namespace Norvik::Network

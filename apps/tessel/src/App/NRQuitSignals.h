#pragma once

#include <QObject>

class QSocketNotifier;

namespace Norvik::Tessel {

// Brings SIGTERM and SIGINT onto the event loop: the handler only writes the
// signal number into a pipe, whose read end the loop watches.
class NRQuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit NRQuitSignals(QObject *parent = nullptr);
    ~NRQuitSignals() override;

    // Installs the handlers; false when the pipe or sigaction failed.
    bool install();

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Norvik::Tessel

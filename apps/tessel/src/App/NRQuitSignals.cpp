#include "App/NRQuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Norvik::Tessel {

namespace {

int g_pipe[2] = {-1, -1};

void onQuitSignal(int sig)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

NRQuitSignals::NRQuitSignals(QObject *parent)
    : QObject(parent)
{
}

NRQuitSignals::~NRQuitSignals()
{
    if (m_notifier) {
        for (const int sig : {SIGTERM, SIGINT})
            ::signal(sig, SIG_DFL);
    }
}

bool NRQuitSignals::install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NRQuitSignals::onReadable);
    bool ok = true;
    for (const int sig : {SIGTERM, SIGINT}) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &onQuitSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    }
    return ok;
}

void NRQuitSignals::onReadable()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT quitRequested(byte);
}

} // namespace Norvik::Tessel

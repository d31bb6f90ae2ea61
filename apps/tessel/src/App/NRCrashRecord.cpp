/*
 * Installs signal handlers that write a plain-text crash record and then let the signal end the
 * process. install copies the folder path and the UTC offset into globals, loads the unwinder and
 * sets an alternate stack before it registers onCrash, because the handler must not allocate or
 * lock. onCrash builds the file name from the current time with civilFromDays, formats the record
 * into a fixed-size Line, appends the backtrace and restores the default action.
 */
#include "App/NRCrashRecord.h"

#include "Shared/NRVersion.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Norvik::Tessel {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Leaves room in a Line's 4200 bytes for "/tessel_", the 15-character stamp, ".dmp" and the
// closing zero: 3900 + 8 + 15 + 4 = 3927.
constexpr size_t kFolderMax = 3900;
constexpr size_t kAltStackSize = 128 * 1024;

// Everything the handler reads is prepared before it can run.
char g_folder[kFolderMax + 1];
long g_utcOffsetSeconds = 0;
alignas(16) char g_altStack[kAltStackSize];

// A fixed buffer that the handler fills without allocating.
struct Line
{
    char text[4200];
    size_t length = 0;

    // Each append stops silently at 4199 characters, so text[length] always has room for a closing
    // zero.
    void add(const char *s)
    {
        while (*s && length < sizeof(text) - 1)
            text[length++] = *s++;
    }
    void addChar(char c)
    {
        if (length < sizeof(text) - 1)
            text[length++] = c;
    }
    void addUnsigned(unsigned long long value, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value && n < 24);
        // minDigits pads with leading zeros, so month 3 with minDigits 2 gives "03".
        for (int i = n; i < minDigits; ++i)
            addChar('0');
        while (n)
            addChar(digits[--n]);
    }
    void addSigned(long long value)
    {
        if (value < 0) {
            addChar('-');
            // Negating value + 1 before the conversion keeps the most negative long long from
            // overflowing: -5 becomes 4, then 5.
            addUnsigned(static_cast<unsigned long long>(-(value + 1)) + 1);
        } else {
            addUnsigned(static_cast<unsigned long long>(value));
        }
    }
    void addHex(unsigned long long value)
    {
        add("0x");
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value && n < 16);
        while (n)
            addChar(digits[--n]);
    }
    void writeTo(int fd)
    {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, text + done, length - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // Bytes that write would not take are dropped. The length is reset either way, so the Line
        // can be filled again.
        length = 0;
    }
};

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C
// library's time-zone code, which may lock or allocate.
void civilFromDays(long long z, long long &y, unsigned &m, unsigned &d)
{
    // Shifts the count so that eras of 400 years (146097 days) and each year start in March, which
    // puts the leap day at a year's end. Day 0 gives era 4, day-of-era 135080, year-of-era 369,
    // day-of-year 306 and mp 10, hence month 1, day 1, and year 1969 raised to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

void onCrash(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    const long long local = (long long)::time(nullptr) + g_utcOffsetSeconds;
    long long days = local / 86400;
    long long secs = local % 86400;
    // % truncates toward zero, so a moment before the epoch gives a negative remainder: -1 becomes
    // day -1 at second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long year;
    unsigned month, day;
    civilFromDays(days, year, month, day);

    Line path;
    path.add(g_folder);
    path.add("/tessel_");
    path.addUnsigned((unsigned long long)year, 4);
    path.addUnsigned(month, 2);
    path.addUnsigned(day, 2);
    path.addChar('_');
    path.addUnsigned((unsigned long long)(secs / 3600), 2);
    path.addUnsigned((unsigned long long)(secs / 60 % 60), 2);
    path.addUnsigned((unsigned long long)(secs % 60), 2);
    path.add(".dmp");
    path.text[path.length] = '\0';

    // O_TRUNC makes a second crash in the same second overwrite the first record. Mode 0600 limits
    // a new file to this user.
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Line out;
        out.add("Norvik Tessel crash record\nversion: ");
        out.add(kTesselVersion);
        out.add("\nsignal: ");
        out.addUnsigned(unsigned(sig));
        out.add(" (");
        out.add(signalName(sig));
        out.add(")\ncode: ");
        out.addSigned(info ? info->si_code : 0);
        // A signal sent by a process (code 0 or below) has no faulting
        // address; that field of the record holds the sender instead.
        out.add("\naddress: ");
        out.addHex(info && info->si_code > 0 ? (unsigned long long)(uintptr_t)info->si_addr : 0);
        out.add("\nsender pid: ");
        out.addSigned(info ? info->si_pid : 0);
        out.add("\nprocess: ");
        out.addSigned(::getpid());
        out.add("\nthread: ");
        out.addSigned((long long)::syscall(SYS_gettid));
        out.add("\nbacktrace:\n");
        // The header is flushed before backtrace_symbols_fd, which writes straight to the
        // descriptor, so the frames follow the header in order.
        out.writeTo(fd);
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }

    // Die of the same signal with its default action.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    ::raise(sig);
}

} // namespace

QString NRCrashRecord::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Norvik/Norvik Tessel/crashes");
}

bool NRCrashRecord::install(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    // A path longer than kFolderMax would not fit g_folder or the handler's Line, so it is
    // refused, and so is an empty one.
    if (encoded.isEmpty() || size_t(encoded.size()) > kFolderMax)
        return false;
    QDir().mkpath(folder);
    std::memcpy(g_folder, encoded.constData(), size_t(encoded.size()));
    g_folder[encoded.size()] = '\0';

    // The local time's offset, taken now: the handler cannot ask for it.
    const time_t now = ::time(nullptr);
    struct tm localTm;
    if (::localtime_r(&now, &localTm))
        g_utcOffsetSeconds = localTm.tm_gmtoff;

    // The first backtrace() loads the unwinder, which allocates; do it here.
    void *warm[4];
    ::backtrace(warm, 4);

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    bool ok = true;
    for (const int sig : kSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // The result is folded in after the call, so every signal is still registered when an
        // earlier one fails.
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    }
    return ok;
}

} // namespace Norvik::Tessel

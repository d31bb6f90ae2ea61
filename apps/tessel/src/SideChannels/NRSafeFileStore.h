#pragma once

#include <QString>

#include <optional>

namespace Norvik::Agent {

// Places files that arrive from outside into a folder of this account without
// ever following a planted link or replacing a file: the folder must be a real
// directory owned by the account and writable by no one else (missing folders
// are made with mode 0700); names are single path components; content goes to
// an exclusive temporary file that is synced and then renamed onto a free
// name ("name (1).ext", ...) without replacing anything.
class NRSafeFileStore
{
public:
    static constexpr int kMaxNumberedNames = 1000;

    NRSafeFileStore() = default;
    ~NRSafeFileStore();
    NRSafeFileStore(const NRSafeFileStore &) = delete;
    NRSafeFileStore &operator=(const NRSafeFileStore &) = delete;

    // One path component, no control characters, at most 255 bytes of UTF-8,
    // and not a temporary name of this class.
    static bool isSafeName(const QString &name);
    static bool isTempName(const QString &name);
    // "report.pdf", 2 -> "report (2).pdf".
    static QString numberedName(const QString &name, int n);

    // Opens the folder, creating what is missing; false with the cause.
    bool open(const QString &folder, QString &error);
    bool isOpen() const { return m_dirFd >= 0; }
    QString folder() const { return m_folder; }

    // A new ".nr-upload-<uuid>.part" in the folder, open for writing; -1 on failure.
    int createTemp(QString &tempName, QString &error);
    static bool writeAll(int fd, const char *data, qint64 size, QString &error);
    // Starts writing [offset, offset + length) of `fd` to the disk without
    // waiting for it, so that the sync of a long file at its commit finds
    // little left to write.
    static void startWriteback(int fd, qint64 offset, qint64 length);
    // Syncs and closes `fd`, then moves the temporary file onto `name` or the
    // first free numbered form of it. The stored name, or nothing with the cause
    // (the temporary file is removed then).
    std::optional<QString> commit(int fd, const QString &tempName, const QString &name, QString &error);
    void removeTemp(const QString &tempName);
    // Deletes temporary files that an interrupted delivery left, older than `maxAgeSecs`.
    void removeStaleTemps(qint64 maxAgeSecs = 3600);

private:
    int m_dirFd = -1;
    QString m_folder;
};

} // namespace Norvik::Agent

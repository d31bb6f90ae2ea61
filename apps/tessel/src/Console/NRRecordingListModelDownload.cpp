#include "Console/NRRecordingListModel.h"

#include "Shared/NRFailureTexts.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestDownload;
using Norvik::Network::NRRestResponse;

namespace {

QString fileFailure(const char *text)
{
    return QCoreApplication::translate("NRActionFailure", text);
}

// A save dialog hands over a file URL; a caller may also give a plain path.
// Only an absolute local path names a place to write.
QString localPathOf(const QString &given)
{
    const QString path = given.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? QUrl(given).toLocalFile() : given;
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    return QDir::cleanPath(path);
}

// Removes the half-written temporary file at once, not when the last
// holder of the file object lets go of it.
void discard(QSaveFile &file)
{
    file.cancelWriting();
    static_cast<void>(file.commit()); // false by design: nothing is kept
}

} // namespace

void NRRecordingListModel::downloadTo(const QString &sessionId, const QString &filePath)
{
    NRRestClient *rest = restClient();
    if (!rest || sessionId.isEmpty() || rest->baseUrl().isEmpty()) {
        Q_EMIT downloadFailed(sessionId, fileFailure(QT_TRANSLATE_NOOP("NRActionFailure", "There is no recording to download.")));
        return;
    }
    const QString path = localPathOf(filePath);
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        Q_EMIT downloadFailed(sessionId, fileFailure(QT_TRANSLATE_NOOP("NRActionFailure", "Choose a file to save the recording to.")));
        return;
    }
    // Written beside the target and renamed into place on success, so a
    // transfer that breaks off leaves no file under the chosen name.
    auto file = std::make_shared<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        NR_LOG_WARN(QStringLiteral("Recording download: the file could not be opened"),
                    {QStringLiteral("error"), file->errorString()});
        Q_EMIT downloadFailed(sessionId, fileFailure(QT_TRANSLATE_NOOP("NRActionFailure", "The file could not be written. Choose another folder.")));
        return;
    }
    const QString apiPath = NRRestClient::formatPath(QStringLiteral("/sessions/%1/recording/download"), {sessionId});
    QPointer<NRRecordingListModel> self(this);
    rest->download(apiPath, file, kMaxRecordingBytes)
        .then(QtFuture::Launch::Sync, [self, file, sessionId, path](const NRRestDownload &result) {
            if (result.succeeded() && file->commit()) {
                NR_LOG_INFO(QStringLiteral("Recording saved"), {QStringLiteral("sessionId"), sessionId},
                            {QStringLiteral("bytes"), result.bytes});
                if (self)
                    Q_EMIT self->downloadFinished(sessionId, QDir::toNativeSeparators(path));
                return;
            }
            discard(*file);
            NR_LOG_WARN(QStringLiteral("Recording download failed"), {QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("status"), result.status}, {QStringLiteral("error"), result.error});
            if (!self)
                return;
            QString reason;
            if (result.succeeded())
                reason = fileFailure(QT_TRANSLATE_NOOP("NRActionFailure", "The file could not be written. Choose another folder."));
            else
                reason = Norvik::Tessel::actionFailureReason(NRRestResponse{result.status, {}, result.error});
            Q_EMIT self->downloadFailed(sessionId, reason);
        })
        .onCanceled([self, file, sessionId] {
            discard(*file);
            if (self)
                Q_EMIT self->downloadFailed(sessionId, Norvik::Tessel::actionFailureReason(NRRestResponse{}));
        });
}

} // namespace Norvik::Hub

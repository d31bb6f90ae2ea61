#pragma once

#include "Norvik/Platform/NRIUsbRedirect.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace Norvik::Redirect {

// USB devices shared over the network through the Linux usbip tool. Every
// operation runs the tool with a fixed argument list (never through a shell)
// and reads its exit code and output.
class NRUsbIpRedirect final : public NRIUsbRedirect
{
public:
    NRUsbIpRedirect();
    ~NRUsbIpRedirect() override = default;

    QList<NRUsbDeviceInfo> enumerateDevices() override;
    bool shareDevice(const QString &busId) override;
    bool unshareDevice(const QString &busId) override;
    bool attachRemoteDevice(const QString &host, const QString &busId) override;
    bool detachDevice(const QString &busId) override;
    NRUsbRedirectStatus deviceStatus(const QString &busId) const override;
    QString lastError() const override;
    bool releaseDevice(const QString &busId, QString *error, NRUsbRedirectStatus *status) override;

    // The forms the tool prints and takes; anything else never reaches its
    // command line.
    static bool isValidBusId(const QString &busId);
    static bool isValidHost(const QString &host);
    // Records of `usbip list -p -l` output, in output order.
    static QList<NRUsbDeviceInfo> parseDeviceList(const QString &output);
    // The vhci port a device with this remote bus id is attached on, from
    // `usbip port` output; -1 when none.
    static int findImportedPort(const QString &output, const QString &busId);
    static QString describeFailure(int exitCode, const QString &output);

private:
    static QString locateTool();
    int runCommand(const QStringList &arguments, QString &output) const;
    bool unbindDevice(const QString &busId);

    mutable QMutex mutex;
    QString lastErrorText;
    QHash<QString, NRUsbRedirectStatus> statusMap;
    QString toolPath;
};

} // namespace Norvik::Redirect

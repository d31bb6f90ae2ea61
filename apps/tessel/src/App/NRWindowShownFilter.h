#pragma once

#include <QObject>

#include <functional>

class QWindow;

namespace Norvik::Hub {

// Installed on the application, sees every window that is shown and reports
// it once the show has been handled (a posted call), so the report may hide
// it again. The event itself always goes on.
class NRWindowShownFilter : public QObject
{
    Q_OBJECT

public:
    explicit NRWindowShownFilter(std::function<void(QWindow *)> onShown);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QWindow *)> m_onShown;
};

} // namespace Norvik::Hub

#pragma once

class QQmlEngine;

namespace Norvik::Ui {

// Makes the tool tip behind the attached ToolTip properties of `engine` the
// plain-text tool tip of "Norvik.Ui" (NRToolTip): whatever a screen puts into
// ToolTip.text (a host name, an organisation's name) shows as typed, never as
// markup, and fetches nothing. Call once per engine after registerUiModule()
// and after the import path that holds "Norvik.Ui"; later calls do nothing.
void installPlainToolTips(QQmlEngine *engine);

} // namespace Norvik::Ui

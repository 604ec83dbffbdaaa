#pragma once

#include <QString>

// Starts the program at login through a systemd user unit, driven by "systemctl --user".
// Each function returns a note for the settings window: empty when there is nothing to report.
class LaunchAtLogin {
  public:
    static inline const QString unitName = QStringLiteral("norvel.service");
    static constexpr int daemonReloadTimeoutMs = 3000;
    static constexpr int enableTimeoutMs = 5000;

    // ~/.config/systemd/user/norvel.service
    static QString unitPath();
    static QString unitContents(const QString& executable);
    // The executable as systemd reads the first word of ExecStart: "%" and "$" doubled, and quoted
    // with backslash escapes when it holds anything beyond plain path characters.
    static QString execStartCommand(const QString& executable);

    // Writes and enables the unit for the running executable, or disables and removes it.
    static QString setEnabled(bool enabled);
    static QString setEnabled(bool enabled, const QString& executable);
};

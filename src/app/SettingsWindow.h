#pragma once

#include <QQuickView>

class AppSettings;
class JournalLibrary;

// The settings window's native shell: a dialog that follows the colour scheme, comes back centred each
// time it is opened, and only hides when closed (every setting is stored as it changes).
class SettingsWindow : public QQuickView {
    Q_OBJECT

  public:
    // The coordinators reach the pages as "syncCoordinator" and "exchangeCoordinator"; a missing one
    // is simply not offered.
    SettingsWindow(AppSettings* settings, JournalLibrary* library, QObject* syncCoordinator = nullptr,
                   QObject* exchangeCoordinator = nullptr, QWindow* parent = nullptr);

    void openOrRaise();

  protected:
    bool event(QEvent* event) override;

  private:
    void recolour();
    void centreOnScreen();

    AppSettings* settings = nullptr;
};

#pragma once

#include <QQuickView>

class AppSettings;
class JournalLibrary;

// The settings window's native shell: a dialog that follows the colour scheme, comes back centred each
// time it is opened, and only hides when closed (every setting is stored as it changes).
class SettingsWindow : public QQuickView {
    Q_OBJECT

  public:
    // The sync coordinator and the exchange coordinator join these arguments, and reach the pages as
    // "syncCoordinator" and "exchangeCoordinator", once they exist.
    SettingsWindow(AppSettings* settings, JournalLibrary* library, QWindow* parent = nullptr);

    void openOrRaise();

  protected:
    bool event(QEvent* event) override;

  private:
    void recolour();
    void centreOnScreen();

    AppSettings* settings = nullptr;
};

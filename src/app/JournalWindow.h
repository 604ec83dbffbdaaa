#pragma once

#include <QQuickView>

class JournalLibrary;
class MacroCalendarStore;

// The journal window's native shell. Made once and kept: closing only hides it, after writing the
// pending edits, so the page keeps its state between openings.
class JournalWindow : public QQuickView {
    Q_OBJECT

  public:
    explicit JournalWindow(JournalLibrary* library, QWindow* parent = nullptr);

    void openOrRaise();

  signals:
    void openSettingsRequested();

  protected:
    bool event(QEvent* event) override;

  private:
    JournalLibrary* library = nullptr;
    // The side card's events, earnings and almanac; the window owns it.
    MacroCalendarStore* calendarStore = nullptr;
};

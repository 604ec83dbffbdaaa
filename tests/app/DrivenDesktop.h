#pragma once

#include "AppTestSupport.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QDir>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

// The journal window alone on its screen, as these tests drive it: all of it, where today's page
// puts its first body, where the page says whether the journal is saved, left of that where only a
// failure's longer words reach, and the page itself.
inline const QRect kWholeWindow(0, 0, 1280, 800);
inline const QPoint kFirstBody(560, 247);
inline const QRect kSavedStateArea(720, 96, 216, 22);
inline const QRect kFailureArea(740, 96, 120, 20);
inline const QRect kPageArea(462, 46, 549, 754);
// The journal list in the left column, its first rows, and its "+" (a new journal), with no banner
// above the toolbar.
inline const QRect kJournalListArea(0, 46, 220, 150);
inline const QPoint kNewJournal(206, 68);
// Where the confirm of a drive back stands, in the middle of the window.
inline const QRect kDriveBackCardArea(420, 150, 440, 500);

// Ctrl+N, and today's new page shown: a click that follows finds its first body.
inline bool openTodaysPage(const X11Windows& windows, const X11Input& input, quint32 window) {
    return changesTheLook([&] { return windows.grab(window, kPageArea); }, [&] { input.key(window, 'n', 4); });
}

// Where the strong (ember) button of a confirm is drawn in an area of a look of the whole window: the
// middle of the pixels of the accent's full colour there. Null when none is there.
inline QPoint strongButtonIn(const QImage& look, const QRect& area) {
    QRect found;
    for (int y = area.top(); y <= area.bottom() && y < look.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < look.width(); ++x) {
            const QColor c = look.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 90)
                found |= QRect(x, y, 1, 1);
        }
    return found.isNull() ? QPoint() : found.center();
}

// The language the program started on `desktop` reads from its settings: "en" or "zh-Hans".
inline void setProgramLanguage(const PrivateDesktop& desktop, const QString& language) {
    QSettings settings(desktop.path(QStringLiteral("config/norvel/norvel.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("norvel.language"), language);
}

// The window's language, and how the program is ended; a test's case of both, by name.
enum class Language { chinese, english };
inline void setProgramLanguage(const PrivateDesktop& desktop, Language language) {
    setProgramLanguage(desktop, language == Language::english ? QStringLiteral("en") : QStringLiteral("zh-Hans"));
}
enum class Ending { sigterm, trayQuit };
struct LanguageAndEnding {
    Language language;
    Ending ending;
    const char* name;
};
inline void PrintTo(const LanguageAndEnding& c, std::ostream* os) {
    *os << c.name;
}

// The missing-folder page's two ways on: "start afresh there", and "choose another folder…", whose
// words are longer in English.
inline const QPoint kStartAfreshButton(672, 511);
inline QPoint chooseAnotherFolderButton(bool english) {
    return english ? QPoint(809, 507) : QPoint(800, 511);
}

// The folder dialog: the first folder it lists, and its button to choose.
inline const QPoint kFolderDialogFirstRow(640, 333);
inline const QPoint kFolderDialogChoose(764, 567);

// In the folder dialog shown over `window`: goes to `parent` as a trader types a path (Ctrl+L), picks
// the first folder listed there (`picked` is told, for a look at it) and chooses it. Empty once what
// the choice opens is shown, else the step that failed.
inline std::string chooseFirstFolderIn(const std::function<QImage()>& look, const X11Input& input,
                                       quint32 window, const QString& parent,
                                       const std::function<void()>& picked) {
    if (!changesTheLook(look, [&] { input.key(window, 'l', 4); }))
        return "no path to type";
    if (!input.key(window, 'a', 4) || !input.type(window, parent))
        return "the path could not be typed";
    if (!changesTheLook(look, [&] { input.key(window, 0xff0d); }))
        return "the dialog did not go there";
    if (!changesTheLook(look, [&] { input.click(window, kFolderDialogFirstRow); }))
        return "nothing picked";
    picked();
    if (!changesTheLook(look, [&] { input.click(window, kFolderDialogChoose); }))
        return "the choice opened nothing";
    return {};
}

// Why a test that drives the real program by keys and clicks, with its journals on a drive of the
// test's own, cannot run here (`driveUnavailable` is the drive's own answer); empty when it can.
inline QString drivenDesktopUnavailable(const PrivateDesktop& desktop, const X11Windows& windows,
                                        const X11Input& input, const QString& driveUnavailable) {
    if (!desktop.hasBus())
        return QStringLiteral("dbus-daemon could not be started");
    if (!PrivateDesktop::hasDisplay() || !windows.isOpen() || !input.isOpen())
        return QStringLiteral("needs an X display (run under xvfb-run)");
    return driveUnavailable;
}

// The fixture of such a test: a screen and a desktop of its own, and the display's windows and keys;
// skipped, with the reason, where it cannot run. `Drive::unavailable()` says whether its drive can be
// had; `Base` is the test's own gtest base.
template <typename Drive, typename Base = ::testing::Test>
class DrivenDesktopTest : private OnOwnScreen, public Base {
  protected:
    void SetUp() override {
        if (const QString reason = drivenDesktopUnavailable(desktop, windows, input, Drive::unavailable());
            !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        desktop.writeQuietSettings();
    }

    PrivateDesktop desktop;
    X11Windows windows;
    X11Input input;
};

// A driven desktop whose case (with a `language` and a `name`) sets the program's language before it
// starts and names the screenshots.
template <typename Drive, typename Case>
class LanguageCaseTest : public DrivenDesktopTest<Drive, ::testing::TestWithParam<Case>> {
  protected:
    using CaseBase = DrivenDesktopTest<Drive, ::testing::TestWithParam<Case>>;
    void SetUp() override {
        CaseBase::SetUp();
        if (this->IsSkipped())
            return;
        setProgramLanguage(this->desktop, this->GetParam().language);
    }

    // The screenshots' folder's "<kind>-<what>-<case>.png".
    QString shotOf(const char* kind, const QString& what) const {
        QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
        return QStringLiteral(NORVEL_SCREENSHOT_DIR "/%1-%2-%3.png")
            .arg(QString::fromLatin1(kind), what, QString::fromLatin1(this->GetParam().name));
    }
};

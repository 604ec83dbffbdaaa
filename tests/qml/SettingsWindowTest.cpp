/*
 * Drives the settings window's QML through a QQuickView with synthetic mouse and key events, then
 * checks both the C++ settings and what the window shows. The fixture owns a sandboxed home, and
 * open() builds the settings, library and view on top of it, so a test calls open() before any
 * other helper. Items are found by object name or shown text in the visual tree, and click()
 * presses the centre of the one found. The last test needs no settings window and hosts a button
 * component by itself.
 */
#include "QmlTestSupport.h"

#include "exchange/ExchangeCoordinator.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/UpdateCheck.h"
#include "support/qt/LoopbackHttpServer.h"

#include <QFile>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

// The position here is the value showGroup() writes to currentGroup, so the order must match the
// window's navigation. Tests also use bare numbers: 0 is appearance, 2 journal, 5 data and 6
// about.
const QStringList kGroupNames = {"appearance", "general", "journal", "sync", "exchange", "data", "about"};

// True if any UTF-16 unit is a common Chinese ideograph, CJK punctuation or a full-width form. The
// full-width colon U+FF1A counts, for example, while the middle dot U+00B7 does not. Ideographs
// outside the basic plane arrive as surrogate pairs and are not matched.
bool hasHan(const QString& text) {
    for (const QChar c : text)
        if ((c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) ||
            (c.unicode() >= 0x3000 && c.unicode() <= 0x303F) ||
            (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
            return true;
    return false;
}

// The settings window as its shell shows it, on a sandboxed home with a fresh journal library.
class SettingsWindowTest : public ::testing::Test {
  protected:
    // The prepare callback runs before the settings and library are constructed, so files it
    // writes are already there when they start. An ASSERT failing in here returns only from
    // open(), which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE or assert on the outcome
    // next.
    void open(const std::function<void(HomeSandbox&)>& prepare = {}) {
        if (prepare)
            prepare(sandbox);
        settings = std::make_unique<AppSettings>();
        library = std::make_unique<JournalLibrary>();
        library->bootstrap();
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(QColor(0x24, 0x1C, 0x10));
        view->rootContext()->setContextProperty(QStringLiteral("appSettings"), settings.get());
        view->rootContext()->setContextProperty(QStringLiteral("journalLibrary"), library.get());
        // Setting the coordinators to null still defines their names, so QML sees null instead of
        // raising a ReferenceError. A test that needs a coordinator replaces the property after
        // open().
        view->rootContext()->setContextProperty(QStringLiteral("syncCoordinator"), nullptr);
        view->rootContext()->setContextProperty(QStringLiteral("exchangeCoordinator"), nullptr);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/settings/SettingsWindow.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->resize(780, 580);
        view->show();
        ASSERT_TRUE(waitUntil([this] { return view->isExposed(); }));
    }

    // Warnings are judged while the view is still alive, so those caused by dismantling it do not
    // count. The view then goes first, because its bindings point at the library and settings.
    void TearDown() override {
        EXPECT_TRUE(warnings.warnings().isEmpty()) << qPrintable(warnings.warnings().join('\n'));
        view.reset();
        library.reset();
        settings.reset();
    }

    QQuickItem* root() const { return view->rootObject(); }

    // Gives the first match in depth-first order, hidden items included, or null when there is
    // none. Most tests dereference the result directly, so the page holding the item must be
    // showing.
    QQuickItem* item(const QString& name) const {
        const QList<QQuickItem*> found = itemsNamed(view->contentItem(), name);
        return found.isEmpty() ? nullptr : found.first();
    }

    // The short event run lets the page change settle before items are looked up. Look page items
    // up again after a switch, since the page they belonged to may have been rebuilt.
    void showGroup(int group) {
        root()->setProperty("currentGroup", group);
        runEventsFor(10);
    }

    // A null target fails here, so lookups can be passed straight in. The centre is mapped to
    // scene coordinates, which are the window's own: an item 40 wide starting at x 100 is pressed
    // at x 120. The press goes through normal event delivery, so a disabled or covered item reacts
    // as it would for a user.
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
        runEventsFor(10);
    }

    // The segment of a Seg with the given label.
    QQuickItem* segment(const QString& seg, const QString& label) const {
        // Labels are compared in the language now showing, so a lookup with the other language's
        // label gives null, which click() then reports.
        QQuickItem* box = item(seg);
        if (!box)
            return nullptr;
        for (QQuickItem* s : itemsNamed(box, QStringLiteral("segment")))
            if (s->property("modelData").toMap().value(QStringLiteral("label")).toString() == label)
                return s;
        return nullptr;
    }

    // Sends one key click per byte, so the text must be ASCII. The keys go to whatever has focus
    // in the view, so click the field or open the popup first.
    void typeText(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(view.get(), *c);
    }

    // A hidden or fully transparent item ends the descent, so its children are left out even if
    // their own opacity is 1.
    QStringList visibleTexts() const {
        QStringList texts;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* node) {
            if (!node->isVisible() || node->opacity() == 0)
                return;
            if (node->inherits("QQuickText"))
                texts.append(node->property("text").toString());
            for (QQuickItem* child : node->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return texts;
    }

    // The shown text item reading exactly this, anywhere in the window (dialogs included).
    QQuickItem* textItem(const QString& text) const {
        // The first match in tree order wins: once found is set, the remaining calls return at
        // once. Where the same words appear twice, the earlier item in the tree is the one
        // returned.
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* node) {
            if (found || !node->isVisible() || node->opacity() == 0)
                return;
            if (node->inherits("QQuickText") && node->property("text").toString() == text) {
                found = node;
                return;
            }
            for (QQuickItem* child : node->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }

    // Events run first so that pending changes are drawn before the picture is taken.
    void screenshot(const QString& name) {
        runEventsFor(30);
        saveScreenshot(*view, name);
    }

    // Declaration order matters: the collector and sandbox exist before anything that logs or
    // reads the home folder, and they are destroyed after it.
    WarningCollector warnings;
    HomeSandbox sandbox;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<JournalLibrary> library;
    std::unique_ptr<QQuickView> view;
};

// Every group in both languages and both schemes, saved for people to look at.
TEST_F(SettingsWindowTest, EveryGroupInBothLanguagesAndSchemes) {
    ASSERT_NO_FATAL_FAILURE(open());
    settings->setDataStatus(QStringLiteral("已导出"));
    for (const char* language : {"zh-Hans", "en"}) {
        settings->setLanguage(QString::fromLatin1(language));
        for (const char* appearance : {"light", "dark"}) {
            settings->setAppearance(QString::fromLatin1(appearance));
            // Seven groups in two languages and two schemes give 28 pictures, with names such as
            // settings-0-appearance-zh-Hans-light.
            for (int group = 0; group < kGroupNames.size(); ++group) {
                showGroup(group);
                // The page item exposes what it loaded as its own item property; null there means
                // the group's page did not load.
                ASSERT_TRUE(item(QStringLiteral("page"))->property("item").value<QObject*>()) << group;
                screenshot(QStringLiteral("settings-%1-%2-%3-%4")
                               .arg(group)
                               .arg(kGroupNames[group], QString::fromLatin1(language),
                                    QString::fromLatin1(appearance)));
            }
        }
    }
}

TEST_F(SettingsWindowTest, ChoosingEnglishRelabelsEveryPage) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(settings->isChinese());
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("外观与语言")));
    click(segment(QStringLiteral("languageSeg"), QStringLiteral("English")));
    EXPECT_EQ(settings->language(), QStringLiteral("en"));

    const QStringList navigation = {"Appearance", "General", "Journal", "Sync", "Exchange", "Data", "About"};
    for (int group = 0; group < kGroupNames.size(); ++group) {
        showGroup(group);
        const QStringList texts = visibleTexts();
        // The navigation stays beside every page, so all seven labels are expected whichever group
        // is open.
        for (const QString& label : navigation)
            EXPECT_TRUE(texts.contains(label)) << qPrintable(label);
        for (const QString& text : texts) {
            // The language choice names itself, the product keeps its Chinese name, and a journal's
            // name is the user's own.
            if (text == QStringLiteral("中文") || text == QStringLiteral("Norvel for Linux · 诺维日记") ||
                text == library->activeJournalName())
                continue;
            EXPECT_FALSE(hasHan(text)) << kGroupNames[group].toStdString() << ": " << qPrintable(text);
        }
    }
    showGroup(0);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("APPEARANCE & LANGUAGE")));
    EXPECT_TRUE(segment(QStringLiteral("languageSeg"), QStringLiteral("中文")));
    // This segment can be found while the window is in English because it keeps its Chinese label
    // in both languages. Clicking it checks the way back.
    click(segment(QStringLiteral("languageSeg"), QStringLiteral("中文")));
    EXPECT_EQ(settings->language(), QStringLiteral("zh-Hans"));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("外观与语言")));
}

TEST_F(SettingsWindowTest, AppearancePhaseAndConvention) {
    open([](HomeSandbox& sandbox) {
        // An Omarchy theme without a name.
        const QString dir = sandbox.home() + QStringLiteral("/.local/state/omarchy/current/theme");
        QDir().mkpath(dir);
        QFile colors(dir + QStringLiteral("/colors.toml"));
        ASSERT_TRUE(colors.open(QIODevice::WriteOnly));
        colors.write("accent = \"#7aa2f7\"\nbackground = \"#1a1b26\"\n");
    });
    // Proves that the theme file was written and picked up; the steps below that expect the
    // Omarchy line and palette depend on it.
    ASSERT_TRUE(settings->omarchyAvailable());
    // Light appearance offers the phase row and hides the Omarchy line; following the system does
    // the reverse further down.
    click(segment(QStringLiteral("appearanceSeg"), QStringLiteral("亮色")));
    EXPECT_EQ(settings->appearance(), QStringLiteral("light"));
    EXPECT_TRUE(item(QStringLiteral("phaseRow"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("omarchyLine"))->isVisible());
    click(item(QStringLiteral("phase-dusk")));
    EXPECT_EQ(settings->phase(), QStringLiteral("dusk"));
    // sameColor allows less than 0.006 per channel, so a rounding error of one 8-bit step (about
    // 0.0039) passes and two steps (about 0.0078) do not.
    EXPECT_TRUE(sameColor(root()->property("color").value<QColor>(), rgba("#FAEEDA")));

    click(segment(QStringLiteral("appearanceSeg"), QStringLiteral("跟随系统")));
    EXPECT_EQ(settings->appearance(), QStringLiteral("system"));
    EXPECT_FALSE(item(QStringLiteral("phaseRow"))->isVisible());
    ASSERT_TRUE(item(QStringLiteral("omarchyLine"))->isVisible());
    // The colour file carries no theme name, so the line falls back to the generic words for the
    // current theme.
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("已连接 Omarchy 主题：当前主题")));
    // The Omarchy palette now colours the page.
    EXPECT_TRUE(sameColor(root()->property("color").value<QColor>(), rgba("#1a1b26")));
    screenshot(QStringLiteral("settings-appearance-omarchy"));

    click(segment(QStringLiteral("conventionSeg"), QStringLiteral("红涨绿跌")));
    EXPECT_EQ(settings->pnlColorConvention(), QStringLiteral("redUp"));
}

TEST_F(SettingsWindowTest, FontPickerSearchesAndChooses) {
    ASSERT_NO_FATAL_FAILURE(open());
    settings->setJournalFontName(QStringLiteral("DejaVu Serif"));
    QQuickItem* picker = item(QStringLiteral("fontPicker"));
    QQuickItem* chosen = item(QStringLiteral("chosenLabel"));
    EXPECT_EQ(chosen->property("text").toString(), QStringLiteral("DejaVu Serif"));

    click(picker);
    ASSERT_TRUE(picker->property("popupOpen").toBool());
    // Typed in capitals while the labels are checked without regard to case, so the picker's
    // search must ignore case too. Opening the popup has to give its search field focus, as
    // nothing clicks the field.
    typeText("MONO");
    runEventsFor(10);
    const QVariantList filtered = picker->property("filtered").toList();
    EXPECT_FALSE(filtered.isEmpty());
    for (const QVariant& entry : filtered)
        EXPECT_TRUE(entry.toMap()
                        .value(QStringLiteral("label"))
                        .toString()
                        .contains(QStringLiteral("mono"), Qt::CaseInsensitive));
    screenshot(QStringLiteral("settings-font-search"));

    // Escape must close the popup without choosing; the next search then starts from a fresh
    // opening.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    runEventsFor(10);
    EXPECT_FALSE(picker->property("popupOpen").toBool());

    settings->setLanguage(QStringLiteral("en"));
    click(picker);
    typeText("zzzz");
    runEventsFor(10);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("No matching fonts")));

    // Clearing the search brings the default entry back; choosing it writes an empty name.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    runEventsFor(10);
    QQuickItem* first = nullptr;
    // The default entry is the one with an empty family. If the cleared search did not bring it
    // back, first stays null and click() fails the test.
    for (QQuickItem* entry : itemsNamed(view->contentItem(), QStringLiteral("fontEntry")))
        if (entry->property("modelData").toMap().value(QStringLiteral("family")).toString().isEmpty())
            first = entry;
    click(first);
    EXPECT_EQ(settings->journalFontName(), QString());
    EXPECT_FALSE(picker->property("popupOpen").toBool());
    EXPECT_EQ(chosen->property("text").toString(), QStringLiteral("Default (system)"));
    // The default choice is drawn in the theme's main ink, like a chosen font, and not in a paler
    // placeholder colour.
    EXPECT_TRUE(sameColor(chosen->property("color").value<QColor>(),
                          root()->property("theme").value<QObject*>()->property("ink1").value<QColor>()));
}

TEST_F(SettingsWindowTest, GeneralTogglesWriteTheirSettings) {
    ASSERT_NO_FATAL_FAILURE(open());
    showGroup(1);
    struct Toggle {
        const char* name;
        std::function<bool()> value;
    };
    const Toggle toggles[] = {{"weekToggle", [this] { return settings->weekStartsOnMonday(); }},
                              {"trayToggle", [this] { return settings->showMenuBarPercentage(); }}};
    // Two clicks flip the setting and put it back, so the test does not depend on its default.
    // After the first click the switch's own on property is compared too, which shows that the
    // page follows the setting.
    for (const Toggle& toggle : toggles) {
        const bool before = toggle.value();
        click(item(QString::fromLatin1(toggle.name)));
        EXPECT_NE(toggle.value(), before) << toggle.name;
        EXPECT_EQ(item(QString::fromLatin1(toggle.name))->property("on").toBool(), !before) << toggle.name;
        click(item(QString::fromLatin1(toggle.name)));
        EXPECT_EQ(toggle.value(), before) << toggle.name;
    }
}

TEST_F(SettingsWindowTest, ReminderTimeRowFollowsTheSwitch) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Both values are single digits so that the boxes must pad them: 9 shows as 09 and 5 as 05.
    settings->setReminderEnabled(true);
    settings->setReminderHour(9);
    settings->setReminderMinute(5);
    showGroup(2);
    QQuickItem* hour = item(QStringLiteral("hourBox"));
    QQuickItem* minute = item(QStringLiteral("minuteBox"));
    EXPECT_EQ(hour->property("displayText").toString(), QStringLiteral("09"));
    EXPECT_EQ(minute->property("displayText").toString(), QStringLiteral("05"));

    // Keyboard activation picks the next hour.
    hour->forceActiveFocus();
    // The list stays closed here: the Down key on the focused box moves 9 to 10 and must write the
    // setting at once.
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(settings->reminderHour(), 10);
    // A click on an entry of the open list picks it.
    click(minute);
    QQuickItem* entry = nullptr;
    // The list's entries may take a few event rounds to appear, so the lookup is repeated.
    // Requiring visibility keeps a 07 from a closed list from being taken.
    ASSERT_TRUE(waitUntil([&] {
        for (QQuickItem* candidate : itemsNamed(view->contentItem(), QStringLiteral("timeEntry")))
            if (candidate->property("modelData").toString() == QStringLiteral("07") && candidate->isVisible())
                entry = candidate;
        return entry != nullptr;
    }));
    screenshot(QStringLiteral("settings-reminder-minutes-open"));
    click(entry);
    EXPECT_EQ(settings->reminderMinute(), 7);

    // The row's visibility follows the switch in both directions, so it is checked after turning
    // off and again after turning on.
    click(item(QStringLiteral("reminderToggle")));
    EXPECT_FALSE(settings->reminderEnabled());
    EXPECT_FALSE(item(QStringLiteral("reminderTimeRow"))->isVisible());
    click(item(QStringLiteral("reminderToggle")));
    EXPECT_TRUE(item(QStringLiteral("reminderTimeRow"))->isVisible());
}

// The data page's buttons, clicked as a person clicks them: each opens its dialog over the settings
// window, in the trader's home folder, in either language; what the dialog chose reaches the status line.
TEST_F(SettingsWindowTest, DataButtonsOpenTheirDialogsOverTheWindow) {
    ASSERT_NO_FATAL_FAILURE(open());
    const QString archive = sandbox.path(QStringLiteral("home/journal.zip"));
    const QUrl home = QUrl::fromLocalFile(sandbox.home());
    // The dialogs are found as QObject children of the root, not through itemsNamed(), which walks
    // visual items. They do not belong to a page, so these pointers are used across both
    // languages.
    QObject* exportDialog = root()->findChild<QObject*>(QStringLiteral("exportDialog"));
    QObject* importDialog = root()->findChild<QObject*>(QStringLiteral("importDialog"));
    ASSERT_TRUE(exportDialog && importDialog);
    const auto shown = [](QObject* dialog) { return dialog->property("visible").toBool(); };

    struct Language {
        const char* code;
        const char* exported;
        const char* imported;
        const char* exportButton;
        const char* importButton;
        const char* cancelButton;
    };
    const Language languages[] = {{"zh-Hans", "已导出", "已导入", "导出", "导入", "取消"},
                                  {"en", "Exported", "Imported", "Export", "Import", "Cancel"}};
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        settings->setLanguage(QString::fromLatin1(language.code));
        showGroup(5);
        // Without this, the archive from the first language would satisfy the exists check in the
        // second, even if that export wrote nothing.
        QFile::remove(archive);

        EXPECT_FALSE(shown(exportDialog));
        click(item(QStringLiteral("exportRow")));
        ASSERT_TRUE(waitUntil([&] { return shown(exportDialog); }));
        EXPECT_EQ(exportDialog->property("parentWindow").value<QWindow*>(), view.get());
        EXPECT_EQ(exportDialog->property("currentFolder").toUrl(), home)
            << exportDialog->property("currentFolder").toUrl().toString().toStdString();
        screenshot(QStringLiteral("settings-export-dialog-") + QString::fromLatin1(language.code));
        // The dialog's buttons speak the trader's language, and saving does not read "Open".
        EXPECT_NE(textItem(QString::fromUtf8(language.cancelButton)), nullptr);
        EXPECT_EQ(textItem(QStringLiteral("Open")), nullptr);
        // A name typed into the dialog's own field, then its accept button.
        QQuickItem* nameField = nullptr;
        // Takes the first visible text field in the window. The search starts at the view's
        // content item because the dialog is drawn inside this window, not in one of its own.
        std::function<void(QQuickItem*)> findField = [&](QQuickItem* node) {
            if (!nameField && node->isVisible() && node->inherits("QQuickTextField"))
                nameField = node;
            for (QQuickItem* child : node->childItems())
                findField(child);
        };
        findField(view->contentItem());
        ASSERT_TRUE(nameField);
        click(nameField);
        typeText("journal.zip");
        // The name counts once the field is finished with, then the accept button.
        QTest::keyClick(view.get(), Qt::Key_Return);
        runEventsFor(10);
        // Return may already have accepted the dialog. The button is clicked only if it is still
        // open, since otherwise textItem() could find nothing to press.
        if (shown(exportDialog))
            click(textItem(QString::fromUtf8(language.exportButton)));
        ASSERT_TRUE(waitUntil([&] { return !shown(exportDialog); }));
        EXPECT_TRUE(QFile::exists(archive));
        EXPECT_EQ(settings->dataStatusText(), QString::fromUtf8(language.exported));
        EXPECT_TRUE(visibleTexts().contains(QString::fromUtf8(language.exported)));

        EXPECT_FALSE(shown(importDialog));
        click(item(QStringLiteral("importRow")));
        ASSERT_TRUE(waitUntil([&] { return shown(importDialog); }));
        EXPECT_EQ(importDialog->property("parentWindow").value<QWindow*>(), view.get());
        EXPECT_EQ(importDialog->property("currentFolder").toUrl(), home);
        // Chosen as a person chooses: the archive in the dialog's folder, then the accept button.
        QQuickItem* file = nullptr;
        // The dialog lists its folder in the background, so the archive's name can show up some
        // time after the dialog does.
        ASSERT_TRUE(waitUntil([&] {
            file = textItem(QStringLiteral("journal.zip"));
            return file != nullptr;
        }, 3000));
        screenshot(QStringLiteral("settings-import-dialog-") + QString::fromLatin1(language.code));
        click(file);
        EXPECT_NE(textItem(QString::fromUtf8(language.cancelButton)), nullptr);
        click(textItem(QString::fromUtf8(language.importButton)));
        ASSERT_TRUE(waitUntil([&] { return !shown(importDialog); }));
        EXPECT_EQ(settings->dataStatusText(), QString::fromUtf8(language.imported));
    }

    // A failed import shows the library's own words, and a rebuilt page still shows them.
    const QString junk = sandbox.path(QStringLiteral("home/junk.json"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a journal");
    file.close();
    // The QML function is called directly, without the dialog, and takes its argument as a
    // QVariant, which is how untyped QML parameters are seen from C++.
    QMetaObject::invokeMethod(root(), "importFrom", Q_ARG(QVariant, QUrl::fromLocalFile(junk)));
    // Importing the same file again yields the library's own message to compare with, so the test
    // does not fix its wording.
    const QString failure = library->importArchiveFrom(QUrl::fromLocalFile(junk));
    ASSERT_FALSE(failure.isEmpty());
    EXPECT_EQ(settings->dataStatusText(), failure);
    // Leaving for the about page and coming back rebuilds the data page, so the message has to
    // come from the settings and not from state held by the page.
    showGroup(6);
    showGroup(5);
    EXPECT_TRUE(visibleTexts().contains(failure));
}

// The font picker's import entry opens its file dialog over the settings window, in the home folder.
TEST_F(SettingsWindowTest, FontImportOpensItsDialogOverTheWindow) {
    ASSERT_NO_FATAL_FAILURE(open());
    QObject* dialog = root()->findChild<QObject*>(QStringLiteral("fontFileDialog"));
    ASSERT_TRUE(dialog);
    for (const auto& [language, importButton, cancelButton] :
         {std::tuple("zh-Hans", "导入", "取消"), std::tuple("en", "Import", "Cancel")}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        showGroup(0);
        // The import row sits inside the picker's popup, so the popup has to be open before the
        // row can be clicked.
        click(item(QStringLiteral("fontPicker")));
        ASSERT_TRUE(item(QStringLiteral("fontPicker"))->property("popupOpen").toBool());
        click(item(QStringLiteral("importFontRow")));
        ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
        EXPECT_EQ(dialog->property("parentWindow").value<QWindow*>(), view.get());
        EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(sandbox.home()));
        screenshot(QStringLiteral("settings-font-dialog-") + QString::fromLatin1(language));
        EXPECT_NE(textItem(QString::fromUtf8(importButton)), nullptr);
        // Cancelling closes the dialog without choosing a file, so the second language starts from
        // the same state.
        click(textItem(QString::fromUtf8(cancelButton)));
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
}

TEST_F(SettingsWindowTest, ExportIsOffWhileTheJournalIsReadOnly) {
    // The broken catalog must be on disk before the library is constructed, as bootstrap() runs
    // inside open().
    open([](HomeSandbox& sandbox) {
        QDir().mkpath(sandbox.journalsRoot());
        QFile catalog(sandbox.journalsRoot() + QStringLiteral("/catalog.json"));
        ASSERT_TRUE(catalog.open(QIODevice::WriteOnly));
        catalog.write("{ damaged");
    });
    ASSERT_TRUE(library->isReadOnly() || library->isCatalogReadOnly());
    showGroup(5);
    EXPECT_TRUE(item(QStringLiteral("readOnlyBanner"))->isVisible());
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("只读（加载失败）")));
    // The banner text is compared only when the library gives one, because an empty string would
    // not show as a text.
    if (!library->errorBanner().isEmpty()) {
        EXPECT_TRUE(visibleTexts().contains(library->errorBanner()));
    }
    // A read-only catalog alone does not lead here: the export row is expected to be off only when
    // the journal itself is read-only.
    if (library->isReadOnly()) {
        QQuickItem* exportRow = item(QStringLiteral("exportRow"));
        EXPECT_FALSE(exportRow->isEnabled());
        EXPECT_DOUBLE_EQ(exportRow->opacity(), 0.55);
        // The signal is named as a string because clicked is looked up at run time on an item
        // known here only as a QQuickItem. The spy shows that a real press on the disabled row
        // emits nothing.
        QSignalSpy clicks(exportRow, SIGNAL(clicked()));
        click(exportRow);
        EXPECT_EQ(clicks.count(), 0);
    }
    screenshot(QStringLiteral("settings-data-read-only"));
}

TEST_F(SettingsWindowTest, UpdateCheckRowShowsItsStates) {
    ASSERT_NO_FATAL_FAILURE(open());
    LoopbackHttpServer server;
    auto release = LoopbackHttpResponse::json(200, R"({"tag_name":"v99.0.0"})");
    // The delay keeps the check running long enough to see its busy state: click() runs events for
    // 10 and the screenshot for 30, well under 300.
    release.delayMs = 300;
    server.route("GET", UpdateCheck::latestReleasePath, release);
    // Points the check at the loopback server before the click, so the request goes to the route
    // above.
    settings->setReleasesApiBase(server.baseUrl());
    settings->setLanguage(QStringLiteral("en"));
    showGroup(6);

    QQuickItem* row = item(QStringLiteral("checkUpdatesRow"));
    EXPECT_EQ(row->property("text").toString(), QStringLiteral("Check for updates"));
    click(row);
    EXPECT_TRUE(settings->isCheckingUpdates());
    EXPECT_EQ(row->property("text").toString(), QStringLiteral("Checking…"));
    EXPECT_FALSE(row->isEnabled());
    screenshot(QStringLiteral("settings-about-checking"));

    ASSERT_TRUE(waitUntil([this] { return !settings->isCheckingUpdates(); }));
    EXPECT_TRUE(row->isEnabled());
    EXPECT_EQ(row->property("text").toString(), QStringLiteral("Check for updates"));
    // The tag v99.0.0 is shown without its leading v.
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Update available: 99.0.0")));
    EXPECT_EQ(server.requestCount(), 1);

    // Replaces the route with a server error, so the second check has to end in the failure text
    // and still leave the busy state.
    server.route("GET", UpdateCheck::latestReleasePath, LoopbackHttpResponse::json(500, "{}"));
    click(row);
    ASSERT_TRUE(waitUntil([this] { return !settings->isCheckingUpdates(); }));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Update check failed")));
    screenshot(QStringLiteral("settings-about-failed"));
}

// The exchange page with the real coordinator: the venue decides the credential rows, the save button
// waits for them, and a refused address shows its error.
TEST_F(SettingsWindowTest, ExchangePageFollowsTheVenue) {
    open();
    // This coordinator lives on the test's stack and dies before TearDown() releases the view. It
    // is put in the context before the exchange page is shown, so that page is built with it.
    ExchangeCoordinator coordinator(library.get());
    view->rootContext()->setContextProperty(QStringLiteral("exchangeCoordinator"), &coordinator);
    settings->setExchangeVenue(QStringLiteral("binance"));
    showGroup(kGroupNames.indexOf(QStringLiteral("exchange")));
    ASSERT_TRUE(item(QStringLiteral("setupBlock")));
    EXPECT_TRUE(item(QStringLiteral("setupBlock"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("connectedBlock"))->isVisible());
    EXPECT_EQ(coordinator.targetJournalId(), library->activeJournalId());
    // Dereferences the lookup, so the field must exist in the tree even when the venue hides it.
    const auto visible = [&](const char* name) { return item(QString::fromLatin1(name))->isVisible(); };
    EXPECT_TRUE(visible("apiKeyField") && visible("secretField"));
    EXPECT_FALSE(visible("passphraseField") || visible("addressField"));
    EXPECT_FALSE(item(QStringLiteral("saveButton"))->isEnabled());
    screenshot(QStringLiteral("settings-exchange-binance-zh"));

    // OKX adds a passphrase to the key and secret; Hyperliquid below drops those rows and asks for
    // a wallet address.
    click(segment(QStringLiteral("venueSeg"), QStringLiteral("OKX")));
    EXPECT_EQ(settings->exchangeVenue(), QStringLiteral("okx"));
    EXPECT_TRUE(visible("passphraseField"));

    click(segment(QStringLiteral("venueSeg"), QStringLiteral("Hyperliquid")));
    EXPECT_FALSE(visible("apiKeyField") || visible("passphraseField"));
    ASSERT_TRUE(visible("addressField"));
    click(item(QStringLiteral("addressField")));
    // Too short for an address, yet enough to enable the save button: the button waits for text,
    // and the address itself is judged on saving.
    typeText("0x12");
    EXPECT_TRUE(item(QStringLiteral("saveButton"))->isEnabled());
    click(item(QStringLiteral("saveButton")));
    ASSERT_TRUE(waitUntil([&] { return visible("errorLine"); }));
    EXPECT_EQ(item(QStringLiteral("errorLine"))->property("text").toString(),
              QStringLiteral("请输入有效的 0x 钱包地址"));
    EXPECT_TRUE(item(QStringLiteral("setupBlock"))->isVisible());
    settings->setLanguage(QStringLiteral("en"));
    screenshot(QStringLiteral("settings-exchange-hyperliquid-en"));
    settings->setLanguage(QStringLiteral("zh-Hans"));
    showGroup(0); // the page goes before the coordinator does
}

// The push button the sync and exchange pages use; no general page shows one.
TEST(EmberButton, InkAndBorderFollowItsState) {
    WarningCollector warnings;
    QmlHost host;
    // The folder URL makes Theme and EmberButton resolve as neighbours of the inline text, with no
    // import line for them.
    auto column = host.createInline(
        "import QtQuick\n"
        "Column {\n"
        " Theme { id: theme }\n"
        " EmberButton { objectName: \"on\"; theme: theme; text: \"Sync now\" }\n"
        " EmberButton { objectName: \"off\"; theme: theme; text: \"Sync now\"; enabled: false }\n"
        "}",
        QStringLiteral("qrc:/qml/settings"));
    ASSERT_TRUE(column);
    auto* on = column->findChild<QQuickItem*>(QStringLiteral("on"));
    auto* off = column->findChild<QQuickItem*>(QStringLiteral("off"));
    ASSERT_TRUE(on && off);
    // The text colour belongs to the button's contentItem, and the border colour to a grouped
    // object inside its background, so each is reached through properties.
    const auto ink = [](QQuickItem* button) {
        return button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
    };
    const auto border = [](QQuickItem* button) {
        return button->property("background")
            .value<QQuickItem*>()
            ->property("border")
            .value<QObject*>()
            ->property("color")
            .value<QColor>();
    };
    // The buttons need a shown window for layout and active focus. It is declared after the
    // column, so it closes before the column is destroyed.
    ItemWindow window(qobject_cast<QQuickItem*>(column.get()), 200, 80);
    const QColor ink1 = on->property("theme").value<QObject*>()->property("ink1").value<QColor>();
    const QColor ink3 = on->property("theme").value<QObject*>()->property("ink3").value<QColor>();
    EXPECT_TRUE(sameColor(ink(on), ink1));
    EXPECT_TRUE(sameColor(ink(off), ink3));
    EXPECT_GE(on->height(), 28);
    EXPECT_GE(on->width(), 72);
    // Focus turns the border to the theme's ember colour, which gives keyboard users a visible
    // mark.
    on->forceActiveFocus();
    EXPECT_TRUE(
        sameColor(border(on), on->property("theme").value<QObject*>()->property("ember").value<QColor>()));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << qPrintable(warnings.warnings().join('\n'));
}

} // namespace

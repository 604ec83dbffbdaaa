/*
 * Runs font import and the listing of the fonts folder against real DejaVu files. An import goes
 * from a URL to a copy in the fonts folder, then to the family name the font database finds in it,
 * and last to the journal font selection. The tests follow that path through return values, files
 * on disk and signal counts. The fixture supplies the sandbox and a separate downloads folder, so
 * a source starts outside the fonts folder unless a test puts it there.
 */
#include "services/AppSettings.h"
#include "services/ApplicationFonts.h"

#include "SettingsSandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString dejaVuDirectory = QStringLiteral("/usr/share/fonts/truetype/dejavu");

class FontsTest : public ::testing::Test {
  protected:
    // A skip here also keeps the test body from running. The Mono file alone is probed, standing
    // for the Sans and Serif files that other tests copy.
    void SetUp() override {
        if (!QFileInfo::exists(dejaVuDirectory + QStringLiteral("/DejaVuSansMono.ttf")))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        // QFile::copy does not create missing folders, so this one has to exist before stageFont
        // is called.
        QDir().mkpath(sourceDirectory());
    }

    QString fontsDirectory() const { return sandbox.dataHome() + QStringLiteral("/norvel/fonts"); }
    QString sourceDirectory() const { return sandbox.root() + QStringLiteral("/downloads"); }

    // A copy of a DejaVu font under a name of the test's choosing.
    QString stageFont(const QString& dejaVuFile, const QString& name) const {
        const QString path = sourceDirectory() + QLatin1Char('/') + name;
        // QFile::copy refuses to overwrite, so a file left under this name would make the copy
        // fail.
        QFile::remove(path);
        // EXPECT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(QFile::copy(dejaVuDirectory + QLatin1Char('/') + dejaVuFile, path));
        return path;
    }

    // Built anew for each test before SetUp, and destroyed after the test body's locals, so
    // AppSettings objects are gone before it.
    SettingsSandbox sandbox;
};

TEST_F(FontsTest, DirectoryIsCreatedAtStartAndListsFontFilesOnly) {
    {
        AppSettings settings;
        // Made on a thread of its own.
        QDeadlineTimer deadline(20000);
        // Ends on whichever comes first, the folder or the 20 seconds; the check below tells which
        // it was.
        while (!QFileInfo(fontsDirectory()).isDir() && !deadline.hasExpired())
            QThread::msleep(5);
        EXPECT_TRUE(QFileInfo(fontsDirectory()).isDir());
        EXPECT_EQ(ApplicationFonts::directory(), fontsDirectory());
    }
    const QDir fonts(fontsDirectory());
    // The one-byte contents show that the listing goes by name alone. Suffix case does not matter,
    // only the last suffix counts (g.ttf.bak is out), and hidden files are left out.
    for (const char* name : {"a.TTF", "b.woff2", "c.txt", ".hidden.ttf", "e.Otf", "f.ttc", "g.ttf.bak"})
        ASSERT_TRUE(writeAllTo(fonts.filePath(QString::fromLatin1(name)), "x"));
    // A folder with a font suffix must not be listed either.
    ASSERT_TRUE(fonts.mkpath(QStringLiteral("d.otf")));

    QStringList names;
    for (const QString& file : ApplicationFonts::fontFiles(fontsDirectory()))
        names.append(QFileInfo(file).fileName());
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.TTF", "b.woff2", "e.Otf", "f.ttc"}));
}

TEST_F(FontsTest, ImportCopiesRegistersAndSelectsTheFont) {
    const QString source = stageFont("DejaVuSansMono.ttf", "MyMono.ttf");
    AppSettings settings;
    SignalCounter families(&settings, &AppSettings::fontFamiliesChanged);
    SignalCounter fontName(&settings, &AppSettings::journalFontNameChanged);

    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(source)), "DejaVu Sans Mono");
    EXPECT_EQ(readAllOf(fontsDirectory() + QStringLiteral("/MyMono.ttf")), readAllOf(source));
    EXPECT_EQ(settings.journalFontName(), "DejaVu Sans Mono");
    EXPECT_TRUE(settings.fontFamilies().contains("DejaVu Sans Mono"));
    EXPECT_EQ(families.count(), 1);
    EXPECT_EQ(fontName.count(), 1);

    // Importing it again refreshes the list but the selection is already that family.
    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(source)), "DejaVu Sans Mono");
    EXPECT_EQ(families.count(), 2);
    EXPECT_EQ(fontName.count(), 1);

    // The first object is still alive, so the choice must have been stored during the import and
    // not on destruction.
    AppSettings nextStart;
    EXPECT_EQ(nextStart.journalFontName(), "DejaVu Sans Mono");
}

TEST_F(FontsTest, ImportFromTheFontsDirectoryCopiesNothing) {
    AppSettings settings;
    const QString inPlace = fontsDirectory() + QStringLiteral("/Serif.ttf");
    ASSERT_TRUE(QFile::copy(dejaVuDirectory + QStringLiteral("/DejaVuSerif.ttf"), inPlace));
    const QDateTime modified = QFileInfo(inPlace).lastModified();

    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(inPlace)), "DejaVu Serif");
    // A copy would show either as a new modification time or as a second file in the listing
    // below.
    EXPECT_EQ(QFileInfo(inPlace).lastModified(), modified);
    EXPECT_EQ(QDir(fontsDirectory()).entryList(QDir::Files), QStringList{"Serif.ttf"});
}

TEST_F(FontsTest, ImportReplacesAFileOfTheSameName) {
    AppSettings settings;
    const QString previous = fontsDirectory() + QStringLiteral("/Body.ttf");
    ASSERT_TRUE(QFile::copy(dejaVuDirectory + QStringLiteral("/DejaVuSans.ttf"), previous));
    const QString source = stageFont("DejaVuSerif.ttf", "Body.ttf");

    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(source)), "DejaVu Serif");
    EXPECT_EQ(readAllOf(previous), readAllOf(dejaVuDirectory + QStringLiteral("/DejaVuSerif.ttf")));
}

TEST_F(FontsTest, ImportAcceptsAPlainPathAsUrlText) {
    const QString source = stageFont("DejaVuSansMono.ttf", "Plain.ttf");
    AppSettings settings;
    // Without a file scheme QUrl does not count as a local file, so the import has to take the
    // path from the URL's text.
    EXPECT_EQ(settings.importFontFile(QUrl(source)), "DejaVu Sans Mono");
}

TEST_F(FontsTest, FailedImportsReturnNothingAndKeepTheSelection) {
    AppSettings settings;
    // Set before the counter is attached, so that the count of zero below covers the failed
    // imports alone.
    settings.setJournalFontName("DejaVu Sans");
    SignalCounter fontName(&settings, &AppSettings::journalFontNameChanged);

    EXPECT_EQ(settings.importFontFile(QUrl()), "");
    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(sourceDirectory() + QStringLiteral("/absent.ttf"))),
              "");
    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(sourceDirectory())), "");

    // Only the font database decides what a font is; the copy stays behind.
    const QString notAFont = sourceDirectory() + QStringLiteral("/x.ttf");
    ASSERT_TRUE(writeAllTo(notAFont, "just some text\n"));
    EXPECT_EQ(settings.importFontFile(QUrl::fromLocalFile(notAFont)), "");
    EXPECT_TRUE(QFileInfo::exists(fontsDirectory() + QStringLiteral("/x.ttf")));

    EXPECT_EQ(settings.journalFontName(), "DejaVu Sans");
    EXPECT_EQ(fontName.count(), 0);
}

} // namespace

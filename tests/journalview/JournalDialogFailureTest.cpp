#include "JournalViewRig.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a folder take no new entries, even for root (the immutable flag; for others, no write
// permission), for one scope.
class SealedFolder {
  public:
    explicit SealedFolder(const std::filesystem::path& folder) : m_folder(folder) {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            m_flags = flags;
            flags |= FS_IMMUTABLE_FL;
            m_sealed = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!m_sealed && ::geteuid() != 0)
            m_sealed = m_byMode = ::chmod(folder.c_str(), 0555) == 0;
    }
    ~SealedFolder() {
        if (m_byMode)
            ::chmod(m_folder.c_str(), 0755);
        else if (m_sealed)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool sealed() const { return m_sealed; }

  private:
    std::filesystem::path m_folder;
    int m_fd = -1;
    int m_flags = 0;
    bool m_sealed = false;
    bool m_byMode = false;
};

class JournalDialogFailure : public JournalViewTest {};

// A journal that cannot be made on disk: the dialog stays open and says why, in either language.
TEST_F(JournalDialogFailure, TheDialogShowsWhyAJournalWasNotCreated) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo")});
    open();
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    const std::pair<const char*, const char*> languages[] = {{"zh-Hans", "无法创建日记本："},
                                                             {"en", "Could not create the journal: "}};
    for (const auto& [language, prefix] : languages) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        click(one(QStringLiteral("newJournalButton")));
        ASSERT_TRUE(shown(dialog));
        type(QStringLiteral("Echo"));
        {
            SealedFolder sealed(paths.root);
            if (!sealed.sealed())
                GTEST_SKIP() << "the journals folder cannot be made read-only here";
            click(one(QStringLiteral("dialogConfirm")));
        }
        EXPECT_TRUE(shown(dialog));
        QQuickItem* error = one(QStringLiteral("journalDialogError"));
        ASSERT_TRUE(shown(error));
        const QString text = error->property("text").toString();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(prefix))) << text.toStdString();
        EXPECT_GT(text.size(), QString::fromUtf8(prefix).size()) << "no reason given";
        EXPECT_EQ(library->journals().size(), 2);
        screenshot(QStringLiteral("journal-dialog-not-created-") + QString::fromLatin1(language));

        // Cancelled, the dialog opens clean next time.
        click(one(QStringLiteral("dialogCancel")));
        EXPECT_FALSE(shown(dialog));
        click(one(QStringLiteral("newJournalButton")));
        EXPECT_FALSE(shown(one(QStringLiteral("journalDialogError"))));
        click(one(QStringLiteral("dialogCancel")));
    }

    click(one(QStringLiteral("newJournalButton")));
    type(QStringLiteral("Echo"));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("Echo"));
    expectNoWarnings();
}

} // namespace

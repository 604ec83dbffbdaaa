/*
 * Exercises a store that keeps one secret per service and account, in the desktop keyring or, in
 * developer mode, in a JSON file under the data folder. The fixture points the data home at a
 * temporary directory and picks a random account before a test builds its first store. store()
 * makes a new object on each call, so a value read back through it cannot rest on a member of the
 * object that saved it. The tests then compare the file's exact bytes, or check that it is absent,
 * to tell which of the two places took a write.
 */
#include "services/SecretTokenStore.h"

#include "core/JournalsKeptRecord.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;
using norvel::SecretTokenStore;

namespace {

// The expected file texts below spell this name out literally, so a change here must be made there
// too.
constexpr const char* kSecretService = "com.velto.norvel.test";

// Restores one environment variable when the test ends.
class ScopedStdEnv {
  public:
    explicit ScopedStdEnv(const char* name) : name_(name) {
        // Copied into a string at once, because a later setenv may invalidate the pointer getenv
        // returned. An unset variable leaves saved_ empty, which is not the same as one set to "".
        if (const char* value = std::getenv(name))
            saved_ = value;
    }
    ~ScopedStdEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void unset() { unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// nullopt means the file could not be opened, while an empty file gives an empty string. Tests use
// the difference to assert that no file was made.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are on file before the
    // store looks.
    std::ofstream(path, std::ios::binary) << bytes;
}

class SecretTokenStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here makes gtest skip the test body, so no test runs against the real
        // data home.
        ASSERT_TRUE(dataHome.isValid());
        xdgData.set(dataHome.path().toStdString());
        devMode.unset();
        // Tests share one keyring and may run in parallel: every test gets its own account.
        account = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    }
    void TearDown() override {
        devMode.unset();
        // This path is normally a directory but a plain file in one test; remove_all takes both.
        fs::remove_all(dataHome.path().toStdString() + "/norvel");
        // The keyring entry lives outside the temporary directory and would outlast the test if it
        // were not cleared here.
        SecretTokenStore(kSecretService, account, "test").clear();
    }

    fs::path devFile() const {
        return fs::path(dataHome.path().toStdString()) / "norvel" / "dev-secrets.json";
    }
    SecretTokenStore store() const { return SecretTokenStore(kSecretService, account, "Norvel test secret"); }
    // The separator is a backslash and an n, two characters, because this text goes inside a JSON
    // string. Once parsed, the name holds a real newline between service and account.
    std::string devMember() const { return std::string(kSecretService) + "\\n" + account; }

    // Members are destroyed in reverse order, so both variables are restored before the directory
    // they pointed into is removed.
    QTemporaryDir dataHome;
    ScopedStdEnv xdgData{"XDG_DATA_HOME"};
    ScopedStdEnv devMode{"NORVEL_DEV_SECRETS"};
    std::string account;
};

TEST_F(SecretTokenStoreTest, KeyringRoundTripAndClear) {
    auto secrets = store();
    EXPECT_EQ(secrets.load(), std::nullopt);

    // The last three bytes are one check mark in UTF-8, so the round trip also covers text outside
    // ASCII.
    secrets.save("refresh-token-\xE2\x9C\x93");
    EXPECT_EQ(secrets.load(), "refresh-token-\xE2\x9C\x93");
    // The keyring holds it; no developer file is made.
    EXPECT_EQ(readFile(devFile()), std::nullopt);

    secrets.save("second");
    EXPECT_EQ(store().load(), "second");

    secrets.clear();
    EXPECT_EQ(secrets.load(), std::nullopt);
}

// The data folder a bare mount point its journals' drive left: nothing is written there, in developer
// mode or not, and a save to the keyring still holds.
TEST_F(SecretTokenStoreTest, NothingIsWrittenInADataFolderItsDriveLeft) {
    QTemporaryDir config;
    ScopedStdEnv xdgConfig("XDG_CONFIG_HOME");
    xdgConfig.set(config.path().toStdString());
    const fs::path dataFolder = devFile().parent_path();
    fs::create_directories(dataFolder);
    // The Journals folder is recorded but never created, so the record and the disk disagree,
    // which is the state the store has to notice.
    ASSERT_TRUE(
        norvel::JournalsKeptRecord(norvel::JournalsKeptRecord::defaultFile()).add(dataFolder / "Journals"));

    store().save("kept in the keyring");
    EXPECT_EQ(store().load(), "kept in the keyring");
    devMode.set("1");
    EXPECT_THROW(store().save("in the developer file"), std::runtime_error);
    // An empty folder also rules out a temporary file left by the refused save.
    EXPECT_TRUE(fs::is_empty(dataFolder));
}

TEST_F(SecretTokenStoreTest, SuccessfulKeyringSaveRemovesStaleDeveloperEntry) {
    writeFile(devFile(), "{\"" + std::string(kSecretService) + "\\n" + account + "\": \"old\"}");
    // The random account has nothing in the keyring yet, so this value can only come from the
    // file, even outside developer mode.
    EXPECT_EQ(store().load(), "old");

    store().save("new");
    // The entry goes but the file stays, as an empty object. Left in place, the old secret could
    // be read again once the keyring held none.
    EXPECT_EQ(readFile(devFile()), "{}\n");
    EXPECT_EQ(store().load(), "new");
}

TEST_F(SecretTokenStoreTest, DeveloperModeOnlyForExactlyOne) {
    struct Case {
        const char* value;
        bool developer;
    };
    for (const Case& c : {Case{"1", true}, Case{"1 ", false}, Case{"true", false}, Case{"0", false},
                          Case{"", false}, Case{" 1", false}}) {
        SCOPED_TRACE(std::string("NORVEL_DEV_SECRETS='") + c.value + "'");
        // The checks below look at whether the file exists at all, so one left by an earlier turn
        // would spoil the next.
        fs::remove(devFile());
        devMode.set(c.value);
        EXPECT_EQ(SecretTokenStore::devSecretsEnabled(), c.developer);

        store().save("secret");
        // Outside developer mode no developer file is made.
        const auto file = readFile(devFile());
        EXPECT_EQ(file.has_value() && file->find("secret") != std::string::npos, c.developer)
            << file.value_or("(none)");
        EXPECT_EQ(file.has_value(), c.developer);

        devMode.unset();
        store().clear();
    }
}

TEST_F(SecretTokenStoreTest, DeveloperModeReadsOnlyTheFileAndClearStillEmptiesTheKeyring) {
    store().save("in-keyring");

    devMode.set("1");
    // The keyring holds a value at this point, so an empty result shows that developer mode does
    // not fall back to it.
    EXPECT_EQ(store().load(), std::nullopt);
    store().save("in-file");
    EXPECT_EQ(store().load(), "in-file");

    store().clear();
    EXPECT_EQ(store().load(), std::nullopt);
    devMode.unset();
    // Had clear() emptied only the file, "in-keyring" would show up again here.
    EXPECT_EQ(store().load(), std::nullopt);
}

TEST_F(SecretTokenStoreTest, DeveloperFileKeepsOtherMembersInItsWrittenForm) {
    devMode.set("1");
    // The other account's name sorts after any random account of the test, so the order of
    // the members below is fixed.
    writeFile(devFile(), "{\"z\\nother\": \"keep\", \"" + std::string(kSecretService) +
                             "\\nzz-other-account\": \"theirs\", \"count\": 3, \"" + std::string(kSecretService) +
                             "\\n" + account + "\": 7}");
    EXPECT_EQ(store().load(), std::nullopt) << "a member that is not a string reads as absent";

    store().save("caf\xC3\xA9");
    // The written form has sorted names, two-space indents and unescaped UTF-8. The account's 7
    // becomes the new string, while the number 3 and the other accounts' members survive.
    const std::string expected = std::string("{\n") + "  \"com.velto.norvel.test\\n" + account +
                                 "\": \"caf\xC3\xA9\",\n" +
                                 "  \"com.velto.norvel.test\\nzz-other-account\": \"theirs\",\n" +
                                 "  \"count\": 3,\n" + "  \"z\\nother\": \"keep\"\n" + "}\n";
    EXPECT_EQ(readFile(devFile()), expected);
    EXPECT_EQ(store().load(), "caf\xC3\xA9");

    struct stat info {};
    ASSERT_EQ(::stat(devFile().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(devFile().string() + ".tmp"));

    store().clear();
    EXPECT_EQ(readFile(devFile()),
              "{\n  \"com.velto.norvel.test\\nzz-other-account\": \"theirs\",\n  \"count\": 3,\n"
              "  \"z\\nother\": \"keep\"\n}\n");
}

TEST_F(SecretTokenStoreTest, DeveloperFileIsCreatedOwnerOnlyEvenOverAWideTemporaryFile) {
    devMode.set("1");
    // A leftover temporary file is planted and opened to everyone with chmod, since the umask
    // would narrow a mode given at creation. The finished file must not inherit that mode.
    writeFile(devFile().string() + ".tmp", "stale");
    ::chmod((devFile().string() + ".tmp").c_str(), 0666);

    store().save("secret");
    struct stat info {};
    ASSERT_EQ(::stat(devFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store().load(), "secret");
}

TEST_F(SecretTokenStoreTest, DeveloperFileShapes) {
    devMode.set("1");
    const std::string member = "\"" + std::string(kSecretService) + "\\n" + account + "\"";

    // Only the leading value counts.
    writeFile(devFile(), "{" + member + ": \"lead\"} trailing words");
    EXPECT_EQ(store().load(), "lead");

    // An array reads as empty and is replaced by an object on the next write.
    writeFile(devFile(), "[\"x\"]");
    EXPECT_EQ(store().load(), std::nullopt);
    store().save("fresh");
    EXPECT_EQ(readFile(devFile()), "{\n  " + member + ": \"fresh\"\n}\n");
}

TEST_F(SecretTokenStoreTest, UnparsableDeveloperFileIsNeverOverwritten) {
    // Only the closing brace is missing, so the text is readable to a person but does not parse.
    const std::string broken = "{\"com.velto.norvel.dropbox\\nrefresh-token\": \"precious\"";
    writeFile(devFile(), broken);

    devMode.set("1");
    EXPECT_EQ(store().load(), std::nullopt);
    // Starting over from an empty object would lose the other service's secret, so the save has to
    // fail instead.
    EXPECT_THROW(store().save("secret"), std::runtime_error);
    EXPECT_EQ(readFile(devFile()), broken);

    EXPECT_NO_THROW(store().clear());
    EXPECT_EQ(readFile(devFile()), broken);

    // A keyring save succeeds and still leaves the file alone.
    devMode.unset();
    store().save("secret");
    EXPECT_EQ(store().load(), "secret");
    EXPECT_EQ(readFile(devFile()), broken);
}

TEST_F(SecretTokenStoreTest, UnwritableDeveloperFileFailsSaveAndClear) {
    devMode.set("1");
    // The program's data directory is a plain file, so nothing can be created in it.
    writeFile(fs::path(dataHome.path().toStdString()) / "norvel", "not a directory");
    // EXPECT_THROW cannot look at the message, which must name the final file and not a temporary
    // one.
    try {
        store().save("secret");
        FAIL() << "save did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + devFile().string());
    }
    // Nothing held, nothing to write: clearing needs no file.
    EXPECT_NO_THROW(store().clear());
}

TEST_F(SecretTokenStoreTest, SecretTheKeyringCannotKeepIsAnErrorNotAPlainFile) {
    // The length is given because a plain literal would end at the NUL and yield "abc"; 3 + 1 + 3
    // bytes make 7.
    const std::string withNul("abc\0def", 7);
    EXPECT_THROW(store().save(withNul), std::runtime_error);
    EXPECT_EQ(store().load(), std::nullopt) << "the cut secret must not stay in the keyring";
    EXPECT_EQ(readFile(devFile()), std::nullopt);

    // In developer mode the file keeps it whole.
    devMode.set("1");
    store().save(withNul);
    EXPECT_EQ(store().load(), withNul);
}

TEST_F(SecretTokenStoreTest, UnreachableKeyringFailsSaveWithoutWritingTheFile) {
    // This style starts the test program again for the child, which runs the fixture's setup
    // afresh. The bus address is set in the child, so the parent's environment stays as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that no earlier keyring connection is reused.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvel-test-bus", 1);
            bool threw = false;
            try {
                store().save("secret");
            } catch (const std::runtime_error&) {
                // The child can report back only through its exit code, so each outcome is kept in
                // a bool and 0 is returned when all three are right.
                threw = true;
            }
            const bool fileWritten = fs::exists(devFile());
            // Secrets left in the file by earlier versions are still found.
            writeFile(devFile(), "{\"" + devMember() + "\": \"legacy\"}");
            const bool fallbackRead = store().load() == std::optional<std::string>("legacy");
            std::exit(threw && !fileWritten && fallbackRead ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

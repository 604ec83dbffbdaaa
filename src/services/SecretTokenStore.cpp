// GLib's headers clash with Qt's keywords, so this file must never include a Qt header.
#include "services/SecretTokenStore.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "services/DataFolder.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace norvel {

namespace {

constexpr const char* kDevSecretsFile = "dev-secrets.json";
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

const SecretSchema& keyringSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.velto.norvel";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// What the keyring said: failed (error or unreachable), or the secret it holds, if any.
struct KeyringLookup {
    bool failed = false;
    std::optional<std::string> secret;
};

KeyringLookup keyringLookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&keyringSchema(), nullptr, &error, "service",
                                                  service.c_str(), "account", account.c_str(), nullptr);
    KeyringLookup result;
    if (error) {
        g_error_free(error);
        result.failed = true;
    }
    if (password) {
        if (!result.failed)
            result.secret = std::string(password);
        secret_password_free(password);
    }
    return result;
}

void keyringClear(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(&keyringSchema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error)
        g_error_free(error);
}

// Serialises every read-modify-write of the developer file across stores and threads.
std::mutex& devFileMutex() {
    static std::mutex mutex;
    return mutex;
}

fs::path devSecretsPath() {
    return JournalPaths::defaultPaths().root.parent_path() / kDevSecretsFile;
}

std::string mapKey(const std::string& service, const std::string& account) {
    return service + "\n" + account;
}

// The file's object, and whether rewriting it loses nothing we could not read: a file that exists
// but cannot be read or parsed may hold secrets, so it is never replaced.
struct DevMap {
    json object = json::object();
    bool replaceable = true;
};

DevMap readMap(const fs::path& path) {
    DevMap map;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) {
        map.replaceable = false;
        return map;
    }
    if (!exists)
        return map;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        map.replaceable = false;
        return map;
    }
    json value;
    try {
        in >> value;
    } catch (const json::exception&) {
        map.replaceable = false;
        return map;
    }
    if (value.is_object())
        map.object = std::move(value);
    return map;
}

// Written through the data folder as it is found holding the journals, never on a bare mount point
// the journals' drive left, the moment of the write included.
void writeMap(const fs::path& path, const json& object) {
    // Serialised first: a secret that is not UTF-8 throws here, before any file is touched.
    const std::string text = object.dump(2, ' ', false) + "\n";
    const std::string name = path.filename().string();
    const std::string tmp = name + ".tmp";
    std::string failure;
    const bool folderThere = DataFolder(path.parent_path()).withFolder([&](int folder) {
        const int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
        if (fd < 0) {
            failure = "cannot write " + path.string();
            return;
        }
        // A leftover temporary file may carry a wider mode than the one open() would give a new file.
        bool ok = ::fchmod(fd, kOwnerOnly) == 0 && norvel::writeAll(fd, text);
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlinkat(folder, tmp.c_str(), 0);
            failure = "cannot write " + path.string();
            return;
        }
        if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) {
            failure = "cannot replace " + path.string() + ": " + std::strerror(errno);
            return;
        }
        ::fchmodat(folder, name.c_str(), kOwnerOnly, 0);
    });
    if (!folderThere)
        throw std::runtime_error("cannot write " + path.string());
    if (!failure.empty())
        throw std::runtime_error(failure);
}

std::optional<std::string> loadDev(const std::string& service, const std::string& account) {
    std::lock_guard lock(devFileMutex());
    const DevMap map = readMap(devSecretsPath());
    const auto it = map.object.find(mapKey(service, account));
    if (it == map.object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void saveDev(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(devFileMutex());
    const fs::path path = devSecretsPath();
    DevMap map = readMap(path);
    if (!map.replaceable)
        throw std::runtime_error("cannot read " + path.string() + "; left it unchanged");
    map.object[mapKey(service, account)] = secret;
    writeMap(path, map.object);
}

// A file that cannot be read holds no entry that load could return, so it is left as it is.
void clearDev(const std::string& service, const std::string& account) {
    std::lock_guard lock(devFileMutex());
    const fs::path path = devSecretsPath();
    DevMap map = readMap(path);
    // Nothing to take out, nothing written: a keyring's save clears the file's entry every time.
    if (!map.replaceable || map.object.erase(mapKey(service, account)) == 0)
        return;
    writeMap(path, map.object);
}

} // namespace

SecretTokenStore::SecretTokenStore(std::string service, std::string account, std::string label)
    : service_(std::move(service)), account_(std::move(account)), label_(std::move(label)) {}

bool SecretTokenStore::devSecretsEnabled() {
    const char* value = std::getenv("NORVEL_DEV_SECRETS");
    return value && std::strcmp(value, "1") == 0;
}

bool SecretTokenStore::libsecretCompiled() {
    return true;
}

std::optional<std::string> SecretTokenStore::load() const {
    if (!devSecretsEnabled()) {
        KeyringLookup found = keyringLookup(service_, account_);
        if (found.secret)
            return found.secret;
    }
    return loadDev(service_, account_);
}

void SecretTokenStore::save(const std::string& secret) {
    if (devSecretsEnabled()) {
        saveDev(service_, account_, secret);
        return;
    }

    // Outside developer mode a secret never goes to the plain file: a keyring that refuses it
    // is an error for the caller to show.
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        &keyringSchema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (error) {
        const std::string message = error->message ? error->message : "";
        g_error_free(error);
        throw std::runtime_error("the keyring refused the secret: " + message);
    }
    if (!stored)
        throw std::runtime_error("the keyring refused the secret");

    const KeyringLookup readBack = keyringLookup(service_, account_);
    if (readBack.failed || readBack.secret != secret) {
        // Whatever the keyring kept (a secret cut at a NUL byte, say) is not the secret; leaving it
        // would make load return it.
        keyringClear(service_, account_);
        throw std::runtime_error("the keyring did not keep the secret intact");
    }
    clearDev(service_, account_);
}

void SecretTokenStore::clear() {
    clearDev(service_, account_);
    keyringClear(service_, account_);
}

} // namespace norvel

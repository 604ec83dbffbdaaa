#pragma once

#include <optional>
#include <string>

namespace norvel {

// One secret, addressed by service and account, that the program keeps for the user.
class TokenStore {
  public:
    virtual ~TokenStore() = default;
    virtual std::optional<std::string> load() const = 0;
    virtual void save(const std::string& secret) = 0;
    virtual void clear() = 0;
};

// Keeps the secret in the desktop keyring. Developers without a keyring can set
// NORVEL_DEV_SECRETS=1 to keep secrets in dev-secrets.json in the data directory instead.
// Safe to use from any thread.
class SecretTokenStore : public TokenStore {
  public:
    SecretTokenStore(std::string service, std::string account, std::string label);

    // The keyring's secret, else an entry left in the developer file; no value when neither has one.
    std::optional<std::string> load() const override;
    // Throws std::runtime_error when the secret could not be kept: the keyring refused it or did
    // not read it back, or (in developer mode) the developer file could not be written.
    void save(const std::string& secret) override;
    // Removes the developer-file entry, then the keyring item. Throws std::runtime_error when the
    // developer file cannot be rewritten.
    void clear() override;

    static bool devSecretsEnabled();
    static bool libsecretCompiled();

  private:
    std::string service_;
    std::string account_;
    std::string label_;
};

} // namespace norvel

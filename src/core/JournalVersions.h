#pragma once

#include "core/JournalModels.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// The last versions of one journal.json Norvel wrote or read there, oldest first, each as its days'
// texts (as JournalFileStore::assemble takes them). A day unchanged from one version to the next shares
// its text, so a version costs a list of pointers. A file another hand put there is told against them:
// what it still holds of one of them is what it descends from.
class JournalVersions {
  public:
    using Texts = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;
    // Many saves: a sync client may bring another computer's file minutes of typing after the version
    // it descends from.
    static constexpr std::size_t kKept = 64;

    // Each returns the versions no longer kept, for the caller to let go of where it likes.
    std::vector<Texts> add(Texts texts);
    // A version older than every one kept (read back from a backup): kept first, while there is room
    // and unless one kept holds the same texts (textsSharedWithKept makes them the same pointers).
    void addOlder(Texts texts);
    std::vector<Texts> clear();
    std::size_t size() const { return versions.size(); }
    const std::deque<Texts>& all() const { return versions; }

    // The days of the versions, looked up by id: each text is read once it is asked for.
    class Days {
      public:
        explicit Days(const JournalVersions& versions);
        // The day `id` as each version held it, oldest first; none where a version held no such day
        // (or its text does not read as a day).
        std::vector<std::optional<JournalEntry>> of(const Uuid& id) const;

      private:
        std::size_t count = 0;
        std::map<Uuid, std::vector<const std::string*>> texts;
        std::vector<JournalVersions::Texts> held;
    };

    // The id of the day a text holds, read from its head; none when it holds none.
    static std::optional<Uuid> dayID(const std::string& text);
    // The text of each day, as a write of them would make it.
    static Texts textsOf(const std::vector<JournalEntry>& days);
    // The same, sharing the text of each day a version kept holds as it is.
    Texts textsSharedWithKept(const std::vector<JournalEntry>& days) const;

  private:
    std::deque<Texts> versions;
};

} // namespace norvel

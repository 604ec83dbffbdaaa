#pragma once

#include <string>
#include <string_view>

namespace library_search {

// Appends the text as the search compares it: case-folded, as UTF-8. The same bytes as
// QString::fromUtf8(text).toCaseFolded().toUtf8(), made without the two conversions: a journal's
// first search folds every text it holds.
void appendFolded(std::string& out, std::string_view text);

} // namespace library_search

/*
 * Proves by compiling that the journal sync encoding header can be included.
 */
#include "core/JournalSyncEncoding.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { SUCCEED(); }

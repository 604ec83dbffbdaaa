// What lies at the journals' path, and which set of journals the library takes up there.
#include "library/JournalsFolderSide.h"

#include "library/JournalLibrary.h"

JournalsFolderSide::JournalsFolderSide(JournalLibrary& library) : lib(library) {
    rescueTimer.setInterval(retryMs);
    connect(&rescueTimer, &QTimer::timeout, this, &JournalsFolderSide::putBackRescuedWords);
}

JournalsFolderSide::~JournalsFolderSide() = default;

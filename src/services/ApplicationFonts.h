#pragma once

#include <QString>
#include <QStringList>

class DataFolder;

// Fonts the user imported into the program's own fonts directory, and the families the picker offers.
class ApplicationFonts {
  public:
    // The data folder + "/fonts".
    static QString directory();
    // The regular, visible font files directly inside the directory (by extension, any case).
    static QStringList fontFiles(const QString& directory);
    // The fallbacks the program's own faces need; on the GUI thread.
    static void substituteFallbacks();
    // Makes the directory in the data folder unless it is there (see DataFolder::makeFolder); true
    // when it is there afterwards.
    static bool makeDirectory(const DataFolder& dataFolder);
    // Makes the directory when missing and registers every font file in it. The data folder may be on
    // a drive that does not answer: any thread may run this.
    static void registerAll(const DataFolder& dataFolder);
    // Every family the font database knows, in the current locale's collation order.
    static QStringList sortedFamilies();
};

#pragma once

#include <QString>
#include <QStringList>

// Fonts the user imported into the program's own fonts directory, and the families the picker offers.
class ApplicationFonts {
  public:
    // The generic data directory + "/norvel/fonts".
    static QString directory();
    // The regular, visible font files directly inside the directory (by extension, any case).
    static QStringList fontFiles(const QString& directory);
    // Creates the directory when missing and registers every font file in it.
    static void registerAll();
    // Every family the font database knows, in the current locale's collation order.
    static QStringList sortedFamilies();
};

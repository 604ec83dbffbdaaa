#include "services/ApplicationFonts.h"

#include "services/DataFolder.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>

#include <algorithm>

namespace {

const QString kFontsFolderName = QStringLiteral("fonts");

QString fontsDirectoryIn(const std::filesystem::path& dataFolder) {
    return QString::fromStdString(dataFolder.string()) + QLatin1Char('/') + kFontsFolderName;
}

} // namespace

QString ApplicationFonts::directory() {
    return fontsDirectoryIn(DataFolder::defaultFolder());
}

QStringList ApplicationFonts::fontFiles(const QString& directory) {
    static const QStringList patterns = {QStringLiteral("*.otf"), QStringLiteral("*.ttf"),
                                         QStringLiteral("*.woff2"), QStringLiteral("*.ttc")};
    // Without QDir::CaseSensitive the patterns match any case; without QDir::Hidden dot files stay out.
    const QFileInfoList entries = QDir(directory).entryInfoList(patterns, QDir::Files);
    QStringList files;
    for (const QFileInfo& entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}

void ApplicationFonts::substituteFallbacks() {
    // The Latin faces carry no Chinese glyphs; without a named fallback Qt picks the Japanese forms of
    // the CJK font outside a Chinese locale.
    for (const QString& family : {QStringLiteral("Inter"), QStringLiteral("JetBrains Mono")})
        QFont::insertSubstitution(family, QStringLiteral("Noto Sans CJK SC"));
}

bool ApplicationFonts::makeDirectory(const DataFolder& dataFolder) {
    return dataFolder.makeFolder(kFontsFolderName);
}

void ApplicationFonts::registerAll(const DataFolder& dataFolder) {
    // Made for the trader to put fonts in, but not on a data folder that is the bare mount point of a
    // drive holding the journals: there it would be hidden under the drive once it is mounted.
    makeDirectory(dataFolder);
    for (const QString& file : fontFiles(fontsDirectoryIn(dataFolder.folder)))
        QFontDatabase::addApplicationFont(file); // a file that is no font is simply not registered
}

QStringList ApplicationFonts::sortedFamilies() {
    QStringList families = QFontDatabase::families();
    std::sort(families.begin(), families.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    return families;
}

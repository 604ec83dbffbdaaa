/*
 * Builds the theme's file paths from a home directory and reads its files' text into plain values,
 * holding no theme between calls; parseColors takes text already loaded, while readName opens its
 * file itself.
 */
#include "services/OmarchyTheme.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

OmarchyTheme::Paths OmarchyTheme::pathsInHome(const QString& home) {
    Paths paths;
    paths.stateDirectory = home + QStringLiteral("/.local/state/omarchy");
    paths.currentDirectory = paths.stateDirectory + QStringLiteral("/current");
    paths.themeDirectory = paths.currentDirectory + QStringLiteral("/theme");
    paths.colorsFile = paths.themeDirectory + QStringLiteral("/colors.toml");
    paths.nameFile = paths.currentDirectory + QStringLiteral("/theme.name");
    return paths;
}

OmarchyTheme::Paths OmarchyTheme::currentPaths() {
    return pathsInHome(QDir::homePath());
}

QVariantMap OmarchyTheme::parseColors(const QString& text) {
    // Only quoted, non-empty values count; the theme files also carry tables and other settings.
    static const QRegularExpression pair(QStringLiteral(R"(^\s*([a-zA-Z0-9_]+)\s*=\s*["']([^"']+)["'])"));
    QVariantMap colors;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = pair.match(line);
        // Table headers are not tracked, so keys of different tables share one flat map and a
        // repeated key keeps its last value. Text after the closing quote is ignored: accent =
        // "#112233" # note stores #112233 under accent.
        if (match.hasMatch())
            colors.insert(match.captured(1), match.captured(2));
    }
    return colors;
}

QString OmarchyTheme::readName(const QString& nameFile) {
    QFile file(nameFile);
    // A missing file and a blank one both give an empty name.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The Omarchy desktop's current theme as it lies on disk: where its files are and how its colours read.
// The desktop's files are only ever read.
class OmarchyTheme {
  public:
    struct Paths {
        QString stateDirectory;   // ~/.local/state/omarchy
        QString currentDirectory; // .../current
        QString themeDirectory;   // .../current/theme
        QString colorsFile;       // .../current/theme/colors.toml
        QString nameFile;         // .../current/theme.name

        QStringList directories() const { return {stateDirectory, currentDirectory, themeDirectory}; }
        QStringList files() const { return {colorsFile, nameFile}; }
    };

    static Paths pathsInHome(const QString& home);
    // Built from the home directory as it is now.
    static Paths currentPaths();

    // name = "value" or name = 'value' pairs, one per line; everything else is skipped.
    static QVariantMap parseColors(const QString& text);
    // Whole file, trimmed; empty when it cannot be read.
    static QString readName(const QString& nameFile);
};

#pragma once

#include "core/JournalModels.h"
#include "services/AppSettings.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <filesystem>
#include <map>

#include <optional>
#include <string>

// Text conversions shared by the library's source files.
namespace library_text {

inline bool isEnglish() {
    return AppSettings::instance()->language() == QLatin1String("en");
}

inline QString tr2(const char* zh, const char* en) {
    return isEnglish() ? QString::fromUtf8(en) : QString::fromUtf8(zh);
}

// "1 day", "2 days": the English texts count in words.
inline QString englishCount(int count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline std::optional<norvel::Uuid> parseUuid(const QString& text) {
    return norvel::Uuid::parse(text.toUtf8().toStdString());
}

inline QString idText(const norvel::Uuid& id) {
    return QString::fromLatin1(id.toString());
}

// A location the user chose: a local file, or a bare path. Anything else names no file here.
inline QString localPathOf(const QUrl& url) {
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return url.toString();
    return {};
}

inline QString pathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

inline std::filesystem::path toPath(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    return std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

// The system's reason for a failed file operation in the trader's language where it is a common one
// (a full disk, no permission, ...); else the system's own words. By the error number, or by the
// system's text alone ("No space left on device", or a message ending in ": " and it). A folder not
// found asks after its drive only `onADrive` (see JournalLibrary::journalsFolderOnADrive).
QString systemReason(int error, const std::string& text);
QString systemReason(const std::string& text, bool onADrive = true);

} // namespace library_text

namespace library_text {

// Builds a QVariantMap from keys given in ascending order without comparing each key against the
// tree: the lists the journal window reads hold thousands of such maps.
class SortedMapBuilder {
  public:
    void insert(QString key, QVariant value) { m_map.emplace_hint(m_map.end(), std::move(key), std::move(value)); }
    QVariantMap take() { return QVariantMap(std::move(m_map)); }

  private:
    std::map<QString, QVariant> m_map;
};

} // namespace library_text

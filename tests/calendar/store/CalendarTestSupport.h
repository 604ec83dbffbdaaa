#pragma once

#include "services/AppSettings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>

// Switches the interface language for one scope and puts the previous one back.
class LanguageScope {
  public:
    explicit LanguageScope(const QString& language) : m_previous(AppSettings::instance()->language()) {
        AppSettings::instance()->setLanguage(language);
    }
    ~LanguageScope() { AppSettings::instance()->setLanguage(m_previous); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

  private:
    QString m_previous;
};

inline QByteArray calendarFixture(const char* name) {
    QFile file(QStringLiteral(NORVEL_TEST_DATA_DIR "/calendar/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Runs the event loop (waiting, not spinning) until the condition holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One key of every map in a list, as texts.
inline QStringList column(const QVariantList& list, const QString& key) {
    QStringList values;
    for (const QVariant& item : list)
        values << item.toMap().value(key).toString();
    return values;
}

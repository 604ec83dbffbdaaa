#pragma once

#include <QTranslator>

#include <functional>
#include <utility>

// Qt's own file dialog names its fields in English whatever the language, and Debian's translations of
// Qt have no words for them. While the trader's language is Chinese, this gives them Norvel's.
class QtDialogWords : public QTranslator {
  public:
    QtDialogWords(std::function<bool()> chinese, QObject* parent)
        : QTranslator(parent), chinese(std::move(chinese)) {}

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;

  private:
    std::function<bool()> chinese;
};

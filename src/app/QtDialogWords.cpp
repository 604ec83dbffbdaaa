#include "app/QtDialogWords.h"

#include <cstring>

QString QtDialogWords::translate(const char* context, const char* sourceText, const char*, int) const {
    // The labels of the file dialog's QML, whose file name is its translation context.
    static const struct {
        const char* source;
        const char* chinese;
    } words[] = {{"File name", "文件名"}, {"Filter", "文件类型"}};
    if (!context || !sourceText || std::strcmp(context, "FileDialog") != 0 || !chinese())
        return {};
    for (const auto& word : words) {
        if (std::strcmp(sourceText, word.source) == 0)
            return QString::fromUtf8(word.chinese);
    }
    return {};
}

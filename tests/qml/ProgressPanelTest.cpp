/*
 * Loads the progress panel's QML in a QQuickView and checks it against live C++ objects. The first
 * test gives it no context objects and expects a quiet load at a fixed width. The second binds an
 * AppSettings and a TimeProgress, then compares the strips and texts in the item tree with what
 * those objects report. Both start a WarningCollector before the view, so QML warnings raised
 * while loading fail the test too.
 */
#include "QmlTestSupport.h"

#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QQuickView>

namespace {

// Context properties go in before setSource, because the panel's bindings are first evaluated
// while it loads. A failed load is recorded as a plain expectation and the view is still returned,
// so callers must assert rootObject() before using it.
std::unique_ptr<QQuickView> panelView(const QVariantMap& context) {
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setColor(QColor(0x24, 0x1C, 0x10));
    for (auto it = context.cbegin(); it != context.cend(); ++it)
        view->rootContext()->setContextProperty(it.key(), it.value());
    view->setSource(QUrl(QStringLiteral("qrc:/qml/ProgressPanel.qml")));
    EXPECT_EQ(view->status(), QQuickView::Ready);
    return view;
}

} // namespace

TEST(ProgressPanel, LoadsWithoutItsContextObjects) {
    WarningCollector warnings;
    auto view = panelView({});
    ASSERT_TRUE(view->rootObject());
    EXPECT_EQ(view->rootObject()->width(), 352);
    EXPECT_GE(view->rootObject()->height(), 200);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << qPrintable(warnings.warnings().join('\n'));
}

TEST(ProgressPanel, StripsFollowTheModelInBothLanguagesAndSchemes) {
    WarningCollector warnings;
    HomeSandbox sandbox;
    AppSettings settings;
    TimeProgress progress;
    auto view = panelView({{QStringLiteral("appSettings"), QVariant::fromValue(&settings)},
                           {QStringLiteral("timeProgress"), QVariant::fromValue(&progress)}});
    ASSERT_TRUE(view->rootObject());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->isExposed(); }));

    QQuickItem* root = view->rootObject();
    QList<QQuickItem*> strips;
    // Strips are recognised by having an isFrontierActive property, whatever its value, so the
    // search needs neither names nor types.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* node) {
        if (node->property("isFrontierActive").isValid())
            strips.append(node);
        for (QQuickItem* child : node->childItems())
            walk(child);
    };
    walk(root);
    ASSERT_EQ(strips.size(), 4);
    // Tree order need not match screen order, so strips are sorted by their top edge in root
    // coordinates; index 0 is then the topmost one.
    std::sort(strips.begin(), strips.end(), [root](QQuickItem* a, QQuickItem* b) {
        return a->mapToItem(root, QPointF()).y() < b->mapToItem(root, QPointF()).y();
    });
    const double elapsed[] = {progress.dayElapsed(), progress.weekElapsed(), progress.monthElapsed(),
                              progress.yearElapsed()};
    const int ticks[] = {24, 7, progress.monthTicks(), 12};
    // Index 0 is the day strip: 24 ticks, a flame and a height of 34. Week, month and year follow
    // with no flame and a height of 12.
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(strips[i]->property("elapsed").toDouble(), elapsed[i]) << i;
        EXPECT_EQ(strips[i]->property("ticks").toInt(), ticks[i]) << i;
        EXPECT_EQ(strips[i]->property("showsFlame").toBool(), i == 0) << i;
        EXPECT_DOUBLE_EQ(strips[i]->height(), i == 0 ? 34 : 12) << i;
    }

    // Walks the tree afresh on each call, so texts read after a language switch are the new ones.
    const auto texts = [&] {
        QStringList list;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* node) {
            if (node->inherits("QQuickText"))
                list.append(node->property("text").toString());
            for (QQuickItem* child : node->childItems())
                collect(child);
        };
        collect(root);
        return list;
    };
    EXPECT_TRUE(texts().contains(progress.dayPercentNumber()));
    EXPECT_TRUE(texts().contains(progress.monthPercentText()));
    for (const char* language : {"zh-Hans", "en"}) {
        settings.setLanguage(QString::fromLatin1(language));
        EXPECT_TRUE(texts().contains(settings.isChinese() ? QStringLiteral("今日剩余")
                                                          : QStringLiteral("Left today")));
        EXPECT_TRUE(texts().contains(settings.isChinese() ? QStringLiteral("一寸光阴一寸金。")
                                                          : QStringLiteral("Time is precious.")));
        for (const char* appearance : {"light", "dark"}) {
            settings.setAppearance(QString::fromLatin1(appearance));
            runEventsFor(30);
            saveScreenshot(*view, QStringLiteral("panel-%1-%2")
                                      .arg(QString::fromLatin1(language), QString::fromLatin1(appearance)));
        }
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << qPrintable(warnings.warnings().join('\n'));
}

#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>

#include <memory>

#include <unistd.h>

namespace norvel::test {

// A helper process a test drives quits once the test closes its standard input, or ends itself:
// nothing of it outlives the test.
inline std::unique_ptr<QSocketNotifier> quitWhenStandardInputCloses(QCoreApplication& app) {
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&app, notifier = input.get()] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            app.quit();
        }
    });
    return input;
}

} // namespace norvel::test

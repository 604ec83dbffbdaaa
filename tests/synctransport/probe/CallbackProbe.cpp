// A launch of the program by the desktop for a sign-in redirect: hands the URL to the running
// instance over the single-instance socket and exits with the forwarding's status.
#include "services/NorvelIpc.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return NorvelIpc::maybeForwardAndExit(QCoreApplication::arguments());
}

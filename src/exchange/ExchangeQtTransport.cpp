#include "exchange/ExchangeQtTransport.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace norvel {

namespace {

using Failure = ExchangeHttpResponse::Failure;

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QByteArray& bytes) {
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Why the transport itself gave a reply up.
enum class Cut { none, deadline, size, quit };

// Qt reports an HTTP error status as an error of its own; those replies arrived whole and are the
// client's to read. Everything at the network and proxy level, a broken protocol and a refused
// redirect means the body is not all there.
bool transferFailed(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError)
        return false;
    if (status == 0)
        return true;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure;
}

ExchangeHttpResponse perform(const ExchangeHttpRequest& request, const ExchangeTransportLimits& limits) {
    QNetworkAccessManager manager;
    QNetworkRequest qRequest(QUrl(QString::fromUtf8(bytes(request.url)), QUrl::TolerantMode));
    qRequest.setTransferTimeout(limits.transferTimeoutMs);
    qRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        qRequest.setRawHeader(bytes(name), bytes(value));

    QNetworkReply* reply =
        request.method == "POST" ? manager.post(qRequest, bytes(request.body)) : manager.get(qRequest);
    Cut cut = Cut::none;
    const auto giveUp = [&cut, reply](Cut why) {
        if (cut != Cut::none || reply->isFinished())
            return;
        cut = why;
        reply->abort();
    };
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The announced length counts as well: a reply that says it is too large is not read at all.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        const auto max = qint64(limits.maxReplyBytes);
        if (received > max || total > max)
            giveUp(Cut::size);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { giveUp(Cut::deadline); });
    deadline.start(limits.deadlineMs);
    if (!reply->isFinished())
        loop.exec();
    // A thread asked to quit ends all its event loops at once: the request is given up.
    if (!reply->isFinished())
        giveUp(Cut::quit);
    deadline.stop();

    ExchangeHttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.status = status.isValid() ? status.toInt() : 0;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(text(name), text(value));
    const QNetworkReply::NetworkError error = reply->error();
    // A reply can arrive whole before any progress is reported, or faster than the checks above run:
    // what it announced and what it holds count all the same.
    const auto max = qint64(limits.maxReplyBytes);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (cut == Cut::none &&
        (reply->bytesAvailable() > max || (announced.isValid() && announced.toLongLong() > max)))
        cut = Cut::size;
    if (cut == Cut::deadline) {
        response.failure = Failure::TimedOut;
        response.error = "no complete reply within " + std::to_string(limits.deadlineMs) + " ms";
    } else if (cut == Cut::size) {
        response.failure = Failure::TooLarge;
        response.error = "reply larger than " + std::to_string(limits.maxReplyBytes) + " bytes";
    } else if (cut == Cut::quit) {
        response.error = "request given up";
    } else if (transferFailed(error, response.status)) {
        // Qt's own transfer timeout ends a stalled reply as a cancelled one.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            response.failure = Failure::TimedOut;
            response.error = "no data for " + std::to_string(limits.transferTimeoutMs) + " ms";
        } else {
            // Qt's own text is English whatever the interface language, and for some errors quotes the
            // address with its signed query: only the error's name goes on, and the worker words it.
            const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
            response.error = name ? name : "UnknownNetworkError";
            const std::string status =
                response.status > 0 ? " (HTTP " + std::to_string(response.status) + ")" : std::string();
            qWarning("norvel: exchange request to %s failed: %s%s", qPrintable(reply->url().host()),
                     response.error.c_str(), status.c_str());
        }
    } else if (reply->isOpen()) {
        response.body = text(reply->read(max + 1));
        if (response.body.size() > limits.maxReplyBytes) {
            response.body.clear();
            response.failure = Failure::TooLarge;
            response.error = "reply larger than " + std::to_string(limits.maxReplyBytes) + " bytes";
        }
    }
    return response; // the manager takes the reply with it
}

} // namespace

ExchangeHttpResponse qtExchangeTransport(const ExchangeHttpRequest& request) {
    return perform(request, ExchangeTransportLimits{});
}

ExchangeTransport makeQtExchangeTransport(ExchangeTransportLimits limits) {
    return [limits](const ExchangeHttpRequest& request) { return perform(request, limits); };
}

} // namespace norvel

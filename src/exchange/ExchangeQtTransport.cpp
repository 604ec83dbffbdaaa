#include "exchange/ExchangeQtTransport.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace norvel {

namespace {

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QByteArray& bytes) {
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

ExchangeHttpResponse perform(const ExchangeHttpRequest& request, int transferTimeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest qRequest(QUrl(QString::fromUtf8(bytes(request.url)), QUrl::TolerantMode));
    qRequest.setTransferTimeout(transferTimeoutMs);
    qRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        qRequest.setRawHeader(bytes(name), bytes(value));

    QNetworkReply* reply =
        request.method == "POST" ? manager.post(qRequest, bytes(request.body)) : manager.get(qRequest);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // A thread asked to quit ends all its event loops at once: the request is given up.
    if (!reply->isFinished())
        reply->abort();

    ExchangeHttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.status = status.isValid() ? status.toInt() : 0;
    if (reply->isOpen()) // an aborted reply is closed and has nothing to read
        response.body = text(reply->readAll());
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(text(name), text(value));
    if (reply->error() != QNetworkReply::NoError && response.status == 0) {
        response.error = reply->errorString().toStdString();
        if (response.error.empty())
            response.error = "network error";
    }
    return response; // the manager takes the reply with it
}

} // namespace

ExchangeHttpResponse qtExchangeTransport(const ExchangeHttpRequest& request) {
    return perform(request, kExchangeTransferTimeoutMs);
}

ExchangeTransport makeQtExchangeTransport(int transferTimeoutMs) {
    return [transferTimeoutMs](const ExchangeHttpRequest& request) {
        return perform(request, transferTimeoutMs);
    };
}

} // namespace norvel

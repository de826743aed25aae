#pragma once

#include <QByteArray>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

// A GET whose answer counts only as a 200: the body then, nothing on any other status, a redirect
// (none is followed), a network failure, or when `limit` passes first. TLS verifies against the
// trusted anchors.
QCoro::Task<std::optional<QByteArray>> fetchOk(QUrl url, std::chrono::milliseconds limit);

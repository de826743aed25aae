#pragma once

#include <QString>

#include <optional>
#include <utility>

// A value that is computed asynchronously: loading, loaded, or failed with an error text.
template <typename T>
class AsyncValue {
public:
    enum class Kind { loading, data, error };

    static AsyncValue loading() { return AsyncValue(Kind::loading, std::nullopt, {}); }
    static AsyncValue data(T value) { return AsyncValue(Kind::data, std::move(value), {}); }
    static AsyncValue error(QString message) { return AsyncValue(Kind::error, std::nullopt, std::move(message)); }

    Kind kind() const { return _kind; }
    bool isLoading() const { return _kind == Kind::loading; }
    bool hasData() const { return _kind == Kind::data; }
    bool hasError() const { return _kind == Kind::error; }
    // Only when hasData().
    const T& value() const { return *_value; }
    const QString& errorText() const { return _error; }

private:
    AsyncValue(Kind kind, std::optional<T> value, QString error) :
        _kind(kind), _value(std::move(value)), _error(std::move(error))
    {
    }

    Kind _kind;
    std::optional<T> _value;
    QString _error;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace palimor::Digest {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
QString sha256(const QByteArray& data);

// The same digest computed over content that arrives in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const char* bytes, qsizetype length);
    // The digest text of everything given so far; the stream starts over afterwards.
    QString finish();

private:
    struct Context;
    std::unique_ptr<Context> d;
};

} // namespace palimor::Digest
